import { formatShortTime } from "../i18n/format";
import type { Locale, TextKey, TextValues, Translate } from "../i18n/translate";
import type { LiveValues } from "../phases/view";

export type ErrorId =
  | "error.noConnection"
  | "error.diskFull"
  | "error.corruptDownload"
  | "error.gameRunning"
  | "error.signatureRejected"
  | "error.releaseExpired"
  | "error.notConfigured"
  | "error.gameMissing"
  | "error.updateFailed"
  | "error.gameClosed"
  | "error.repairRefused";

// The core's refusal of a repair under a hold: the installed release, why its manifest is
// unusable (any text), the held release and the end of its hold in UTC.
const repairRefusal =
  /^Zorvane (\S+) cannot be repaired: .*\. Zorvane (\S+) did not start and is held back until ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)\.$/s;

// Phrases of the core's messages, tested in this order on the lower-cased message; the first
// that occurs decides.
const phrases: readonly (readonly [string, ErrorId])[] = [
  ["cannot reach the release service", "error.noConnection"],
  ["not enough disk space", "error.diskFull"],
  // The system's own words when the disk fills up during a download (ENOSPC, EDQUOT).
  ["no space left on device", "error.diskFull"],
  ["disk quota exceeded", "error.diskFull"],
  ["hash mismatch", "error.corruptDownload"],
  ["is running", "error.gameRunning"],
  ["signature", "error.signatureRejected"],
  ["expired", "error.releaseExpired"],
  ["signing key", "error.notConfigured"],
  ["cannot be verified", "error.notConfigured"],
  ["game executable not found", "error.gameMissing"],
];

export function errorIdFor(message: string): ErrorId {
  // Before the phrases: the reason it quotes may contain any of them.
  if (repairRefusal.test(message)) return "error.repairRefused";
  const text = message.toLowerCase();
  return phrases.find(([phrase]) => text.includes(phrase))?.[1] ?? "error.updateFailed";
}

/** The values an error's detail text is filled with, taken from the message. */
function detailValues(id: ErrorId, message: string, locale: Locale): TextValues | undefined {
  if (id !== "error.repairRefused") return undefined;
  const [, version = "", held = "", until = ""] = repairRefusal.exec(message) ?? [];
  return { version, held, until: formatShortTime(until, locale) };
}

/** The live values an error sets, built in the locale current when it happens. */
export function errorFields(message: string, t: Translate, locale: Locale): LiveValues {
  const id = errorIdFor(message);
  return {
    progress: null,
    status: t(id),
    detail: t(`${id}.detail` as TextKey, detailValues(id, message, locale)),
    diagnostic: message,
  };
}

import type { TextKey, Translate } from "../i18n/translate";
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
  | "error.gameClosed";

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
  const text = message.toLowerCase();
  return phrases.find(([phrase]) => text.includes(phrase))?.[1] ?? "error.updateFailed";
}

/** The live values an error sets, built in the locale current when it happens. */
export function errorFields(message: string, t: Translate): LiveValues {
  const id = errorIdFor(message);
  return {
    progress: null,
    status: t(id),
    detail: t(`${id}.detail` as TextKey),
    diagnostic: message,
  };
}

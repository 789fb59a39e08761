import type { IconName } from "../design/iconName";
import type { TextKey, Translate } from "../i18n/translate";
import { actionKeys, phaseTable, type Ink, type PhaseId } from "./phaseTable";

/**
 * What the core has told the page, and the texts that stand in for a phase's own. In live use an
 * absent field counts as null; in preview mode an absent field shows its sample value, while a
 * field set to null stays null.
 */
export interface LiveValues {
  installedVersion?: string | null;
  targetVersion?: string | null;
  status?: string | null;
  detail?: string | null;
  progress?: number | null;
  diagnostic?: string | null;
  /**
   * True while the launcher updates itself (phase installing, with the status that says so):
   * the screen then shows a busy PLAY. It goes with that status, so a new status drops it.
   */
  launcherUpdate?: boolean | null;
}

export type ServerState = "online" | "maintenance" | "unknown";

export interface ViewKey {
  id: "action" | "pause";
  label: string;
  icon: IconName | null;
  variant: "fill" | "ghost";
  busy: boolean;
}

export interface ViewBar {
  value: number;
  pct: string;
  ink: "text" | "accent";
}

export interface ViewPlate {
  tone: "warn" | "err";
  title: string;
  text: string;
  code: string;
}

export interface LauncherView {
  status: string;
  ink: Ink;
  detail: string;
  versions: string;
  bar: ViewBar | null;
  plate: ViewPlate | null;
  keys: ViewKey[];
  locked: boolean;
  server: ServerState;
}

const samples = { installedVersion: "0.9.1", targetVersion: "0.10.0" } as const;

/**
 * The phase the screen shows: ready and offline give way to maintenance while the server reports
 * it, with the server's message (or the maintenance text when it sent none) as the detail.
 */
export function displayedPhase(
  phase: PhaseId,
  live: LiveValues,
  server: ServerState | undefined,
  serverMessage: string | null,
): { phase: PhaseId; live: LiveValues } {
  if (server === "maintenance" && (phase === "ready" || phase === "offline")) {
    return {
      phase: "maintenance",
      live: { ...live, status: null, diagnostic: null, detail: serverMessage },
    };
  }
  return { phase, live };
}

function versionPiece(word: string, version: string | null): string[] {
  return version === null ? [] : [`${word} ${version}`];
}

/** The versions and progress the view shows: the live ones, or in preview the samples. */
interface Shown {
  installed: string | null;
  target: string | null;
  progress: number | null;
}

function shownValues(phase: PhaseId, live: LiveValues, review: boolean): Shown {
  const row = phaseTable[phase];
  const pick = <T>(value: T | null | undefined, sampleValue: T | null): T | null => {
    if (value === undefined) return review ? sampleValue : null;
    return value;
  };
  return {
    installed: pick(live.installedVersion, samples.installedVersion),
    target: pick(live.targetVersion, samples.targetVersion),
    progress: row.indeterminate ? null : pick(live.progress, row.progress),
  };
}

function statusText(phase: PhaseId, live: LiveValues, t: Translate): string {
  const row = phaseTable[phase];
  return live.status ?? (row.statusKey === null ? (row.status ?? "") : t(row.statusKey));
}

function detailText(phase: PhaseId, live: LiveValues, t: Translate, review: boolean): string {
  const row = phaseTable[phase];
  if (live.detail != null) return live.detail;
  if (row.detailKey !== null) return t(row.detailKey);
  return review ? (row.detail ?? "") : "";
}

function versionsLine(phase: PhaseId, shown: Shown, t: Translate): string {
  const installedWord = t("chrome.installed");
  const targetWord = t("chrome.target");
  if (phase === "install") return versionPiece(targetWord, shown.target).join("");
  if (phase === "ready" || phase === "running") {
    return versionPiece(installedWord, shown.target ?? shown.installed).join("");
  }
  return [
    ...versionPiece(installedWord, shown.installed),
    ...versionPiece(targetWord, shown.target),
  ].join(" · ");
}

/** The notice plate of the blocking phases, titled by the status and worded by the detail. */
function plateFor(
  phase: PhaseId,
  live: LiveValues,
  shown: Shown,
  words: { status: string; detail: string },
  t: Translate,
): ViewPlate | null {
  if (!phaseTable[phase].blocking) return null;
  const code =
    phase === "updateRequired"
      ? [
          ...versionPiece(t("chrome.build"), shown.installed),
          ...versionPiece(t("chrome.required"), shown.target),
        ].join(" · ")
      : (live.diagnostic ?? "");
  const tone = phase === "maintenance" ? "warn" : "err";
  return { tone, title: words.status, text: words.detail, code };
}

function keysFor(phase: PhaseId, live: LiveValues, t: Translate): ViewKey[] {
  // Action keys are filled, the pause keys ghosts.
  const key = (id: ViewKey["id"], label: TextKey, icon: IconName | null, busy = false): ViewKey => {
    return { id, label: t(label), icon, variant: id === "action" ? "fill" : "ghost", busy };
  };
  const keys: ViewKey[] = [];
  const play = actionKeys.PLAY;
  if (phase === "checking" || (phase === "installing" && live.launcherUpdate === true)) {
    keys.push(key("action", play.label, play.icon, true));
  }
  if (phase === "paused") keys.push(key("pause", "action.cancel", null));
  if (phase === "downloading") keys.push(key("pause", "action.pause", null));
  const action = phaseTable[phase].action;
  if (action !== null) keys.push(key("action", actionKeys[action].label, actionKeys[action].icon));
  return keys;
}

function barFor(phase: PhaseId, progress: number | null): ViewBar | null {
  if (progress === null) return null;
  return {
    value: Math.min(1, Math.max(0, progress / 100)),
    pct: `${Math.floor(progress + 0.5)}%`,
    ink: phase === "paused" ? "text" : "accent",
  };
}

function serverShown(phase: PhaseId, server: ServerState | undefined): ServerState {
  if (server === "maintenance" || phase === "maintenance") return "maintenance";
  return server === "online" ? "online" : "unknown";
}

/** Everything the foot of the screen shows for a displayed phase. Pure. */
export function buildLauncherView(
  phase: PhaseId,
  live: LiveValues,
  t: Translate,
  review: boolean,
  server: ServerState | undefined,
): LauncherView {
  const row = phaseTable[phase];
  const shown = shownValues(phase, live, review);
  const status = statusText(phase, live, t);
  const detail = detailText(phase, live, t, review);
  const bar = barFor(phase, shown.progress);
  return {
    status,
    // A live status on ready is the rollback's: it stands out.
    ink: phase === "ready" && live.status != null ? "caution" : row.tone,
    detail,
    versions: versionsLine(phase, shown, t),
    bar,
    plate: plateFor(phase, live, shown, { status, detail }, t),
    keys: keysFor(phase, live, t),
    locked: bar !== null || row.locked,
    server: serverShown(phase, server),
  };
}

import type { IconName } from "../design/iconName";
import type { Translate } from "../i18n/translate";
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

/** Everything the foot of the screen shows for a displayed phase. Pure. */
export function buildLauncherView(
  phase: PhaseId,
  live: LiveValues,
  t: Translate,
  review: boolean,
  server: ServerState | undefined,
): LauncherView {
  const row = phaseTable[phase];
  const pick = <K extends keyof LiveValues>(key: K, sampleValue: LiveValues[K]) => {
    const value = live[key];
    if (value === undefined) return review ? (sampleValue ?? null) : null;
    return value;
  };

  const status = live.status ?? (row.statusKey === null ? (row.status ?? "") : t(row.statusKey));
  const detail =
    live.detail ?? (row.detailKey !== null ? t(row.detailKey) : review ? (row.detail ?? "") : "");
  const installed = pick("installedVersion", samples.installedVersion) as string | null;
  const target = pick("targetVersion", samples.targetVersion) as string | null;
  const progress = row.indeterminate ? null : (pick("progress", row.progress) as number | null);

  const installedWord = t("chrome.installed");
  const targetWord = t("chrome.target");
  let versions: string;
  if (phase === "install") {
    versions = versionPiece(targetWord, target).join("");
  } else if (phase === "ready" || phase === "running") {
    versions = versionPiece(installedWord, target ?? installed).join("");
  } else {
    versions = [
      ...versionPiece(installedWord, installed),
      ...versionPiece(targetWord, target),
    ].join(" · ");
  }

  let plate: ViewPlate | null = null;
  if (row.blocking) {
    const code =
      phase === "updateRequired"
        ? [
            ...versionPiece(t("chrome.build"), installed),
            ...versionPiece(t("chrome.required"), target),
          ].join(" · ")
        : (live.diagnostic ?? "");
    plate = { tone: phase === "maintenance" ? "warn" : "err", title: status, text: detail, code };
  }

  const keys: ViewKey[] = [];
  const play = actionKeys.PLAY;
  if (
    phase === "checking" ||
    (phase === "installing" && live.status === t("status.updatingLauncher"))
  ) {
    keys.push({ id: "action", label: t(play.label), icon: play.icon, variant: "fill", busy: true });
  }
  if (phase === "paused") {
    keys.push({
      id: "pause",
      label: t("action.cancel"),
      icon: null,
      variant: "ghost",
      busy: false,
    });
  } else if (phase === "downloading") {
    keys.push({ id: "pause", label: t("action.pause"), icon: null, variant: "ghost", busy: false });
  }
  if (row.action !== null) {
    const action = actionKeys[row.action];
    keys.push({
      id: "action",
      label: t(action.label),
      icon: action.icon,
      variant: "fill",
      busy: false,
    });
  }

  const bar: ViewBar | null =
    progress === null
      ? null
      : {
          value: Math.min(1, Math.max(0, progress / 100)),
          pct: `${Math.floor(progress + 0.5)}%`,
          ink: phase === "paused" ? "text" : "accent",
        };

  const ink: Ink = phase === "ready" && live.status != null ? "caution" : row.tone;
  const serverView: ServerState =
    server === "maintenance" || phase === "maintenance"
      ? "maintenance"
      : server === "online"
        ? "online"
        : "unknown";

  return {
    status,
    ink,
    detail,
    versions,
    bar,
    plate,
    keys,
    locked: bar !== null || row.locked,
    server: serverView,
  };
}

import type { IconName } from "../design/iconName";
import { fillPlaceholders, type TextKey } from "../i18n/translate";

export const phaseIds = [
  "checking",
  "install",
  "downloading",
  "paused",
  "verifying",
  "installing",
  "ready",
  "updateReady",
  "updateRequired",
  "running",
  "repairing",
  "rollingBack",
  "offline",
  "maintenance",
  "error",
] as const;

export type PhaseId = (typeof phaseIds)[number];

export function isPhaseId(value: unknown): value is PhaseId {
  return typeof value === "string" && (phaseIds as readonly string[]).includes(value);
}

export type Ink = "accent" | "muted" | "hull" | "hostile" | "caution";

export type ActionId = "PLAY" | "UPDATE" | "INSTALL" | "RESUME" | "RETRY";

export const actionKeys: Readonly<Record<ActionId, { label: TextKey; icon: IconName | null }>> = {
  PLAY: { label: "action.play", icon: "glyph_play" },
  UPDATE: { label: "action.update", icon: "glyph_download" },
  INSTALL: { label: "action.install", icon: "glyph_download" },
  RESUME: { label: "action.resume", icon: "glyph_download" },
  RETRY: { label: "action.retry", icon: null },
};

/** Values behind the preview's sample texts. */
export const sampleLive = {
  version: "0.10.0",
  installed: "0.9.1",
  patchBytes: "52.4 MB",
  fullBytes: "565 MB",
  doneBytes: "38.1 MB",
  rate: "18.4 MB/s",
  eta: "00:08",
  channel: "ALPHA",
} as const;

const sample = (template: string) => fillPlaceholders(template, sampleLive);

export interface PhaseEntry {
  tone: Ink;
  statusKey: TextKey | null;
  detailKey: TextKey | null;
  action: ActionId | null;
  /** Preview-only sample status; only the error phase, which has no status key, needs one. */
  status: string | null;
  /** Preview-only sample detail, shown when the phase has no detail key. */
  detail: string | null;
  /** Preview-only sample percentage. */
  progress: number | null;
  /** Never shows a bar, whatever the live progress. */
  indeterminate: boolean;
  /** Shows the notice plate in place of the readout's words. */
  blocking: boolean;
  /** Disables the REPAIR and SETTINGS tools. */
  locked: boolean;
}

function entry(
  tone: Ink,
  statusKey: TextKey | null,
  detailKey: TextKey | null,
  action: ActionId | null,
  more: Partial<PhaseEntry> = {},
): PhaseEntry {
  return {
    tone,
    statusKey,
    detailKey,
    action,
    status: null,
    detail: null,
    progress: null,
    indeterminate: false,
    blocking: false,
    locked: false,
    ...more,
  };
}

export const phaseTable: Readonly<Record<PhaseId, PhaseEntry>> = {
  checking: entry("accent", "phase.checking.status", "phase.checking.detail", null, {
    indeterminate: true,
  }),
  install: entry("accent", "phase.install.status", null, "INSTALL", {
    detail: sample("First run. Zorvane {version} needs {fullBytes} of disk space."),
  }),
  downloading: entry("accent", "phase.downloading.status", null, null, {
    detail: sample("{doneBytes} of {patchBytes} · {rate} · {eta} remaining"),
    progress: 73,
    locked: true,
  }),
  paused: entry("muted", "phase.paused.status", "phase.paused.detail", "RESUME", {
    progress: 73,
    locked: true,
  }),
  verifying: entry("accent", "phase.verifying.status", "phase.verifying.detail", null, {
    progress: 91,
    locked: true,
  }),
  installing: entry("accent", "phase.installing.status", "phase.installing.detail", null, {
    progress: 97,
    locked: true,
  }),
  ready: entry("hull", "phase.ready.status", null, "PLAY", {
    detail: sample("Zorvane {version} is up to date."),
  }),
  updateReady: entry("accent", "phase.updateReady.status", null, "UPDATE", {
    detail: sample(
      "{version} is available ({patchBytes}). You can play on {installed} in the meantime.",
    ),
  }),
  updateRequired: entry("hostile", "phase.updateRequired.status", null, "UPDATE", {
    detail: sample("Build {installed} can no longer connect. Update to {version} to play."),
    blocking: true,
  }),
  running: entry("hull", "phase.running.status", "phase.running.detail", null),
  repairing: entry("accent", "phase.repairing.status", "phase.repairing.detail", null, {
    progress: 44,
    locked: true,
  }),
  rollingBack: entry("muted", "phase.rollingBack.status", null, null, {
    detail: sample(
      "Restoring {installed}. The previous build is kept precisely so this is possible.",
    ),
    progress: 60,
    locked: true,
  }),
  offline: entry("caution", "phase.offline.status", "phase.offline.detail", "RETRY"),
  maintenance: entry("caution", "phase.maintenance.status", "phase.maintenance.detail", null, {
    blocking: true,
  }),
  error: entry("hostile", null, null, "RETRY", {
    status: "ERROR · DISK_FULL",
    detail: sample("Not enough free space. {fullBytes} is needed and 210 MB is available."),
    blocking: true,
  }),
};

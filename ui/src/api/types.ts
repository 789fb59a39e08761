// Answers of the core's commands and the payload of its one event, as the page receives them.

export interface LauncherStatus {
  state: string;
  installedVersion: string | null;
  targetVersion: string | null;
  progress: number | null;
  detail: string | null;
}

export interface CheckResult {
  state: string;
  installedVersion: string | null;
  targetVersion: string | null;
  downloadBytes: number;
  fileCount: number;
  detail: string;
  /** The release held back after it failed its first start, while the hold is in force. */
  heldVersion: string | null;
  /** When that hold ends, "YYYY-MM-DDTHH:MM:SSZ"; null with heldVersion. */
  heldUntil: string | null;
}

export interface InstallOutcome {
  cancelled: boolean;
  version: string;
  doneBytes: number;
  totalBytes: number;
}

export interface LaunchOutcome {
  pid: number;
  watched: boolean;
  rolledBackTo: string | null;
  detail: string | null;
}

export interface InstalledBuild {
  version: string;
  buildNumber: number | null;
  commit: string | null;
}

export interface ReleaseNote {
  version: string;
  date: string;
  changes: string[];
}

export interface ServerStatus {
  reachable: boolean;
  maintenance: boolean;
  message: string | null;
}

export interface InstallPaths {
  contentRoot: string;
  gameRoot: string;
  installRoot: string;
}

/** The core's word that a downloaded, verified launcher update is being installed now. */
export interface LauncherInstalling {
  version: string;
}

export interface ProgressEvent {
  doneBytes: number;
  totalBytes: number;
  percent: number;
  current: string;
  phase: string;
}

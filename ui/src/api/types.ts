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
  /**
   * While a file of the installed release could not be restored because the release service no
   * longer served it: that file's path; null otherwise. The answer is then ready.
   */
  notServedFile?: string | null;
}

/** The answer of install_update and repair_install. */
export interface InstallOutcome {
  cancelled: boolean;
  version: string;
  doneBytes: number;
  totalBytes: number;
  /** As the check's members of these names: from the run's own hold decision. */
  heldVersion?: string | null;
  heldUntil?: string | null;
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

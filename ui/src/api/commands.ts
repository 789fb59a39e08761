import { invoke, isMinimized, listen } from "../bridge";
import type {
  CheckResult,
  InstallOutcome,
  InstallPaths,
  InstalledBuild,
  LauncherInstalling,
  LaunchOutcome,
  LauncherStatus,
  ProgressEvent,
  ReleaseNote,
  ServerStatus,
} from "./types";

// The text of a failed call: the core's plain message, or any other rejection turned into text,
// so that the error mapping always has a string.
export { errorText } from "../bridge";

/** The page-side library of the shell, as the commands need it. */
export interface Bridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  isMinimized(): Promise<boolean>;
}

/** One typed call per command of the core; nothing else in the page talks to the bridge. */
export interface LauncherApi {
  getStatus(): Promise<LauncherStatus>;
  serverStatus(): Promise<ServerStatus>;
  patchNotes(): Promise<ReleaseNote[] | null>;
  checkLauncherUpdate(): Promise<string | null>;
  /** The start-up's attempt gives up its download after 10 s, the idle check's after 60 s. */
  applyLauncherUpdate(attempt: "startup" | "idle"): Promise<null>;
  checkForUpdate(): Promise<CheckResult>;
  installUpdate(): Promise<InstallOutcome>;
  repairInstall(): Promise<InstallOutcome>;
  pauseInstall(): Promise<null>;
  launchAndWatch(args: string[]): Promise<LaunchOutcome>;
  channelLabel(): Promise<string>;
  installPaths(): Promise<InstallPaths>;
  launcherVersion(): Promise<string>;
  installedBuild(): Promise<InstalledBuild | null>;
  collectReport(note: string): Promise<string>;
  openLogDir(): Promise<string>;
  openWiki(lang: string): Promise<null>;
  onInstallProgress(handler: (event: ProgressEvent) => void): Promise<() => void>;
  onLauncherInstalling(handler: (event: LauncherInstalling) => void): Promise<() => void>;
  isMinimized(): Promise<boolean>;
}

export const installProgressEvent = "install-progress";
export const launcherInstallingEvent = "launcher-installing";

/** The shell's page-side library, as the commands take it. */
export const shellBridge: Bridge = { invoke, listen, isMinimized };

export function createApi(bridge: Bridge): LauncherApi {
  const call = <T>(name: string, args: Record<string, unknown> = {}): Promise<T> =>
    bridge.invoke(name, args) as Promise<T>;
  return {
    getStatus: () => call("get_status"),
    serverStatus: () => call("server_status"),
    patchNotes: () => call("patch_notes"),
    checkLauncherUpdate: () => call("check_launcher_update"),
    applyLauncherUpdate: (attempt) => call("apply_launcher_update", { attempt }),
    checkForUpdate: () => call("check_for_update"),
    installUpdate: () => call("install_update"),
    repairInstall: () => call("repair_install"),
    pauseInstall: () => call("pause_install"),
    launchAndWatch: (args) => call("launch_and_watch", { args }),
    channelLabel: () => call("channel_label"),
    installPaths: () => call("install_paths"),
    launcherVersion: () => call("launcher_version"),
    installedBuild: () => call("installed_build"),
    collectReport: (note) => call("collect_report", { note }),
    openLogDir: () => call("open_log_dir"),
    openWiki: (lang) => call("open_wiki", { lang }),
    onInstallProgress: (handler) =>
      bridge.listen(installProgressEvent, (payload) => handler(payload as ProgressEvent)),
    onLauncherInstalling: (handler) =>
      bridge.listen(launcherInstallingEvent, (payload) => handler(payload as LauncherInstalling)),
    isMinimized: () => bridge.isMinimized(),
  };
}

import { errorText, type LauncherApi } from "../api/commands";
import type {
  CheckResult,
  InstallOutcome,
  InstalledBuild,
  ProgressEvent,
  ReleaseNote,
  ServerStatus,
} from "../api/types";
import { formatBytes, formatShortTime } from "../i18n/format";
import {
  chooseLocale,
  isLocale,
  localeStorageKey,
  translatorFor,
  type Locale,
  type Translate,
} from "../i18n/translate";
import { phaseTable, type PhaseId } from "../phases/phaseTable";
import {
  buildLauncherView,
  displayedPhase,
  type LauncherView,
  type LiveValues,
  type ServerState,
  type ViewKey,
} from "../phases/view";
import { errorFields } from "./errors";
import { previewPhase, sampleNotes } from "./preview";
import type { KeyValueStore } from "./storage";

export const notesSeenStorageKey = "vask.launcher.notesSeen";
export const serverPollMs = 60_000;
export const idleCheckMs = 600_000;
/**
 * How long a main key that has just appeared ignores presses, mouse and keys alike: the second
 * click of a double click on INSTALL would otherwise land on the PAUSE that replaced it, and a
 * click aimed at PAUSE on the PLAY that took its place when the download ended.
 */
export const replacedKeyGraceMs = 500;

export interface PageState {
  /** The real phase; the screen may show maintenance over it. */
  phase: PhaseId;
  locale: Locale;
  live: LiveValues;
  pendingError: string | null;
  /** Absent until the first server answer. */
  server: ServerState | undefined;
  serverMessage: string | null;
  /** The four values below are absent (undefined) in preview mode. */
  channel: string | null | undefined;
  installRoot: string | null | undefined;
  launcherVersion: string | null | undefined;
  build: InstalledBuild | null | "unknown" | undefined;
  notes: ReleaseNote[] | null | undefined;
  review: boolean;
  /** The release version whose notes the user has looked at. */
  seenVersion: string | null;
}

export interface ControllerOptions {
  api: LauncherApi;
  storage: KeyValueStore;
  browserLanguage: string | null;
  /** The page address's query, e.g. "?state=ready" for the preview. */
  search: string;
  warn?: (message: string, error: unknown) => void;
  /** A monotonic clock in milliseconds; performance.now() unless a test steps its own. */
  now?: () => number;
}

interface DownloadRun {
  stage: "check" | "install";
  /** PAUSE arrived before install_update started, which clears the core's pause flag. */
  pausedBeforeInstall: boolean;
}

interface Remembered {
  phase: PhaseId;
  live: LiveValues;
}

/** A release held back after its first start failed, and when that hold ends (UTC). */
interface Hold {
  version: string;
  until: string;
}

/** Whether the start-up run that holds it is still the current one. */
type RunCurrent = () => boolean;

function checkPhase(state: string): PhaseId {
  return state === "ready" || state === "install" ? state : "updateReady";
}

/**
 * The page's behaviour: start-up, timers, runs, the progress listener and error mapping. React
 * only renders its state; every callback here reads the current phase and language when it runs.
 */
export class LauncherController {
  private state: PageState;
  private readonly api: LauncherApi;
  private readonly storage: KeyValueStore;
  private readonly warn: (message: string, error: unknown) => void;
  private readonly listeners = new Set<() => void>();
  private runGeneration = 0;
  private cancelReturn: Remembered | null = null;
  /** Which run the paused phase belongs to: RESUME runs that one again. */
  private pausedRun: "download" | "repair" = "download";
  private download: DownloadRun | null = null;
  private mounted = false;
  private mountEpoch = 0;
  private timers: ReturnType<typeof setInterval>[] = [];
  private unlisten: (() => void) | null = null;
  private translator: { locale: Locale; t: Translate } | null = null;
  /** The hold the last check, install or repair told of; null when it told of none. */
  private hold: Hold | null = null;
  private readonly now: () => number;
  /**
   * The main keys on the screen by place, counted from the right (the row is aligned to the
   * right, so a place is where a click lands): what each shows and when it appeared there.
   */
  private shownKeys: { key: string; since: number }[];

  constructor(options: ControllerOptions) {
    this.api = options.api;
    this.storage = options.storage;
    this.warn = options.warn ?? ((message, error) => console.warn(message, error));
    this.now = options.now ?? (() => performance.now());
    const preview = previewPhase(options.search);
    const locale = chooseLocale(this.storage.read(localeStorageKey), options.browserLanguage);
    const review = preview !== null;
    this.state = {
      phase: preview ?? "checking",
      locale,
      live: review ? {} : { installedVersion: null, targetVersion: null },
      pendingError: null,
      server: undefined,
      serverMessage: null,
      channel: review ? undefined : null,
      installRoot: review ? undefined : null,
      launcherVersion: review ? undefined : null,
      build: review ? undefined : "unknown",
      notes: review ? undefined : null,
      review,
      seenVersion: this.storage.read(notesSeenStorageKey),
    };
    const since = this.now();
    this.shownKeys = this.keysByPlace().map((key) => ({ key, since }));
  }

  getState = (): PageState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The lookup of the language current now (not the one of some earlier moment). */
  get t(): Translate {
    const locale = this.state.locale;
    if (this.translator?.locale !== locale) this.translator = { locale, t: translatorFor(locale) };
    return this.translator.t;
  }

  // A call, so that a check after an await is not narrowed by one made before it.
  private currentPhase(): PhaseId {
    return this.state.phase;
  }

  /** The view of the displayed phase, as the screen draws it. */
  private view(): LauncherView {
    const s = this.state;
    const shown = displayedPhase(s.phase, s.live, s.server, s.serverMessage);
    return buildLauncherView(shown.phase, shown.live, this.t, s.review, s.server);
  }

  /** What each main key shows (its action, label and busy state), from the right. */
  private keysByPlace(): string[] {
    return this.view()
      .keys.map((k) => `${k.id}:${k.label}:${k.busy}`)
      .reverse();
  }

  /** The place, from the right, of the shown key with this id. */
  private placeOf(id: ViewKey["id"]): number {
    const keys = this.view().keys;
    return keys.length - 1 - keys.findLastIndex((k) => k.id === id);
  }

  private set(patch: Partial<PageState>): void {
    const before = this.state;
    this.state = { ...before, ...patch };
    if (this.mounted && !before.review && this.state.phase !== before.phase) {
      this.refreshInstalledBuild();
    }
    // A key appears where the key shown changes; the same key drawn again (a progress event,
    // any other change) has not.
    const now = this.now();
    const shown = this.shownKeys;
    this.shownKeys = this.keysByPlace().map((key, place) =>
      shown[place]?.key === key ? shown[place] : { key, since: now },
    );
    for (const listener of this.listeners) listener();
  }

  /** Whether a press on a main key counts: not on a key that has only just appeared. */
  private acceptKeyPress(id: ViewKey["id"]): boolean {
    const shown = this.shownKeys[this.placeOf(id)];
    return shown === undefined || this.now() - shown.since >= replacedKeyGraceMs;
  }

  private setLive(phase: PhaseId, live: LiveValues, extra: Partial<PageState> = {}): void {
    this.set({ ...extra, phase, live });
  }

  private patchLive(patch: LiveValues): LiveValues {
    const live = { ...this.state.live, ...patch };
    // The launcher-update mark belongs to the status it came with.
    if (patch.status !== undefined && patch.launcherUpdate === undefined) {
      delete live.launcherUpdate;
    }
    return live;
  }

  // ---- mount and unmount ----

  mount(): void {
    if (this.mounted) return;
    this.mounted = true;
    const live = !this.state.review;
    if (live) {
      this.api.channelLabel().then(
        (channel) => this.set({ channel }),
        (e) => this.warn("channel label unavailable:", e),
      );
      this.api.installPaths().then(
        (paths) => this.set({ installRoot: paths.installRoot }),
        (e) => this.warn("install paths unavailable:", e),
      );
      this.api.launcherVersion().then(
        (launcherVersion) => this.set({ launcherVersion }),
        (e) => this.warn("launcher version unavailable:", e),
      );
      this.refreshInstalledBuild();
    }
    const epoch = this.mountEpoch;
    this.api
      .onInstallProgress((event) => this.onProgress(event))
      .then(
        (unlisten) => {
          // Unmounted (or remounted) before the registration completed: drop it now.
          if (this.mounted && epoch === this.mountEpoch) this.unlisten = unlisten;
          else unlisten();
        },
        (e) => this.warn("install progress unavailable:", e),
      );
    if (live) {
      void this.startupRun();
      this.timers.push(setInterval(() => void this.pollServer(), serverPollMs));
      this.timers.push(setInterval(() => void this.idleCheck(), idleCheckMs));
    }
  }

  unmount(): void {
    if (!this.mounted) return;
    this.mounted = false;
    for (const timer of this.timers) clearInterval(timer);
    this.timers = [];
    this.mountEpoch += 1;
    this.unlisten?.();
    this.unlisten = null;
    // Supersede a start-up run that is still going.
    this.runGeneration += 1;
  }

  private refreshInstalledBuild(): void {
    this.api.installedBuild().then(
      (build) => this.set({ build }),
      (e) => this.warn("installed build unavailable:", e),
    );
  }

  // ---- start-up ----

  private applyServer(answer: ServerStatus): void {
    const server: ServerState = !answer.reachable
      ? "unknown"
      : answer.maintenance
        ? "maintenance"
        : "online";
    this.set({ server, serverMessage: answer.maintenance ? answer.message : null });
  }

  private checkDetail(check: CheckResult): string {
    const hold = this.learnHold(check);
    const version = check.targetVersion ?? "";
    if (check.state === "ready") {
      const file = check.notServedFile;
      // Files of the installed release are missing from the release service: not up to date.
      if (file != null && file !== "") {
        return this.withHold(this.t("phase.ready.notServed", { version, file }), hold);
      }
      return this.readyLine(version, hold);
    }
    const size = formatBytes(check.downloadBytes);
    if (check.state === "install") {
      return this.withHold(this.t("phase.install.detail", { version, size }), hold);
    }
    return this.withHold(
      this.t("phase.updateReady.detail", { version, files: check.fileCount, size }),
      hold,
    );
  }

  /** Keeps the hold an answer tells of (both members null while none is in force). */
  private learnHold(answer: { heldVersion?: string | null; heldUntil?: string | null }) {
    const { heldVersion, heldUntil } = answer;
    this.hold =
      heldVersion == null || heldUntil == null ? null : { version: heldVersion, until: heldUntil };
    return this.hold;
  }

  private heldValues(hold: Hold) {
    return { held: hold.version, until: formatShortTime(hold.until, this.state.locale) };
  }

  /** A detail followed by what is held back and until when, while a hold is in force. */
  private withHold(detail: string, hold: Hold | null): string {
    return hold === null ? detail : `${detail} ${this.t("phase.held", this.heldValues(hold))}`;
  }

  /** The ready line: up to date, or ready with the release that is held back. */
  private readyLine(version: string, hold: Hold | null): string {
    if (hold === null) return this.t("phase.ready.detail", { version });
    return this.t("phase.ready.held", { version, ...this.heldValues(hold) });
  }

  private applyCheck(check: CheckResult): void {
    this.setLive(checkPhase(check.state), {
      installedVersion: check.installedVersion,
      targetVersion: check.targetVersion,
      detail: this.checkDetail(check),
    });
  }

  /** Runs the start-up sequence; not awaited by whoever starts it. */
  async startupRun(): Promise<void> {
    const generation = ++this.runGeneration;
    // Every step reads this after each answer: an answer of a superseded run changes nothing.
    const current: RunCurrent = () => generation === this.runGeneration;
    const statusReady = await this.startupStatus(current);
    if (!current()) return;
    const serverAnswer = this.startupServer(current);
    this.startupNotes(current);
    await this.startupLauncherUpdate(current);
    if (!current()) return;
    await this.startupCheck(current, statusReady, serverAnswer);
  }

  /** Start-up step: the install's status. Answers whether its state is "ready". */
  private async startupStatus(current: RunCurrent): Promise<boolean> {
    try {
      const status = await this.api.getStatus();
      if (!current()) return false;
      const filesMissing = status.state === "install" && status.installedVersion !== null;
      this.set({
        live: this.patchLive({
          installedVersion: status.installedVersion,
          detail: filesMissing ? this.t("phase.install.filesMissing") : null,
        }),
      });
      return status.state === "ready";
    } catch (e) {
      if (current()) this.set({ pendingError: errorText(e) });
      return false;
    }
  }

  /** Start-up step: the server status, not awaited; the failed check reads its answer later. */
  private startupServer(current: RunCurrent): Promise<ServerStatus | null> {
    return this.api.serverStatus().then(
      (answer) => {
        if (current()) this.applyServer(answer);
        return answer;
      },
      () => {
        if (current()) this.set({ server: "unknown" });
        return null;
      },
    );
  }

  /** Start-up step: the release notes, not awaited. */
  private startupNotes(current: RunCurrent): void {
    this.api.patchNotes().then(
      (notes) => {
        if (current()) this.set({ notes });
      },
      () => {
        if (current()) this.set({ notes: null });
      },
    );
  }

  /** Start-up step: the launcher's own update. It goes on unless the launcher restarts. */
  private async startupLauncherUpdate(current: RunCurrent): Promise<void> {
    try {
      const version = await this.api.checkLauncherUpdate();
      if (version === null || !current()) return;
      const before: Remembered = { phase: this.state.phase, live: this.state.live };
      this.showLauncherUpdate(version);
      try {
        await this.api.applyLauncherUpdate("startup");
      } finally {
        // A successful update restarts the launcher; reaching here means it did not, so the
        // sequence goes on with the game check from where it was.
        if (current()) this.setLive(before.phase, before.live);
      }
    } catch (e) {
      this.warn("launcher self-update check failed:", e);
    }
  }

  /**
   * Start-up step: the game's update check. When it fails, an install that was ready stays
   * playable while the servers are up; otherwise the page is offline, or in error.
   */
  private async startupCheck(
    current: RunCurrent,
    statusReady: boolean,
    serverAnswer: Promise<ServerStatus | null>,
  ): Promise<void> {
    try {
      const check = await this.api.checkForUpdate();
      if (current()) this.applyCheck(check);
    } catch (e) {
      if (!current()) return;
      const message = errorText(e);
      this.set({ pendingError: message });
      if (!statusReady) {
        this.setLive("error", this.patchLive(errorFields(message, this.t, this.state.locale)));
        return;
      }
      const server = await serverAnswer;
      if (!current()) return;
      if (server !== null && server.reachable && !server.maintenance) {
        this.setLive("ready", this.patchLive({ detail: this.t("phase.ready.checkFailed") }));
      } else {
        this.set({ phase: "offline" });
      }
    }
  }

  private showLauncherUpdate(version: string): void {
    this.setLive(
      "installing",
      this.patchLive({
        status: this.t("status.updatingLauncher"),
        detail: this.t("phase.launcherUpdate.detail", { version }),
        launcherUpdate: true,
      }),
    );
  }

  /** RETRY in offline, or CANCEL with nothing remembered: back to checking and start again. */
  private restartStartup(): void {
    this.setLive(
      "checking",
      this.patchLive({ detail: null, status: null, progress: null, diagnostic: null }),
      { pendingError: null },
    );
    void this.startupRun();
  }

  // ---- timers ----

  async pollServer(): Promise<void> {
    try {
      this.applyServer(await this.api.serverStatus());
    } catch {
      this.set({ server: "unknown" });
    }
  }

  async idleCheck(): Promise<void> {
    if (this.state.phase !== "ready") return;
    try {
      if (!(await this.api.isMinimized())) await this.idleLauncherUpdate();
      const check = await this.api.checkForUpdate();
      if (check.state === "ready" || this.currentPhase() !== "ready") return;
      this.applyCheck(check);
      this.api.patchNotes().then(
        (notes) => this.set({ notes }),
        () => this.set({ notes: null }),
      );
    } catch (e) {
      this.warn("idle update check failed:", e);
    }
  }

  /**
   * The idle check's launcher step. Short of a restart it always hands on to the game check: a
   * self-update endpoint that keeps failing must not hide a new game release for good. While the
   * archive downloads the screen stays as it is (PLAY works); the core says when the install
   * begins, which it does only while no game runs, and only then does the launcher take the
   * screen.
   */
  private async idleLauncherUpdate(): Promise<void> {
    // Set by the listener, so held in an object the compiler does not narrow.
    const taken: { before: Remembered | null } = { before: null };
    let stopListening: (() => void) | null = null;
    try {
      const version = await this.api.checkLauncherUpdate();
      if (version === null || this.currentPhase() !== "ready") return;
      stopListening = await this.api.onLauncherInstalling((installing) => {
        taken.before ??= { phase: this.state.phase, live: this.state.live };
        this.showLauncherUpdate(installing.version);
      });
      await this.api.applyLauncherUpdate("idle");
    } catch (e) {
      this.warn("idle update check failed:", e);
    } finally {
      stopListening?.();
      // No restart happened (a failure, or nothing left to apply): back to where it was.
      const before = taken.before;
      if (before !== null && this.currentPhase() === "installing") {
        this.setLive(before.phase, before.live);
      }
    }
  }

  // ---- progress event ----

  private onProgress(event: ProgressEvent): void {
    const installing = event.phase === "installing";
    const detail = installing
      ? this.t("phase.installing.detail")
      : this.t("phase.downloading.detail", {
          done: formatBytes(event.doneBytes),
          total: formatBytes(event.totalBytes),
          file: event.current,
        });
    this.setLive(
      installing ? "installing" : "downloading",
      this.patchLive({ progress: event.percent, detail }),
    );
    const run = this.download;
    if (run !== null && run.stage === "install" && run.pausedBeforeInstall) {
      // The run has started, so a pause sent now sticks.
      run.pausedBeforeInstall = false;
      this.sendPause();
    }
  }

  // ---- runs ----

  async downloadRun(): Promise<void> {
    const run: DownloadRun = { stage: "check", pausedBeforeInstall: false };
    this.download = run;
    this.setLive(
      "downloading",
      this.patchLive({
        progress: 0,
        status: null,
        diagnostic: null,
        detail: this.t("phase.downloading.starting"),
      }),
      { pendingError: null },
    );
    try {
      await this.api.checkForUpdate();
      run.stage = "install";
      const outcome = await this.api.installUpdate();
      if (outcome.cancelled) {
        this.showPaused("download", outcome);
      } else {
        this.setLive("ready", {
          installedVersion: outcome.version,
          targetVersion: outcome.version,
          progress: null,
          detail: this.readyLine(outcome.version, this.learnHold(outcome)),
        });
      }
    } catch (e) {
      this.fail(e);
    } finally {
      if (this.download === run) this.download = null;
    }
  }

  /** A run answered paused: the screen names the release of its answer. */
  private showPaused(run: "download" | "repair", outcome: InstallOutcome): void {
    this.pausedRun = run;
    this.setLive(
      "paused",
      this.patchLive({
        targetVersion: outcome.version,
        detail: this.t("phase.paused.at", {
          done: formatBytes(outcome.doneBytes),
          total: formatBytes(outcome.totalBytes),
        }),
      }),
    );
  }

  async repairRun(): Promise<void> {
    const live = this.state.live;
    this.setLive(
      "repairing",
      this.patchLive({
        // A repair restores what is installed, not the release the check offers.
        targetVersion: live.installedVersion ?? live.targetVersion,
        progress: null,
        status: null,
        diagnostic: null,
        detail: this.t("phase.repairing.checking"),
      }),
      { pendingError: null },
    );
    try {
      const outcome = await this.api.repairInstall();
      if (outcome.cancelled) {
        // A paused repair is not a repaired install: it waits for RESUME, which repairs again.
        this.showPaused("repair", outcome);
        return;
      }
      const version = outcome.version;
      const repaired =
        outcome.totalBytes > 0
          ? this.t("phase.ready.repaired", { size: formatBytes(outcome.totalBytes), version })
          : this.t("phase.ready.repairClean", { version });
      this.setLive("ready", {
        installedVersion: version,
        targetVersion: version,
        progress: null,
        detail: this.withHold(repaired, this.learnHold(outcome)),
      });
    } catch (e) {
      this.fail(e);
    }
  }

  async playRun(): Promise<void> {
    this.setLive("running", this.patchLive({ status: null, diagnostic: null, detail: null }));
    try {
      const outcome = await this.api.launchAndWatch([]);
      const installed = this.state.live.installedVersion ?? "";
      if (outcome.detail === null || outcome.detail === "") {
        // The game's answer tells of no hold: the one last learnt stands while it lasts.
        const hold = this.hold;
        const lasts = hold !== null && Date.parse(hold.until) > Date.now();
        this.setLive(
          "ready",
          this.patchLive({ detail: this.readyLine(installed, lasts ? hold : null) }),
        );
      } else if (outcome.rolledBackTo !== null && outcome.rolledBackTo !== "") {
        const restored = outcome.rolledBackTo;
        // The core now holds back the release that failed, until a time the page has not learnt.
        this.hold = null;
        this.setLive(
          "ready",
          this.patchLive({
            installedVersion: restored,
            // The ready line shows the target first: it must name the restored build, not the
            // one that failed.
            targetVersion: restored,
            progress: null,
            status: this.t("status.rolledBack"),
            detail: this.t("launch.rolledBack", { failed: installed, restored }),
            diagnostic: null,
          }),
        );
      } else {
        this.setLive(
          "error",
          this.patchLive({
            progress: null,
            status: this.t("error.gameClosed"),
            detail: this.t("error.gameClosed.detail"),
            diagnostic: outcome.detail,
          }),
        );
      }
    } catch (e) {
      this.fail(e);
    }
  }

  private fail(reason: unknown): void {
    const message = errorText(reason);
    this.setLive("error", this.patchLive(errorFields(message, this.t, this.state.locale)), {
      pendingError: message,
    });
  }

  private sendPause(): void {
    this.api.pauseInstall().catch(() => {});
  }

  // ---- handlers of the screen ----

  /** The main "action" key; acts on the real phase. */
  onAction = (): void => {
    const phase = this.state.phase;
    if (phaseTable[phase].action === null || !this.acceptKeyPress("action")) return;
    if (phase === "offline") {
      this.restartStartup();
    } else if (phase === "ready") {
      void this.playRun();
    } else if (phase === "paused") {
      // The staged blobs of either run are resumed; a repair goes on without a check, which
      // could move it to another release.
      void (this.pausedRun === "repair" ? this.repairRun() : this.downloadRun());
    } else {
      this.cancelReturn = { phase, live: this.state.live };
      void this.downloadRun();
    }
  };

  /** The "pause" key: CANCEL in paused, PAUSE in downloading. */
  onPauseToggle = (): void => {
    const phase = this.state.phase;
    if ((phase === "paused" || phase === "downloading") && !this.acceptKeyPress("pause")) return;
    if (phase === "paused") {
      const remembered = this.cancelReturn;
      if (remembered !== null) {
        this.cancelReturn = null;
        this.setLive(remembered.phase, remembered.live);
      } else {
        this.restartStartup();
      }
    } else if (phase === "downloading") {
      if (this.download?.stage === "check") this.download.pausedBeforeInstall = true;
      this.sendPause();
    }
  };

  /** START REPAIR; refused while the screen is locked, as its key is then disabled. */
  onRepair = (): void => {
    if (this.view().locked) return;
    // CANCEL of the repair once paused comes back here; from checking it checks again instead,
    // as the start-up run may have answered meanwhile.
    const phase = this.state.phase;
    this.cancelReturn = phase === "checking" ? null : { phase, live: this.state.live };
    void this.repairRun();
  };

  onReport = (note: string): Promise<string> => this.api.collectReport(note);

  onOpenLogs = (): Promise<string> => this.api.openLogDir();

  onWiki = (): void => {
    this.api.openWiki(this.state.locale).catch(() => {});
  };

  onLocaleChange = (locale: Locale): void => {
    if (!isLocale(locale)) return;
    this.storage.write(localeStorageKey, locale);
    this.set({ locale });
  };

  /** The WHAT'S NEW tool was pressed: the newest release counts as seen. */
  onNotesSeen = (): void => {
    // The preview shows its sample notes, so their newest is the one seen there.
    const notes = this.state.notes === undefined ? sampleNotes : this.state.notes;
    const newest = notes?.[0]?.version;
    if (newest === undefined) return;
    this.storage.write(notesSeenStorageKey, newest);
    this.set({ seenVersion: newest });
  };
}

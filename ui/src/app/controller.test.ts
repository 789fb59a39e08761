import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeLibrary } from "../../test/fakeLibrary";
import { createApi } from "../api/commands";
import { formatShortTime } from "../i18n/format";
import type { CheckResult, InstallOutcome, LauncherStatus, ServerStatus } from "../api/types";
import { LauncherController, idleCheckMs, replacedKeyGraceMs, serverPollMs } from "./controller";
import { selectScreen } from "./screen";
import type { KeyValueStore } from "./storage";

const flush = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};

const status = (state: string, installedVersion: string | null): LauncherStatus => ({
  state,
  installedVersion,
  targetVersion: null,
  progress: null,
  detail: null,
});
const check = (
  state: string,
  installedVersion: string | null,
  targetVersion: string,
  downloadBytes = 52_400_000,
  fileCount = 3,
): CheckResult => ({
  state,
  installedVersion,
  targetVersion,
  downloadBytes,
  fileCount,
  detail: "",
  heldVersion: null,
  heldUntil: null,
});
const outcome = (
  version: string,
  doneBytes: number,
  totalBytes: number,
  cancelled = false,
): InstallOutcome => ({
  cancelled,
  version,
  doneBytes,
  totalBytes,
});
const online: ServerStatus = { reachable: true, maintenance: false, message: null };
const unreachable: ServerStatus = { reachable: false, maintenance: false, message: null };
const progress = (
  doneBytes: number,
  totalBytes: number,
  percent: number,
  current = "Data.pak",
  phase = "downloading",
) => ({
  doneBytes,
  totalBytes,
  percent,
  current,
  phase,
});

interface Harness {
  lib: FakeLibrary;
  c: LauncherController;
  store: Map<string, string>;
  warnings: [string, unknown][];
  screen: () => ReturnType<typeof selectScreen>;
}

let harnesses: Harness[] = [];

function setup(
  options: {
    search?: string;
    stored?: Record<string, string>;
    language?: string | null;
    storage?: KeyValueStore;
  } = {},
): Harness {
  const lib = new FakeLibrary();
  lib.auto.set("channel_label", () => "Alpha");
  lib.auto.set("install_paths", () => ({
    contentRoot: "/r/content",
    gameRoot: "/r/game",
    installRoot: "/r",
  }));
  lib.auto.set("launcher_version", () => "0.6.5");
  lib.auto.set("installed_build", () => ({ version: "1.0.0", buildNumber: 7, commit: "abc" }));
  const store = new Map(Object.entries(options.stored ?? {}));
  const storage: KeyValueStore = options.storage ?? {
    read: (k) => store.get(k) ?? null,
    write: (k, v) => void store.set(k, v),
  };
  const warnings: [string, unknown][] = [];
  const c = new LauncherController({
    api: createApi(lib),
    storage,
    browserLanguage: options.language === undefined ? "en-US" : options.language,
    search: options.search ?? "",
    warn: (m, e) => warnings.push([m, e]),
  });
  const h = { lib, c, store, warnings, screen: () => selectScreen(c.getState(), c.t) };
  harnesses.push(h);
  return h;
}

/** The newest call of a command, answered or not. */
const latest = (h: Harness, name: string) => h.lib.calls.filter((c) => c.name === name).at(-1)!;

/** A deliberate press comes this long after the key it lands on appeared. */
const aMomentLater = () => vi.advanceTimersByTime(replacedKeyGraceMs);

/** Mounts and answers the first status; the rest of the start-up stays pending. */
/** A repair started while checking, paused, then CANCEL with nothing remembered: a new run. */
async function rerunByCancelledRepair(h: Harness) {
  h.c.onRepair();
  h.lib.answer("repair_install", outcome("1.0.0", 5, 10, true));
  await flush();
  aMomentLater();
  h.c.onPauseToggle();
  await flush();
}

async function mountWithStatus(h: Harness, got: LauncherStatus) {
  h.c.mount();
  await flush();
  h.lib.answer("get_status", got);
  await flush();
}

/** Mounts and answers the start-up sequence up to the game check, leaving that pending. */
async function bootToCheck(
  h: Harness,
  got: LauncherStatus = status("ready", "1.0.0"),
  server = online,
) {
  await mountWithStatus(h, got);
  h.lib.answer("server_status", server);
  h.lib.answer("patch_notes", null);
  h.lib.answer("check_launcher_update", null);
  await flush();
}

async function boot(
  h: Harness,
  result: CheckResult = check("ready", "1.0.0", "1.0.0"),
  got?: LauncherStatus,
) {
  await bootToCheck(h, got);
  h.lib.answer("check_for_update", result);
  await flush();
  aMomentLater();
}

/**
 * The repair or download in flight has fetched `done` of `total` bytes and is paused there by a
 * deliberate PAUSE; the paused keys are a moment old.
 */
async function pauseAt(
  h: Harness,
  run: "repair_install" | "install_update",
  done: number,
  total = 8_000_000,
) {
  h.lib.emit("install-progress", progress(done, total, Math.round((100 * done) / total)));
  aMomentLater();
  h.c.onPauseToggle();
  h.lib.answer(run, outcome("1.1.0", done, total, true));
  await flush();
  aMomentLater();
}

/** Presses the key that starts a download and answers the run's own check, so that
 * install_update is the call in flight. */
async function startDownload(h: Harness, result: CheckResult) {
  h.c.onAction();
  await flush();
  h.lib.answer("check_for_update", result);
  await flush();
  aMomentLater();
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  for (const h of harnesses) h.c.unmount();
  harnesses = [];
  vi.useRealTimers();
});

describe("start-up", () => {
  it("sends the mount calls, then the sequence in its order, and shows the check's phase", async () => {
    const h = setup();
    h.c.mount();
    await flush();
    expect(h.lib.names()).toEqual([
      "channel_label",
      "install_paths",
      "launcher_version",
      "installed_build",
      "get_status",
    ]);
    expect(h.lib.listenCalls).toBe(1);
    expect(h.screen().view.status).toBe("CHECKING FOR UPDATES");

    h.lib.answer("get_status", status("ready", "1.2.0"));
    await flush();
    expect(h.lib.names().slice(5)).toEqual([
      "server_status",
      "patch_notes",
      "check_launcher_update",
    ]);
    h.lib.answer("check_launcher_update", null);
    await flush();
    expect(h.lib.names().slice(8)).toEqual(["check_for_update"]);

    h.lib.answer("check_for_update", check("updateReady", "1.2.0", "1.3.0", 4_200_000, 12));
    await flush();
    const screen = h.screen();
    expect(screen.state).toBe("updateReady");
    expect(screen.view.detail).toBe("1.3.0 · 12 files · 4.2 MB");
    expect(screen.view.versions).toBe("INSTALLED 1.2.0 · TARGET 1.3.0");
    // The real phase changed, so the installed build is asked again.
    expect(h.lib.count("installed_build")).toBe(2);
    expect(screen).toMatchObject({
      channel: "Alpha",
      installRoot: "/r",
      launcherVersion: "0.6.5",
      buildId: "1.0.0 · #7 · abc",
    });
  });

  it.each([
    ["ready", check("ready", "1.3.0", "1.3.0"), "Zorvane 1.3.0 is up to date."],
    [
      "install",
      check("install", null, "1.3.0", 565_000_000),
      "First run. Zorvane 1.3.0 is 565.0 MB.",
    ],
  ])("shows %s with its check detail", async (phase, result, detail) => {
    const h = setup();
    await boot(h, result, status(phase, null));
    expect(h.screen().state).toBe(phase);
    expect(h.screen().view.detail).toBe(detail);
  });

  it.each([
    ["en", "Zorvane 1.0.0 is ready. 1.1.0 did not start and is held back until {until}."],
    ["tr", "Zorvane 1.0.0 hazır. 1.1.0 açılamadığı için {until} tarihine kadar bekletiliyor."],
  ])("says in %s which release is held back and until when", async (locale, text) => {
    const h = setup({ stored: { "vask.launcher.locale": locale } });
    const until = "2026-12-18T07:30:00Z";
    await boot(h, { ...check("ready", "1.0.0", "1.0.0"), heldVersion: "1.1.0", heldUntil: until });
    expect(h.screen().state).toBe("ready");
    // The time itself is the locale's short form in the page's time zone (see its own test).
    expect(h.screen().view.detail).toBe(
      text.replace("{until}", formatShortTime(until, locale)),
    );
  });

  it("says files are missing when the status is install with a version, until the check answers", async () => {
    const h = setup();
    await mountWithStatus(h, status("install", "1.0.0"));
    expect(h.c.getState().live).toMatchObject({
      installedVersion: "1.0.0",
      detail: "Game files are missing or were moved. Reinstalling restores only what is gone.",
    });
  });

  it("keeps going after a failed status and shows its message in the toast", async () => {
    const h = setup();
    h.c.mount();
    await flush();
    h.lib.fail("get_status", "cannot resolve the install root");
    await flush();
    expect(h.screen().toast).toEqual({
      title: "ERROR · UPDATE FAILED",
      code: "cannot resolve the install root",
    });
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0"));
    await flush();
    expect(h.screen().state).toBe("updateReady");
    // Only a download, a repair or a rerun clears the pending error.
    expect(h.screen().toast?.code).toBe("cannot resolve the install root");
  });

  it.each([
    [
      "reachable",
      online,
      "ready",
      "Could not check for updates, but the game servers are up and this install is verified, so you can play. The launcher will check again next time.",
    ],
    [
      "unreachable",
      unreachable,
      "offline",
      "Cannot reach the release service. Zorvane needs a connection to play. Check your network and try again.",
    ],
    ["in maintenance", { reachable: true, maintenance: true, message: null }, "offline", null],
  ] as const)(
    "after a failed check on a ready install with the server %s shows %s",
    async (_, server, phase, detail) => {
      const h = setup();
      await bootToCheck(h, status("ready", "1.0.0"), server);
      h.lib.fail("check_for_update", "cannot reach the release service: timed out");
      await flush();
      expect(h.c.getState().phase).toBe(phase);
      if (detail !== null) expect(h.screen().view.detail).toBe(detail);
      expect(h.screen().toast).toEqual({
        title: "ERROR · NO CONNECTION",
        code: "cannot reach the release service: timed out",
      });
    },
  );

  it("waits for the run's own server answer before choosing between ready and offline", async () => {
    const h = setup();
    await mountWithStatus(h, status("ready", "1.0.0"));
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.fail("check_for_update", "boom");
    await flush();
    expect(h.c.getState().phase).toBe("checking");
    h.lib.fail("server_status", "no answer");
    await flush();
    expect(h.c.getState().phase).toBe("offline");
  });

  it("shows the error phase when the check fails and the install was not ready", async () => {
    const h = setup();
    await bootToCheck(h, status("install", null));
    h.lib.fail(
      "check_for_update",
      "manifest signature is not valid for this launcher's public key",
    );
    await flush();
    const screen = h.screen();
    expect(screen.state).toBe("error");
    expect(screen.view.plate).toEqual({
      tone: "err",
      title: "ERROR · SIGNATURE REJECTED",
      text: "The release did not carry a valid signature, so nothing was installed. Try again in a few minutes.",
      code: "manifest signature is not valid for this launcher's public key",
    });
    // The error phase shows the message on its plate, not in the toast.
    expect(screen.toast).toBeNull();
  });

  it("RETRY in offline clears the toast, checks again and ignores late answers of the earlier run", async () => {
    const h = setup();
    await mountWithStatus(h, status("ready", "1.0.0"));
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.answer("server_status", unreachable);
    h.lib.fail("check_for_update", "cannot reach the release service");
    await flush();
    expect(h.c.getState().phase).toBe("offline");
    const firstNotes = h.lib.pending("patch_notes");

    aMomentLater();
    h.c.onAction();
    expect(h.screen().state).toBe("checking");
    expect(h.screen().toast).toBeNull();
    await flush();
    const statusCalls = h.lib.count("get_status");
    expect(statusCalls).toBe(2);

    // The earlier run's notes answer arrives after the rerun: it changes nothing.
    firstNotes.resolve([{ version: "9.9.9", date: "2025-01-01", changes: ["old"] }]);
    await flush();
    expect(h.c.getState().notes).toBeNull();

    h.lib.answer("get_status", status("ready", "1.0.0"));
    await flush();
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0"));
    await flush();
    expect(h.c.getState().phase).toBe("updateReady");
  });

  it("a run superseded while it waits for its status stops when the answer comes", async () => {
    const h = setup();
    h.c.mount();
    await flush();
    const firstStatus = h.lib.pending("get_status");
    await rerunByCancelledRepair(h);
    expect(h.lib.count("get_status")).toBe(2);

    firstStatus.resolve(status("install", "9.9.9"));
    await flush();
    expect(h.c.getState().live.installedVersion ?? null).toBeNull();
    expect(h.lib.count("server_status")).toBe(0);

    h.lib.answer("get_status", status("ready", "1.0.0"));
    await flush();
    expect(h.c.getState().live.installedVersion).toBe("1.0.0");
    expect(h.lib.count("server_status")).toBe(1);
  });
  it("a superseded run's late failures of the server status and the notes change nothing", async () => {
    const h = setup();
    await mountWithStatus(h, status("ready", "1.0.0"));
    const oldServer = h.lib.pending("server_status");
    const oldNotes = h.lib.pending("patch_notes");
    await rerunByCancelledRepair(h);
    h.lib.answer("get_status", status("ready", "1.0.0"));
    await flush();
    const notes = [{ version: "1.0.0", date: "2025-08-05", changes: ["First"] }];
    latest(h, "server_status").resolve(online);
    latest(h, "patch_notes").resolve(notes);
    await flush();

    oldServer.reject("timed out");
    oldNotes.reject("timed out");
    await flush();
    expect(h.c.getState()).toMatchObject({ server: "online", notes });
  });
});

describe("launcher self-update", () => {
  it("shows the update with a busy PLAY, and goes on with the game check when the apply answers", async () => {
    const h = setup();
    await mountWithStatus(h, status("ready", "1.0.0"));
    h.lib.answer("check_launcher_update", "0.7.0");
    await flush();
    const screen = h.screen();
    expect(screen.state).toBe("installing");
    expect(screen.view.status).toBe("UPDATING LAUNCHER");
    expect(screen.view.detail).toBe("Updating the launcher to 0.7.0…");
    expect(screen.view.keys).toEqual([expect.objectContaining({ label: "PLAY", busy: true })]);
    h.c.onAction(); // the busy key does nothing
    expect(h.lib.count("launch_and_watch")).toBe(0);

    // The start-up's attempt, which gives up its download after 10 s.
    expect(h.lib.pending("apply_launcher_update").args).toEqual({ attempt: "startup" });
    // No restart happened (nothing newer after all): the screen must not stay on the update.
    h.lib.answer("apply_launcher_update", null);
    await flush();
    expect(h.c.getState().phase).toBe("checking");
    expect(h.c.getState().live.status ?? null).toBeNull();
    h.lib.answer("check_for_update", check("ready", "1.0.0", "1.0.0"));
    await flush();
    expect(h.screen().view.status).toBe("READY");
  });

  it("keeps the busy PLAY when the language changes during the update", async () => {
    const h = setup();
    await mountWithStatus(h, status("ready", "1.0.0"));
    h.lib.answer("check_launcher_update", "0.7.0");
    await flush();
    // A settings sheet opened before the update stays usable.
    h.c.onLocaleChange("tr");
    expect(h.screen().view.keys).toEqual([expect.objectContaining({ label: "OYNA", busy: true })]);
    // An error then takes the status's place: the update's busy key goes with it.
    h.lib.fail("apply_launcher_update", "boom");
    await flush();
    h.lib.emit("install-progress", progress(0, 0, 100, "verifying Zorvane.app", "installing"));
    expect(h.screen().view.keys).toEqual([]);
  });

  it("writes a warning when the apply fails and then checks the game as usual", async () => {
    const h = setup();
    await mountWithStatus(h, status("ready", "1.0.0"));
    h.lib.answer("check_launcher_update", "0.7.0");
    await flush();
    h.lib.fail("apply_launcher_update", "signature mismatch");
    await flush();
    expect(h.warnings).toEqual([["launcher self-update check failed:", "signature mismatch"]]);
    h.lib.answer("server_status", online);
    h.lib.fail("check_for_update", "timed out");
    await flush();
    // Back from the update: a failed check on a ready install with the servers up is ready.
    expect(h.screen().view.status).toBe("READY");
    expect(h.screen().view.ink).toBe("hull");
  });
});

describe("timers", () => {
  it("poll the server every minute in every phase and keep the message when a poll fails", async () => {
    const h = setup();
    await boot(h); // a moment after mount
    await vi.advanceTimersByTimeAsync(serverPollMs - replacedKeyGraceMs - 1);
    expect(h.lib.count("server_status")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    h.lib.answer("server_status", { reachable: true, maintenance: true, message: "Back at 18:00" });
    await flush();
    const screen = h.screen();
    expect(screen.state).toBe("maintenance");
    expect(screen.view.plate?.text).toBe("Back at 18:00");
    expect(screen.view.keys).toEqual([]);
    expect(h.c.getState().phase).toBe("ready");

    await vi.advanceTimersByTimeAsync(serverPollMs);
    h.lib.fail("server_status", "x");
    await flush();
    expect(h.c.getState()).toMatchObject({ server: "unknown", serverMessage: "Back at 18:00" });
    expect(h.screen().state).toBe("ready");
  });

  it("run the idle check every ten minutes only while ready", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    expect(h.lib.count("check_launcher_update")).toBe(1);
    expect(h.lib.count("check_for_update")).toBe(1);
  });

  it("idle check: a new release moves ready to its state and fetches the notes again", async () => {
    const h = setup();
    await boot(h);
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0", 2_000, 1));
    await flush();
    expect(h.screen().state).toBe("updateReady");
    expect(h.screen().view.detail).toBe("1.1.0 · 1 files · 2 KB");
    h.lib.answer("patch_notes", [{ version: "1.1.0", date: "2025-08-05", changes: ["new"] }]);
    await flush();
    expect(h.screen().notes).toEqual([{ version: "1.1.0", date: "05 Aug", changes: ["new"] }]);
    expect(h.screen().unread).toBe(true);
  });

  it("idle check: skips the launcher check while minimised, and a ready answer changes nothing", async () => {
    const h = setup();
    await boot(h);
    const before = h.c.getState();
    h.lib.minimized = () => Promise.resolve(true);
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    expect(h.lib.count("check_launcher_update")).toBe(1);
    h.lib.answer("check_for_update", check("ready", "1.0.0", "1.0.0"));
    await flush();
    expect(h.c.getState().live).toBe(before.live);
    expect(h.lib.count("patch_notes")).toBe(1);
  });

  it("idle check: a failure, including the minimised question, only writes a warning", async () => {
    const h = setup();
    await boot(h);
    h.lib.minimized = () => Promise.reject("no window");
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    expect(h.warnings).toEqual([["idle update check failed:", "no window"]]);
    h.lib.minimized = () => Promise.resolve(false);
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.fail("check_for_update", "timed out");
    await flush();
    expect(h.warnings[1]).toEqual(["idle update check failed:", "timed out"]);
    expect(h.c.getState().phase).toBe("ready");
  });

  it("idle check: the launcher's download keeps the screen and PLAY; only its install takes them", async () => {
    const h = setup();
    await boot(h);
    const before = h.screen();
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    h.lib.answer("check_launcher_update", "0.7.0");
    await flush();
    expect(h.lib.count("apply_launcher_update")).toBe(1);
    expect(h.lib.pending("apply_launcher_update").args).toEqual({ attempt: "idle" });
    expect(h.screen().state).toBe("ready");
    expect(h.screen().view).toEqual(before.view);
    expect(h.screen().view.keys).toEqual([expect.objectContaining({ label: "PLAY", busy: false })]);
    h.c.onAction();
    expect(h.lib.count("launch_and_watch")).toBe(1);
    h.lib.answer("launch_and_watch", { pid: 7, watched: false, rolledBackTo: null, detail: null });
    await flush();

    // The archive is whole and no game runs: the core installs it and says so first.
    h.lib.emit("launcher-installing", { version: "0.7.0" });
    const installing = h.screen();
    expect(installing.state).toBe("installing");
    expect(installing.view.status).toBe("UPDATING LAUNCHER");
    expect(installing.view.detail).toBe("Updating the launcher to 0.7.0…");
    expect(installing.view.keys).toEqual([expect.objectContaining({ label: "PLAY", busy: true })]);

    // The install failed: ready as it was, and the word of a later apply is not listened to.
    h.lib.fail("apply_launcher_update", "the new launcher did not start");
    await flush();
    expect(h.screen().state).toBe("ready");
    h.lib.emit("launcher-installing", { version: "0.7.0" });
    expect(h.screen().state).toBe("ready");
  });

  it.each([
    ["its check fails", "", (h: Harness) => h.lib.fail("check_launcher_update", "dns failure")],
    [
      "its apply fails",
      "0.7.0",
      (h: Harness) => h.lib.fail("apply_launcher_update", "dns failure"),
    ],
    ["its apply answers without a restart", "0.7.0", null],
  ] as const)(
    "idle check: when the launcher's own update %s, it is back to ready and still offers the game release",
    async (_, offered, settle) => {
      const h = setup();
      await boot(h);
      const before = h.c.getState().live;
      await vi.advanceTimersByTimeAsync(idleCheckMs);
      if (offered === "") {
        settle!(h);
      } else {
        h.lib.answer("check_launcher_update", offered);
        await flush();
        h.lib.emit("launcher-installing", { version: offered });
        expect(h.screen().view.status).toBe("UPDATING LAUNCHER");
        if (settle === null) h.lib.answer("apply_launcher_update", null);
        else settle(h);
      }
      await flush();
      // Ready as it was, before the game check answers.
      expect(h.c.getState().phase).toBe("ready");
      expect(h.c.getState().live).toEqual(before);
      expect(h.warnings).toEqual(
        settle === null ? [] : [["idle update check failed:", "dns failure"]],
      );
      expect(h.lib.count("check_for_update")).toBe(2);
      h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0", 2_000, 1));
      await flush();
      expect(h.screen().state).toBe("updateReady");
      expect(h.screen().view.detail).toBe("1.1.0 · 1 files · 2 KB");
      expect(h.lib.count("patch_notes")).toBe(2);
    },
  );

  it("stop on unmount, and the progress listener is removed", async () => {
    const h = setup();
    await boot(h);
    h.c.unmount();
    await vi.advanceTimersByTimeAsync(idleCheckMs * 2);
    expect(h.lib.count("server_status")).toBe(1);
    expect(h.lib.unlistenCalls).toBe(1);
  });

  it("an unmount before the listener registration completed removes it once it completes", async () => {
    const h = setup();
    h.lib.holdListen = true;
    h.c.mount();
    h.c.unmount();
    h.lib.releaseListens();
    await flush();
    expect(h.lib.unlistenCalls).toBe(1);
    h.lib.emit("install-progress", progress(1, 2, 50));
    expect(h.c.getState().phase).toBe("checking");
  });
});

describe("download run", () => {
  it("starts at 0%, follows the progress events and ends up to date", async () => {
    const h = setup();
    await boot(h, check("install", null, "1.3.0", 2_000_000), status("install", null));
    h.c.onAction();
    let screen = h.screen();
    expect(screen.state).toBe("downloading");
    expect(screen.view.detail).toBe("Starting…");
    expect(screen.view.bar?.pct).toBe("0%");
    expect(screen.view.locked).toBe(true);
    await flush();
    h.lib.answer("check_for_update", check("install", null, "1.3.0"));
    await flush();
    expect(h.lib.names().at(-1)).toBe("install_update");

    h.lib.emit("install-progress", progress(1_000_000, 2_000_000, 50));
    screen = h.screen();
    expect(screen.view.detail).toBe("1.0 MB of 2.0 MB · Data.pak");
    expect(screen.view.bar?.pct).toBe("50%");
    h.lib.emit(
      "install-progress",
      progress(2_000_000, 2_000_000, 100, "applying the update", "installing"),
    );
    expect(h.screen().state).toBe("installing");
    expect(h.screen().view.detail).toBe(
      "Applying the update. Do not power off: this step is atomic and will finish or undo itself.",
    );
    expect(h.screen().view.keys).toEqual([]);

    h.lib.answer("install_update", outcome("1.3.0", 2_000_000, 2_000_000));
    await flush();
    screen = h.screen();
    expect(screen.state).toBe("ready");
    expect(screen.view.detail).toBe("Zorvane 1.3.0 is up to date.");
    expect(screen.view.versions).toBe("INSTALLED 1.3.0");
    expect(screen.view.bar).toBeNull();
  });

  it.each(["check_for_update", "install_update"])(
    "maps a failed %s to the error phase",
    async (failing) => {
      const h = setup();
      await boot(h, check("updateReady", "1.0.0", "1.1.0"));
      h.c.onAction();
      await flush();
      if (failing === "install_update") {
        h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0"));
        await flush();
      }
      h.lib.fail(failing, "not enough disk space: 900 MB required, 12 MB free");
      await flush();
      const state = h.c.getState();
      expect(state.phase).toBe("error");
      expect(state.pendingError).toBe("not enough disk space: 900 MB required, 12 MB free");
      expect(state.live).toMatchObject({
        status: "ERROR · DISK FULL",
        progress: null,
        diagnostic: "not enough disk space: 900 MB required, 12 MB free",
      });
      // RETRY starts the download again and clears the error.
      aMomentLater();
      h.c.onAction();
      expect(h.c.getState()).toMatchObject({ phase: "downloading", pendingError: null });
    },
  );

  it("pause, resume, pause and cancel return to the phase the first download started from", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    const before = h.c.getState().live;
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    h.lib.emit("install-progress", progress(300_000, 1_000_000, 30));
    aMomentLater();
    h.c.onPauseToggle();
    expect(h.lib.names().at(-1)).toBe("pause_install");
    expect(h.c.getState().phase).toBe("downloading");
    h.lib.answer("install_update", outcome("1.1.0", 300_000, 1_000_000, true));
    await flush();
    let screen = h.screen();
    expect(screen.state).toBe("paused");
    expect(screen.view.detail).toBe("Paused at 300 KB of 1.0 MB. Resuming continues from here.");
    expect(screen.view.bar).toEqual({ value: 0.3, pct: "30%", ink: "text" });
    expect(screen.view.keys.map((k) => k.label)).toEqual(["CANCEL", "RESUME"]);

    aMomentLater();
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0")); // RESUME
    aMomentLater();
    h.c.onPauseToggle();
    h.lib.answer("install_update", outcome("1.1.0", 500_000, 1_000_000, true));
    await flush();
    aMomentLater();
    h.c.onPauseToggle(); // CANCEL
    screen = h.screen();
    expect(screen.state).toBe("updateReady");
    expect(h.c.getState().live).toEqual(before);
    expect(screen.view.detail).toBe("1.1.0 · 3 files · 52.4 MB");
  });

  it("CANCEL with nothing remembered checks again from the start", async () => {
    const h = setup({ search: "?state=paused" });
    h.c.mount();
    aMomentLater(); // the preview's keys appear with the page
    h.c.onPauseToggle();
    expect(h.c.getState().phase).toBe("checking");
    await flush();
    expect(h.lib.names()).toEqual(["get_status"]);
  });

  it("does not lose a PAUSE pressed while the run is still checking", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    h.c.onAction();
    await flush();
    aMomentLater();
    h.c.onPauseToggle(); // install_update, which clears the core's pause flag, has not started
    expect(h.lib.count("pause_install")).toBe(1);
    h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0"));
    await flush();
    h.lib.emit("install-progress", progress(0, 1_000_000, 0));
    expect(h.lib.count("pause_install")).toBe(2);
    h.lib.emit("install-progress", progress(10_000, 1_000_000, 1));
    expect(h.lib.count("pause_install")).toBe(2);
  });

  it("does not repeat a PAUSE pressed once the install runs", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    h.lib.emit("install-progress", progress(0, 1_000_000, 0));
    aMomentLater();
    h.c.onPauseToggle();
    h.lib.emit("install-progress", progress(10_000, 1_000_000, 1));
    expect(h.lib.count("pause_install")).toBe(1);
  });

  it("ignores a failed pause request", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    h.c.onAction();
    await flush();
    aMomentLater();
    h.c.onPauseToggle();
    h.lib.fail("pause_install", "x");
    await flush();
    expect(h.c.getState().phase).toBe("downloading");
  });
});

describe("a main key that has just appeared", () => {
  it.each([
    ["INSTALL", "install", check("install", null, "1.1.0")],
    ["UPDATE", "updateReady", check("updateReady", "1.0.0", "1.1.0")],
    ["RETRY", "error", null],
  ] as const)(
    "PAUSE in the place of %s ignores presses for its first 500 ms, and progress events do not renew them",
    async (_key, phase, result) => {
      const h = setup();
      if (result === null) {
        await bootToCheck(h, status("install", null));
        h.lib.fail("check_for_update", "cannot reach the release service (timed out)");
        await flush();
        aMomentLater();
      } else {
        await boot(h, result, status(phase === "install" ? "install" : "ready", "1.0.0"));
      }
      expect(h.c.getState().phase).toBe(phase);
      h.c.onAction();
      h.c.onPauseToggle(); // the second click of a double click
      await flush();
      h.lib.answer("check_for_update", check("updateReady", "1.0.0", "1.1.0"));
      await flush();
      h.lib.emit("install-progress", progress(0, 1_000_000, 0));
      vi.advanceTimersByTime(replacedKeyGraceMs - 1);
      h.lib.emit("install-progress", progress(10_000, 1_000_000, 1));
      h.c.onPauseToggle();
      expect(h.lib.count("pause_install")).toBe(0);
      expect(h.c.getState().phase).toBe("downloading");
      vi.advanceTimersByTime(1);
      h.c.onPauseToggle(); // a deliberate PAUSE
      expect(h.lib.count("pause_install")).toBe(1);
    },
  );

  it("RESUME and CANCEL that appear on a pause wait as well", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    h.c.onPauseToggle();
    h.lib.answer("install_update", outcome("1.1.0", 300_000, 1_000_000, true));
    await flush();
    expect(h.screen().view.keys.map((k) => k.label)).toEqual(["CANCEL", "RESUME"]);
    h.c.onAction(); // lands on RESUME, which has just replaced PAUSE
    h.c.onPauseToggle(); // and on CANCEL, new beside it
    expect(h.c.getState().phase).toBe("paused");
    aMomentLater();
    h.c.onPauseToggle();
    expect(h.c.getState().phase).toBe("updateReady");
  });

  it("PLAY that takes PAUSE's place when the download ends ignores the click aimed at PAUSE", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    h.lib.answer("install_update", outcome("1.1.0", 10, 10));
    await flush();
    expect(h.screen().view.keys.map((k) => k.label)).toEqual(["PLAY"]);
    h.c.onAction();
    expect(h.lib.count("launch_and_watch")).toBe(0);
    aMomentLater();
    h.c.onAction();
    expect(h.lib.count("launch_and_watch")).toBe(1);
  });

  it("a key the check brings ignores presses for its first 500 ms too; one drawn again does not", async () => {
    const h = setup();
    await mountWithStatus(h, status("install", null));
    h.lib.answer("check_launcher_update", null);
    await flush();
    h.lib.answer("check_for_update", check("install", null, "1.1.0"));
    await flush();
    h.c.onAction();
    expect(h.lib.count("check_for_update")).toBe(1);
    // Answers that change the page but leave the key as it was bring no new key.
    vi.advanceTimersByTime(replacedKeyGraceMs - 1);
    h.lib.answer("server_status", online);
    h.lib.answer("patch_notes", [{ version: "1.1.0", date: "2025-08-05", changes: ["new"] }]);
    await flush();
    expect(h.screen().servers).toBe("online");
    vi.advanceTimersByTime(1);
    h.c.onAction();
    expect(h.lib.count("check_for_update")).toBe(2);
  });
});

describe("repair run", () => {
  it.each([
    [4_000_000, "Repaired: 4.0 MB replaced. Zorvane 1.0.0 is intact."],
    [0, "Nothing was wrong. Zorvane 1.0.0 is intact."],
  ])("with %d bytes replaced ends ready", async (total, detail) => {
    const h = setup();
    await boot(h);
    h.c.onRepair();
    expect(h.screen().view.detail).toBe("Checking every file against the signed list…");
    expect(h.screen().view.locked).toBe(true);
    h.lib.answer("repair_install", outcome("1.0.0", total, total));
    await flush();
    expect(h.screen().state).toBe("ready");
    expect(h.screen().view.detail).toBe(detail);
  });

  it.each([
    ["an installed release", check("updateReady", "1.1.0", "1.2.0"), "INSTALLED 1.1.0 · TARGET 1.1.0"],
    ["nothing installed", check("install", null, "1.1.0"), "TARGET 1.1.0"],
  ])(
    "names the release it repairs for %s, and CANCEL brings the check's target back",
    async (_, result, repairing) => {
      const h = setup();
      await boot(h, result, status(result.state, null));
      const offered = h.screen().view.versions;
      h.c.onRepair();
      expect(h.screen().view.versions).toBe(repairing);
      await pauseAt(h, "repair_install", 7_700_000, 25_200_000);
      expect(h.screen().view).toMatchObject({
        detail: "Paused at 7.7 MB of 25.2 MB. Resuming continues from here.",
        versions: repairing,
      });
      h.c.onPauseToggle(); // CANCEL
      expect(h.screen().view.versions).toBe(offered);
    },
  );

  it("moves to installing on the early verifying event and back to ready on the answer", async () => {
    const h = setup();
    await boot(h);
    h.c.onRepair();
    h.lib.emit("install-progress", progress(0, 0, 100, "verifying Zorvane.app", "installing"));
    expect(h.screen().state).toBe("installing");
    expect(h.screen().view.locked).toBe(true);
  });

  it("a paused repair resumes as a repair, without a check, and CANCEL returns to where it started", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    const offer = h.c.getState().live;

    h.c.onRepair();
    await pauseAt(h, "repair_install", 2_000_000);
    expect(h.screen().state).toBe("paused");
    expect(h.screen().view.detail).toBe(
      "Paused at 2.0 MB of 8.0 MB. Resuming continues from here.",
    );
    h.c.onAction(); // RESUME
    expect(h.screen().state).toBe("repairing");
    expect([h.lib.count("repair_install"), h.lib.count("check_for_update")]).toEqual([2, 1]);
    await pauseAt(h, "repair_install", 4_000_000);
    h.c.onPauseToggle(); // CANCEL
    expect(h.c.getState().phase).toBe("updateReady");
    expect(h.c.getState().live).toBe(offer);

    // A download that pauses is resumed as a download, with its check.
    aMomentLater();
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    await pauseAt(h, "install_update", 1_000_000);
    h.c.onAction(); // RESUME
    expect(h.screen().state).toBe("downloading");
    expect([h.lib.count("repair_install"), h.lib.count("check_for_update")]).toEqual([2, 3]);
  });

  it("a resumed repair that completes shows the repair's outcome", async () => {
    const h = setup();
    await boot(h);
    h.c.onRepair();
    await pauseAt(h, "repair_install", 1_000_000, 6_000_000);
    h.c.onAction(); // RESUME
    h.lib.answer("repair_install", outcome("1.0.0", 6_000_000, 6_000_000));
    await flush();
    expect(h.screen().view.detail).toBe("Repaired: 6.0 MB replaced. Zorvane 1.0.0 is intact.");
    expect(h.lib.count("install_update")).toBe(0);
  });

  it("CANCEL of a repair paused after starting from checking checks again", async () => {
    const h = setup();
    await bootToCheck(h);
    h.c.onRepair();
    await pauseAt(h, "repair_install", 1_000_000);
    h.c.onPauseToggle(); // CANCEL
    expect(h.c.getState().phase).toBe("checking");
    expect(h.lib.count("get_status")).toBe(2);
  });

  it("does not start while the screen is locked", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    h.c.onRepair();
    expect(h.lib.count("repair_install")).toBe(0);
    expect(h.c.getState().phase).toBe("downloading");
  });

  it("maps a failure to the error phase", async () => {
    const h = setup();
    await boot(h);
    h.c.onRepair();
    h.lib.fail(
      "repair_install",
      "hash mismatch for Data.pak: manifest says aa, downloaded bytes are bb",
    );
    await flush();
    expect(h.screen().view.plate?.title).toBe("ERROR · CORRUPT DOWNLOAD");
  });
});

describe("play run", () => {
  it("goes back to ready at once when no first-start watch was needed", async () => {
    const h = setup();
    await boot(h);
    h.c.onAction();
    expect(h.screen().state).toBe("running");
    expect(h.lib.pending("launch_and_watch").args).toEqual({ args: [] });
    h.lib.answer("launch_and_watch", { pid: 42, watched: false, rolledBackTo: null, detail: null });
    await flush();
    expect(h.screen().state).toBe("ready");
    expect(h.screen().view.detail).toBe("Zorvane 1.0.0 is up to date.");
  });

  it("after a rollback shows ROLLED BACK in caution with the restored version only, and PLAY clears it", async () => {
    const h = setup();
    await boot(h, check("updateReady", "1.0.0", "1.1.0"));
    await startDownload(h, check("updateReady", "1.0.0", "1.1.0"));
    h.lib.answer("install_update", outcome("1.1.0", 10, 10));
    await flush();
    aMomentLater();
    h.c.onAction(); // PLAY
    h.lib.answer("launch_and_watch", {
      pid: 42,
      watched: true,
      rolledBackTo: "1.0.0",
      detail: "Zorvane 1.1.0 exited",
    });
    await flush();
    let screen = h.screen();
    expect(screen.state).toBe("ready");
    expect(screen.view).toMatchObject({
      status: "ROLLED BACK",
      ink: "caution",
      detail: "Zorvane 1.1.0 did not start, so 1.0.0 was restored. Press PLAY to try again.",
      versions: "INSTALLED 1.0.0",
    });
    aMomentLater(); // PLAY left the screen while running and is back
    h.c.onAction();
    h.lib.answer("launch_and_watch", { pid: 43, watched: false, rolledBackTo: null, detail: "" });
    await flush();
    screen = h.screen();
    expect(screen.view.ink).toBe("hull");
    expect(screen.view.status).toBe("READY");
  });

  it("shows GAME CLOSED with the core's detail when the game closed without a rollback", async () => {
    const h = setup();
    await boot(h);
    h.c.onAction();
    h.lib.answer("launch_and_watch", {
      pid: 42,
      watched: true,
      rolledBackTo: null,
      detail: "exited with status 3",
    });
    await flush();
    const state = h.c.getState();
    expect(state.phase).toBe("error");
    expect(state.pendingError).toBeNull();
    expect(h.screen().view.plate).toEqual({
      tone: "err",
      title: "ERROR · GAME CLOSED",
      text: "The game closed right after it started. REPAIR checks every file again.",
      code: "exited with status 3",
    });
  });

  it("maps a failure to the error phase", async () => {
    const h = setup();
    await boot(h);
    h.c.onAction();
    h.lib.fail("launch_and_watch", "game executable not found. Looked in /r/game");
    await flush();
    expect(h.screen().view.plate?.title).toBe("ERROR · GAME MISSING");
  });
});

describe("the hold", () => {
  const until = "2026-12-18T07:30:00Z";
  const hold = { heldVersion: "1.1.0", heldUntil: until };
  const noHold = { heldVersion: null, heldUntil: null };
  const held = {
    en: (time: string) => `1.1.0 did not start and is held back until ${time}.`,
    tr: (time: string) => `1.1.0 açılamadığı için ${time} tarihine kadar bekletiliyor.`,
  };
  type Locale = keyof typeof held;
  const localeOf = (h: Harness) => h.c.getState().locale as Locale;
  /** The held sentence as the page's locale and time zone give it. */
  const heldLine = (h: Harness) => held[localeOf(h)](formatShortTime(until, localeOf(h)));

  /** Booted to ready on 1.0.0 in `locale`, the check telling of no hold. */
  async function readyIn(locale: Locale, result = check("ready", "1.0.0", "1.0.0")) {
    const h = setup({ stored: { "vask.launcher.locale": locale } });
    await boot(h, result);
    return h;
  }

  // Each screen that shows an answer's detail, reached with and without a hold in force, with
  // what it says without one, and what it says before the held sentence under one.
  type Told = typeof hold | typeof noHold;
  type Reach = (h: Harness, told: Told) => Promise<void>;
  const screens: [string, Reach, Record<Locale, [string, string]>][] = [
    [
      "update available after a check",
      async (h, told) => {
        h.lib.answer("check_for_update", {
          ...check("updateReady", "1.0.0", "1.0.0", 4_200_000, 2),
          ...told,
        });
        await flush();
      },
      {
        en: ["1.0.0 · 2 files · 4.2 MB", "1.0.0 · 2 files · 4.2 MB"],
        tr: ["1.0.0 · 2 dosya · 4.2 MB", "1.0.0 · 2 dosya · 4.2 MB"],
      },
    ],
    [
      "ready after an install",
      async (h, told) => {
        h.lib.answer("check_for_update", { ...check("updateReady", "1.0.0", "1.0.0"), ...told });
        await flush();
        aMomentLater();
        await startDownload(h, check("updateReady", "1.0.0", "1.0.0"));
        h.lib.answer("install_update", { ...outcome("1.0.0", 10, 10), ...told });
        await flush();
      },
      {
        en: ["Zorvane 1.0.0 is up to date.", "Zorvane 1.0.0 is ready."],
        tr: ["Zorvane 1.0.0 güncel.", "Zorvane 1.0.0 hazır."],
      },
    ],
    [
      "ready after a repair",
      async (h, told) => {
        h.lib.answer("check_for_update", check("ready", "1.0.0", "1.0.0"));
        await flush();
        h.c.onRepair();
        h.lib.answer("repair_install", { ...outcome("1.0.0", 4_000_000, 4_000_000), ...told });
        await flush();
      },
      {
        en: [
          "Repaired: 4.0 MB replaced. Zorvane 1.0.0 is intact.",
          "Repaired: 4.0 MB replaced. Zorvane 1.0.0 is intact.",
        ],
        tr: [
          "Onarıldı: 4.0 MB yenilendi. Zorvane 1.0.0 artık sorunsuz.",
          "Onarıldı: 4.0 MB yenilendi. Zorvane 1.0.0 artık sorunsuz.",
        ],
      },
    ],
    [
      "ready after a clean repair",
      async (h, told) => {
        h.lib.answer("check_for_update", check("ready", "1.0.0", "1.0.0"));
        await flush();
        h.c.onRepair();
        h.lib.answer("repair_install", { ...outcome("1.0.0", 0, 0), ...told });
        await flush();
      },
      {
        en: [
          "Nothing was wrong. Zorvane 1.0.0 is intact.",
          "Nothing was wrong. Zorvane 1.0.0 is intact.",
        ],
        tr: [
          "Hiçbir sorun bulunmadı. Zorvane 1.0.0 sorunsuz.",
          "Hiçbir sorun bulunmadı. Zorvane 1.0.0 sorunsuz.",
        ],
      },
    ],
  ];

  describe.each(["en", "tr"] as const)("in %s", (locale) => {
    it.each(screens)(
      "%s names the held release only while a hold is in force",
      async (_, reach, texts) => {
        const [plain, beforeHeld] = texts[locale];
        for (const [told, expected] of [
          [noHold, () => plain],
          [hold, (h: Harness) => `${beforeHeld} ${heldLine(h)}`],
        ] as const) {
          const h = setup({ stored: { "vask.launcher.locale": locale } });
          await bootToCheck(h);
          await reach(h, told);
          expect(h.screen().view.detail).toBe(expected(h));
        }
      },
    );

    it("a refused repair says so on the plate, with the held release and its end in local time", async () => {
      const h = await readyIn(locale);
      h.c.onRepair();
      const refusal =
        "Zorvane 1.0.0 cannot be repaired: its manifest cannot be read (installed-manifest.json " +
        "cannot be read (No such file or directory (os error 2))). Zorvane 1.1.0 did not start " +
        `and is held back until ${until}.`;
      h.lib.fail("repair_install", refusal);
      await flush();
      const time = formatShortTime(until, locale);
      expect(h.screen().view.plate).toEqual(
        locale === "en"
          ? {
              tone: "err",
              title: "ERROR · REPAIR REFUSED",
              text:
                "The repair was refused: the list of files of Zorvane 1.0.0 cannot be read. " +
                heldLine(h),
              code: refusal,
            }
          : {
              tone: "err",
              title: "HATA · ONARIM REDDEDİLDİ",
              text:
                "Onarım reddedildi: Zorvane 1.0.0 sürümünün dosya listesi okunamıyor. " +
                heldLine(h),
              code: refusal,
            },
      );
      expect(h.screen().view.plate?.text).toContain(time);
    });
  });

  it("after a game run names the hold last learnt while its end is ahead, and no longer once it has passed", async () => {
    vi.setSystemTime(new Date("2026-12-17T12:00:00Z"));
    const h = await readyIn("en", { ...check("ready", "1.0.0", "1.0.0"), ...hold });
    const play = async () => {
      aMomentLater();
      h.c.onAction();
      const answer = { pid: 42, watched: false, rolledBackTo: null, detail: null };
      h.lib.answer("launch_and_watch", answer);
      await flush();
      return h.screen().view.detail;
    };
    expect(await play()).toBe(`Zorvane 1.0.0 is ready. ${heldLine(h)}`);
    vi.setSystemTime(new Date("2026-12-18T07:30:01Z"));
    expect(await play()).toBe("Zorvane 1.0.0 is up to date.");
  });

  it("after a rollback the rolled-back line stands, and the hold learnt before it is not named again", async () => {
    vi.setSystemTime(new Date("2026-12-17T12:00:00Z"));
    const h = await readyIn("en", { ...check("ready", "1.0.0", "1.0.0"), ...hold });
    const play = async (rolledBackTo: string | null, detail: string | null) => {
      aMomentLater();
      h.c.onAction();
      h.lib.answer("launch_and_watch", { pid: 42, watched: true, rolledBackTo, detail });
      await flush();
      return h.screen().view.detail;
    };
    expect(await play("0.9.0", "Zorvane 1.0.0 exited")).toBe(
      "Zorvane 1.0.0 did not start, so 0.9.0 was restored. Press PLAY to try again.",
    );
    // The core holds back the release that failed now, until a time the page was not told.
    expect(await play(null, null)).toBe("Zorvane 0.9.0 is up to date.");
  });

  it.each([
    [
      "en",
      "Zorvane 1.0.0 is ready, but some of its files could not be restored because the release " +
        "service no longer serves them, such as content/Data.pak.",
    ],
    [
      "tr",
      "Zorvane 1.0.0 hazır, ancak bazı dosyaları geri yüklenemedi, çünkü güncelleme sunucusu " +
        "artık onları sunmuyor; örneğin content/Data.pak.",
    ],
  ] as const)("in %s a ready answer with a file no longer served does not say up to date, and PLAY stays", async (locale, text) => {
    const h = await readyIn(locale, {
      ...check("ready", "1.0.0", "1.0.0"),
      ...hold,
      notServedFile: "content/Data.pak",
    });
    expect(h.screen().state).toBe("ready");
    expect(h.screen().view.detail).toBe(`${text} ${heldLine(h)}`);
    expect(h.screen().view.keys.map((k) => k.label)).toEqual([locale === "en" ? "PLAY" : "OYNA"]);
  });
});

describe("language", () => {
  it("starts in the stored language and stores a switch; built texts stay in their language", async () => {
    const h = setup({ stored: { "vask.launcher.locale": "en" }, language: "tr-TR" });
    await boot(h, check("ready", "1.2.3", "1.2.3"));
    expect(h.screen().view.status).toBe("READY");
    h.c.onLocaleChange("tr");
    expect(h.store.get("vask.launcher.locale")).toBe("tr");
    expect(h.screen().view.status).toBe("HAZIR");
    expect(h.screen().view.detail).toBe("Zorvane 1.2.3 is up to date.");
    // A text built after the switch, even by a run that began before it, is Turkish.
    h.c.onRepair();
    h.lib.answer("repair_install", outcome("1.2.3", 0, 0));
    await flush();
    expect(h.screen().view.detail).toBe("Hiçbir sorun bulunmadı. Zorvane 1.2.3 sorunsuz.");
  });

  it("starts in the browser's language and still switches when the storage throws", () => {
    const broken: KeyValueStore = {
      read: () => null,
      write: () => {},
    };
    const h = setup({ storage: broken, language: "tr-TR" });
    expect(h.c.getState().locale).toBe("tr");
    h.c.onLocaleChange("en");
    expect(h.c.getState().locale).toBe("en");
  });

  it("sends the current language with the wiki and ignores its failure", async () => {
    const h = setup();
    h.c.onLocaleChange("tr");
    h.c.onWiki();
    expect(h.lib.pending("open_wiki").args).toEqual({ lang: "tr" });
    h.lib.fail("open_wiki", "x");
    await flush();
  });
});

describe("preview", () => {
  it("sends nothing but registers the progress listener, which still moves the phase", async () => {
    const h = setup({ search: "?state=updateRequired" });
    h.c.mount();
    await flush();
    await vi.advanceTimersByTimeAsync(idleCheckMs);
    expect(h.lib.names()).toEqual([]);
    const screen = h.screen();
    expect(screen.review).toBe(true);
    expect(screen.view.plate?.code).toBe("BUILD 0.9.1 · REQUIRED 0.10.0");
    expect(screen).toMatchObject({
      channelTag: "ALPHA",
      channel: "Alpha",
      installRoot: "…\\AppData\\Local\\Zorvane",
      launcherVersion: "0.5.0",
      buildId: "0.9.1 · 2d440ac",
    });
    expect(screen.notes?.map((n) => n.date)).toEqual(["11 Aug", "26 Jul"]);
    h.lib.emit("install-progress", progress(1_000, 2_000, 50));
    expect(h.screen().state).toBe("downloading");
  });

  it("treats an unknown phase in the query as live use", () => {
    expect(setup({ search: "?state=bogus" }).c.getState().review).toBe(false);
    expect(setup({ search: "?state=" }).c.getState().review).toBe(false);
  });
});

describe("release notes badge", () => {
  it("shows while the newest release differs from the seen one and goes away once seen", async () => {
    const h = setup({ stored: { "vask.launcher.notesSeen": "1.1.0" } });
    await mountWithStatus(h, status("ready", "1.0.0"));
    h.lib.answer("patch_notes", [{ version: "1.0.9", date: "2025-07-01", changes: ["a"] }]);
    await flush();
    // Any difference counts, an older version too.
    expect(h.screen().unread).toBe(true);
    h.c.onNotesSeen();
    expect(h.screen().unread).toBe(false);
    expect(h.store.get("vask.launcher.notesSeen")).toBe("1.0.9");
  });
});

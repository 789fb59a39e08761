import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import { translatorFor } from "../i18n/translate";
import { phaseIds, type PhaseId } from "./phaseTable";
import { buildLauncherView, displayedPhase, type LauncherView, type LiveValues } from "./view";

const t = translatorFor("en");
const live = (
  phase: PhaseId,
  values: LiveValues = {},
  server?: "online" | "maintenance" | "unknown",
) => buildLauncherView(phase, values, t, false, server);
const preview = (phase: PhaseId, values: LiveValues = {}) =>
  buildLauncherView(phase, values, t, true, undefined);

// "PLAY*" is a busy key; ghost keys are CANCEL and PAUSE.
const keyNames = (view: LauncherView) => view.keys.map((k) => `${k.label}${k.busy ? "*" : ""}`);

describe("every phase with nothing known (live use)", () => {
  // phase, status, ink, detail key, keys, locked, plate tone
  type Row = [PhaseId, string, string, keyof typeof en | null, string, boolean, string | null];
  const rows: Row[] = [
    ["checking", "CHECKING FOR UPDATES", "accent", "phase.checking.detail", "PLAY*", false, null],
    ["install", "NOT INSTALLED", "accent", null, "INSTALL", false, null],
    ["downloading", "DOWNLOADING", "accent", null, "PAUSE", true, null],
    ["paused", "PAUSED", "muted", "phase.paused.detail", "CANCEL RESUME", true, null],
    ["verifying", "VERIFYING", "accent", "phase.verifying.detail", "", true, null],
    ["installing", "INSTALLING", "accent", "phase.installing.detail", "", true, null],
    ["ready", "READY", "hull", null, "PLAY", false, null],
    ["updateReady", "UPDATE AVAILABLE", "accent", null, "UPDATE", false, null],
    ["updateRequired", "UPDATE REQUIRED", "hostile", null, "UPDATE", false, "err"],
    ["running", "RUNNING", "hull", "phase.running.detail", "", false, null],
    ["repairing", "REPAIRING", "accent", "phase.repairing.detail", "", true, null],
    ["rollingBack", "ROLLING BACK", "muted", null, "", true, null],
    ["offline", "OFFLINE", "caution", "phase.offline.detail", "RETRY", false, null],
    ["maintenance", "MAINTENANCE", "caution", "phase.maintenance.detail", "", false, "warn"],
    ["error", "ERROR · DISK_FULL", "hostile", null, "RETRY", false, "err"],
  ];

  it("covers all 15 phases", () => {
    expect(rows.map((r) => r[0]).sort()).toEqual([...phaseIds].sort());
  });

  it.each(rows)("%s: %s", (phase, status, ink, detailKey, keys, locked, plate) => {
    const view = live(phase);
    expect(view.status).toBe(status);
    expect(view.ink).toBe(ink);
    expect(view.detail).toBe(detailKey === null ? "" : en[detailKey]);
    expect(keyNames(view).join(" ")).toBe(keys);
    expect(view.locked).toBe(locked);
    expect(view.plate?.tone ?? null).toBe(plate);
    expect(view.bar).toBeNull();
    expect(view.versions).toBe("");
    expect(view.server).toBe(phase === "maintenance" ? "maintenance" : "unknown");
  });
});

describe("keys", () => {
  it("draw action keys filled with their icons and the pause keys as ghosts", () => {
    expect(live("paused").keys).toEqual([
      { id: "pause", label: "CANCEL", icon: null, variant: "ghost", busy: false },
      { id: "action", label: "RESUME", icon: "glyph_download", variant: "fill", busy: false },
    ]);
    expect(live("ready").keys).toEqual([
      { id: "action", label: "PLAY", icon: "glyph_play", variant: "fill", busy: false },
    ]);
    expect(live("error").keys[0]).toMatchObject({ id: "action", label: "RETRY", icon: null });
  });

  it("show a busy PLAY while the launcher updates itself, whatever language its status is in", () => {
    const updating = {
      status: "UPDATING LAUNCHER",
      detail: "Updating the launcher to 0.7.0…",
      launcherUpdate: true,
    };
    expect(keyNames(live("installing", updating))).toEqual(["PLAY*"]);
    // Phase installing reached through progress events has no key, nor does a status that only
    // reads like the launcher's update.
    expect(keyNames(live("installing", { progress: 100 }))).toEqual([]);
    expect(keyNames(live("installing", { status: "UPDATING LAUNCHER" }))).toEqual([]);
    // The status was built in English; the screen has switched to Turkish since.
    const tr = translatorFor("tr");
    const turkish = buildLauncherView("installing", updating, tr, false, undefined);
    expect(turkish.keys.map((k) => k.label)).toEqual(["OYNA"]);
  });

  it("follow the language", () => {
    const view = buildLauncherView("paused", {}, translatorFor("tr"), false, undefined);
    expect(keyNames(view)).toEqual(["İPTAL", "DEVAM ET"]);
    expect(view.status).toBe("DURAKLATILDI");
  });
});

describe("live values", () => {
  it("take the place of the phase's own status and detail; an empty detail counts as set", () => {
    const view = live("running", { status: "X", detail: "" });
    expect(view.status).toBe("X");
    expect(view.detail).toBe("");
  });

  it("turn ready to the caution tone while a live status is set", () => {
    expect(live("ready", { status: "ROLLED BACK" }).ink).toBe("caution");
    expect(live("ready", { status: null }).ink).toBe("hull");
  });

  it.each([
    [
      "updateReady",
      { installedVersion: "1.2.0", targetVersion: "1.3.0" },
      "INSTALLED 1.2.0 · TARGET 1.3.0",
    ],
    ["updateReady", { installedVersion: null, targetVersion: "1.3.0" }, "TARGET 1.3.0"],
    ["paused", { installedVersion: "1.2.0" }, "INSTALLED 1.2.0"],
    ["install", { installedVersion: "1.2.0", targetVersion: "1.3.0" }, "TARGET 1.3.0"],
    ["install", { installedVersion: "1.2.0" }, ""],
    ["ready", { installedVersion: "1.2.0", targetVersion: "1.3.0" }, "INSTALLED 1.3.0"],
    ["ready", { installedVersion: "1.3.0", targetVersion: null }, "INSTALLED 1.3.0"],
    ["running", { installedVersion: "1.3.0" }, "INSTALLED 1.3.0"],
    ["ready", { installedVersion: null, targetVersion: null }, ""],
  ] as [PhaseId, LiveValues, string][])(
    "versions line of %s with %j: %j",
    (phase, values, versions) => {
      expect(live(phase, values).versions).toBe(versions);
    },
  );

  it("draw the bar from the progress, in the text colour while paused, and lock the tools", () => {
    expect(live("downloading", { progress: 0 }).bar).toEqual({
      value: 0,
      pct: "0%",
      ink: "accent",
    });
    expect(live("downloading", { progress: 72.5 }).bar).toEqual({
      value: 0.725,
      pct: "73%",
      ink: "accent",
    });
    expect(live("paused", { progress: 73 }).bar).toEqual({ value: 0.73, pct: "73%", ink: "text" });
    expect(live("ready", { progress: 140 }).bar?.value).toBe(1);
    // A bar locks even in a phase that is not locked by itself.
    expect(live("ready", { progress: 10 }).locked).toBe(true);
  });

  it("never show a bar while checking", () => {
    const view = live("checking", { progress: 50 });
    expect(view.bar).toBeNull();
    expect(view.locked).toBe(false);
  });
});

describe("plates", () => {
  it("carry the error's status, detail and raw message", () => {
    const view = live("error", {
      status: "ERROR · DISK FULL",
      detail: "Free some space.",
      diagnostic: "not enough disk space: 9 MB required",
    });
    expect(view.plate).toEqual({
      tone: "err",
      title: "ERROR · DISK FULL",
      text: "Free some space.",
      code: "not enough disk space: 9 MB required",
    });
  });

  it("name the installed and required builds when an update is required", () => {
    expect(
      live("updateRequired", { installedVersion: "0.9.1", targetVersion: "0.10.0" }).plate,
    ).toEqual({
      tone: "err",
      title: "UPDATE REQUIRED",
      text: "",
      code: "BUILD 0.9.1 · REQUIRED 0.10.0",
    });
  });

  it("show maintenance as a warn plate without a code line", () => {
    expect(live("maintenance", { detail: "Back at 18:00" }).plate).toEqual({
      tone: "warn",
      title: "MAINTENANCE",
      text: "Back at 18:00",
      code: "",
    });
  });
});

describe("displayed phase", () => {
  const readyLive: LiveValues = {
    installedVersion: "1.0.0",
    status: "ROLLED BACK",
    detail: "own detail",
    diagnostic: "x",
  };

  it.each([
    ["maintenance message", "Back at 18:00", "Back at 18:00"],
    ["empty message", "", ""],
    [
      "no message",
      null,
      "Servers are down for maintenance. Updating still works; you just cannot connect yet.",
    ],
  ])("turns ready into maintenance with the %s", (_, message, detail) => {
    const shown = displayedPhase("ready", readyLive, "maintenance", message);
    expect(shown.phase).toBe("maintenance");
    const view = buildLauncherView(shown.phase, shown.live, t, false, "maintenance");
    expect(view.plate).toEqual({ tone: "warn", title: "MAINTENANCE", text: detail, code: "" });
    expect(view.keys).toEqual([]);
    expect(view.server).toBe("maintenance");
  });

  it("covers offline too, and leaves every other phase and every other server state alone", () => {
    expect(displayedPhase("offline", {}, "maintenance", null).phase).toBe("maintenance");
    expect(displayedPhase("updateReady", readyLive, "maintenance", "m")).toEqual({
      phase: "updateReady",
      live: readyLive,
    });
    expect(displayedPhase("ready", readyLive, "online", null)).toEqual({
      phase: "ready",
      live: readyLive,
    });
  });

  it.each([
    ["online", "online"],
    ["unknown", "unknown"],
    [undefined, "unknown"],
    ["maintenance", "maintenance"],
  ] as const)("server state %s shows %s", (server, shown) => {
    expect(live("updateReady", {}, server).server).toBe(shown);
  });
});

describe("preview", () => {
  it("fills absent values with samples, but keeps values set to null", () => {
    const view = preview("downloading");
    expect(view.versions).toBe("INSTALLED 0.9.1 · TARGET 0.10.0");
    expect(view.detail).toBe("38.1 MB of 52.4 MB · 18.4 MB/s · 00:08 remaining");
    expect(view.bar?.pct).toBe("73%");
    const nulls = preview("downloading", { installedVersion: null, progress: null, detail: null });
    expect(nulls.versions).toBe("TARGET 0.10.0");
    expect(nulls.bar).toBeNull();
    // A null detail still falls back to the sample, as the phase has no text of its own.
    expect(nulls.detail).toBe("38.1 MB of 52.4 MB · 18.4 MB/s · 00:08 remaining");
  });

  it.each([
    ["install", "First run. Zorvane 0.10.0 needs 565 MB of disk space."],
    ["ready", "Zorvane 0.10.0 is up to date."],
    ["updateReady", "0.10.0 is available (52.4 MB). You can play on 0.9.1 in the meantime."],
    ["rollingBack", "Restoring 0.9.1. The previous build is kept precisely so this is possible."],
    ["error", "Not enough free space. 565 MB is needed and 210 MB is available."],
    // Phases with their own detail text show it, not a sample.
    [
      "offline",
      "Cannot reach the release service. Zorvane needs a connection to play. Check your network and try again.",
    ],
  ] as [PhaseId, string][])("shows the sample detail of %s", (phase, detail) => {
    expect(preview(phase).detail).toBe(detail);
  });

  it("shows the sample error plate, and sample percentages per phase", () => {
    expect(preview("error").plate).toEqual({
      tone: "err",
      title: "ERROR · DISK_FULL",
      text: "Not enough free space. 565 MB is needed and 210 MB is available.",
      code: "",
    });
    const pct = Object.fromEntries(phaseIds.map((p) => [p, preview(p).bar?.pct ?? null]));
    expect(pct).toMatchObject({
      downloading: "73%",
      paused: "73%",
      verifying: "91%",
      installing: "97%",
      repairing: "44%",
      rollingBack: "60%",
      ready: null,
      checking: null,
    });
  });
});

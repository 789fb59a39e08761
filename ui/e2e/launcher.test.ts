import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { translate } from "../src/i18n/translate.ts";
import {
  aMomentLater,
  deferred,
  fail,
  firstRunOffer,
  installedGame,
  nothingInstalled,
  openLauncherPage,
  pageServerAndBrowser,
  shotsFolder,
  timeout,
  type Handler,
} from "./harness.ts";

const env = pageServerAndBrowser();

// Kept beside the sheets' pictures for review.
const shots = shotsFolder("sheets");

/** Every command the page has sent so far has reached the backend. */
async function roundTrip(page: Page) {
  await page.evaluate(() => window.__ZORVANE__!.invoke("launcher_version", {}));
}

const backendWith = (overrides: Record<string, Handler> = {}) =>
  installedGame("1.0.0", [{ version: "1.0.0", date: "2025-08-05", changes: ["First release"] }], overrides);

describe("the launcher page", () => {
  it("starts up to ready, in the order of its start-up calls", async () => {
    const backend = backendWith();
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await page.getByText("Zorvane 1.0.0 is up to date.").waitFor(timeout);
      const readout = page.getByRole("status").filter({ hasText: "READY" });
      expect(await readout.textContent()).toContain("INSTALLED 1.0.0");
      await page.getByRole("button", { name: "PLAY" }).waitFor(timeout);
      await page.getByText("SERVERS ONLINE").waitFor(timeout);
      const commands = backend.calls.map((c) => c.name).filter((n) => !n.startsWith("shell:"));
      expect(commands.slice(0, 5)).toEqual([
        "channel_label",
        "install_paths",
        "launcher_version",
        "installed_build",
        "get_status",
      ]);
      expect(commands.indexOf("check_launcher_update")).toBeLessThan(
        commands.indexOf("check_for_update"),
      );
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("installs with progress events and ends up to date", async () => {
    const install = deferred<unknown>();
    const backend = backendWith({
      get_status: nothingInstalled,
      check_for_update: firstRunOffer,
      install_update: () => install.promise,
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    try {
      await page.getByText("First run. Zorvane 1.3.0 is 2.0 MB.").waitFor(timeout);
      await aMomentLater(page);
      await page.getByRole("button", { name: "INSTALL" }).click();
      await page.getByText("Starting…").waitFor(timeout);
      await backend.waitForCall("install_update");

      await backend.emit(page, "install-progress", {
        doneBytes: 1_000_000,
        totalBytes: 2_000_000,
        percent: 50,
        current: "Data.pak",
        phase: "downloading",
      });
      await page.getByText("1.0 MB of 2.0 MB · Data.pak").waitFor(timeout);
      expect(await page.getByRole("progressbar").getAttribute("aria-valuetext")).toBe("50%");
      expect(await page.getByRole("button", { name: "SETTINGS" }).isDisabled()).toBe(true);

      install.resolve({
        cancelled: false,
        version: "1.3.0",
        doneBytes: 2_000_000,
        totalBytes: 2_000_000,
      });
      await page.getByText("Zorvane 1.3.0 is up to date.").waitFor(timeout);
      await page.getByRole("button", { name: "PLAY" }).waitFor(timeout);
      expect(await page.getByRole("progressbar").count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("breaks a long path in the downloading detail inside the readout; the meter is named by the status", async () => {
    const backend = backendWith({
      get_status: nothingInstalled,
      check_for_update: firstRunOffer,
      install_update: () => new Promise(() => {}),
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    try {
      await page.getByRole("button", { name: "INSTALL" }).waitFor(timeout);
      await aMomentLater(page);
      await page.getByRole("button", { name: "INSTALL" }).click();
      await backend.waitForCall("install_update");
      const path = `Content/${"Maps_".repeat(26)}Last.pak.zst`;
      expect(path).toHaveLength(150);
      await backend.emit(page, "install-progress", {
        doneBytes: 1_000_000,
        totalBytes: 2_000_000,
        percent: 50,
        current: path,
        phase: "downloading",
      });
      const detail = page.getByText(`1.0 MB of 2.0 MB · ${path}`);
      await detail.waitFor(timeout);
      const box = (selector: string) => page.locator(selector).boundingBox();
      const text = (await detail.boundingBox())!;
      const readout = (await box('[data-name="readout-box"]'))!;
      const percent = (await box('[data-name="percent"] .vx-text'))!;
      expect(text.x + text.width).toBeLessThanOrEqual(readout.x + readout.width);
      expect(text.x + text.width).toBeLessThanOrEqual(percent.x);
      // Every line of the text, not only its box: nothing is drawn past the box's edge.
      expect(await detail.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
      const meter = page.getByRole("progressbar", { name: "DOWNLOADING" });
      expect(await meter.getAttribute("aria-valuenow")).toBe("50");
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "long-path.png") });
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("a double click on INSTALL installs once and does not pause", async () => {
    const install = deferred<unknown>();
    const backend = backendWith({
      get_status: nothingInstalled,
      check_for_update: firstRunOffer,
      install_update: () => install.promise,
      pause_install: null,
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    try {
      const installKey = page.getByRole("button", { name: "INSTALL" });
      await installKey.waitFor(timeout);
      await aMomentLater(page);
      const before = backend.calls.length;
      await installKey.dblclick();
      await backend.waitForCall("install_update");
      // The second click lands where PAUSE has just appeared; a pause sent then would stick once
      // the install starts, so give the first progress event the chance to send it.
      await backend.emit(page, "install-progress", {
        doneBytes: 0,
        totalBytes: 2_000_000,
        percent: 0,
        current: "Data.pak",
        phase: "downloading",
      });
      await page.getByText("0 B of 2.0 MB · Data.pak").waitFor(timeout);
      const commands = backend.calls.slice(before).map((c) => c.name);
      expect(commands.filter((n) => n === "check_for_update")).toHaveLength(1);
      expect(commands.filter((n) => n === "install_update")).toHaveLength(1);
      expect(commands.filter((n) => n === "pause_install")).toHaveLength(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("PAUSE works all through a download; the PLAY that takes its place ignores the click aimed at PAUSE", async () => {
    const install = deferred<unknown>();
    const backend = backendWith({
      check_for_update: {
        state: "updateReady",
        installedVersion: "1.0.0",
        targetVersion: "1.1.0",
        downloadBytes: 3_000_000,
        fileCount: 1,
        detail: "",
      },
      install_update: () => install.promise,
      pause_install: null,
      launch_and_watch: { pid: 7, watched: true, rolledBackTo: null, detail: "" },
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    try {
      await page.getByRole("button", { name: "UPDATE" }).waitFor(timeout);
      await aMomentLater(page);
      await page.getByRole("button", { name: "UPDATE" }).click();
      await backend.waitForCall("install_update");
      const pause = page.getByRole("button", { name: "PAUSE" });
      // Progress events draw PAUSE again and again; it is the same key, so its wait runs out.
      for (const percent of [10, 20, 33]) {
        await backend.emit(page, "install-progress", {
          doneBytes: percent * 30_000,
          totalBytes: 3_000_000,
          percent,
          current: "Data.pak",
          phase: "downloading",
        });
        await page.clock.fastForward(200);
      }
      await page.getByText("33%").waitFor(timeout);
      const spot = (await pause.boundingBox())!;
      await pause.click();
      await backend.waitForCall("pause_install");

      // The download completes all the same (every blob was in): PLAY appears under the pointer.
      install.resolve({ cancelled: false, version: "1.1.0", doneBytes: 3e6, totalBytes: 3e6 });
      const play = page.getByRole("button", { name: "PLAY" });
      await play.waitFor(timeout);
      const [x, y] = [spot.x + spot.width - 10, spot.y + spot.height / 2];
      const box = (await play.boundingBox())!;
      expect(x > box.x && x < box.x + box.width && y > box.y && y < box.y + box.height).toBe(true);
      await page.mouse.click(x, y);
      await roundTrip(page);
      expect(backend.callsOf("launch_and_watch")).toHaveLength(0);
      await aMomentLater(page);
      await play.click();
      await backend.waitForCall("launch_and_watch");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  // The hold ends at 07:30 UTC, 10:30 in the browser's time zone.
  for (const [locale, browserLocale, detail] of [
    [
      "en",
      "en-US",
      "Zorvane 1.0.0 is ready. 1.1.0 did not start and is held back until 12/18/26, 10:30 AM.",
    ],
    [
      "tr",
      "tr-TR",
      "Zorvane 1.0.0 hazır. 1.1.0 açılamadığı için 18.12.2026 10:30 tarihine kadar bekletiliyor.",
    ],
  ] as const) {
    it(`says which release is held back and until when, in local time (${locale})`, async () => {
      const backend = backendWith({
        check_for_update: {
          state: "ready",
          installedVersion: "1.0.0",
          targetVersion: "1.0.0",
          downloadBytes: 0,
          fileCount: 0,
          detail: "",
          heldVersion: "1.1.0",
          heldUntil: "2026-12-18T07:30:00Z",
        },
      });
      const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
        locale: browserLocale,
        timeZone: "Europe/Istanbul",
      });
      try {
        const ready = translate(locale, "phase.ready.status");
        const held = page.getByRole("status").filter({ hasText: ready }).getByText(/1\.1\.0/);
        await held.waitFor(timeout);
        // ICU may put a narrow no-break space before AM; a person reads it as a blank.
        expect((await held.textContent())?.replace(/\u202f/g, " ")).toBe(detail);
        await page.getByRole("button", { name: translate(locale, "action.play") }).waitFor(timeout);
        mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: join(shots, `ready-held.${locale}.png`) });
        expect(errors).toEqual([]);
      } finally {
        await close();
      }
    });
  }

  it("names the installed release as the target of a repair, paused or not, and CANCEL brings the offer back", async () => {
    const repair = deferred<unknown>();
    const backend = backendWith({
      get_status: {
        state: "ready",
        installedVersion: "1.1.0",
        targetVersion: null,
        progress: null,
        detail: null,
      },
      check_for_update: {
        state: "updateReady",
        installedVersion: "1.1.0",
        targetVersion: "1.2.0",
        downloadBytes: 3_000_000,
        fileCount: 1,
        detail: "",
      },
      repair_install: () => repair.promise,
      pause_install: null,
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    try {
      const versions = page.locator('[data-name="versions"]');
      await page.getByRole("button", { name: "UPDATE" }).waitFor(timeout);
      await page.getByText("INSTALLED 1.1.0 · TARGET 1.2.0").waitFor(timeout);
      await page.getByRole("button", { name: "REPAIR", exact: true }).click();
      await page.getByRole("dialog").getByRole("button", { name: "START REPAIR" }).click();
      await backend.waitForCall("repair_install");
      await page.getByText("Checking every file against the signed list…").waitFor(timeout);
      expect(await versions.textContent()).toBe("INSTALLED 1.1.0 · TARGET 1.1.0");
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "repairing.png") });
      await backend.emit(page, "install-progress", {
        doneBytes: 7_700_000,
        totalBytes: 25_200_000,
        percent: 31,
        current: "Data.pak",
        phase: "downloading",
      });
      await page.getByText("7.7 MB of 25.2 MB · Data.pak").waitFor(timeout);
      expect(await versions.textContent()).toBe("INSTALLED 1.1.0 · TARGET 1.1.0");
      await page.screenshot({ path: join(shots, "repair-downloading.png") });

      await aMomentLater(page);
      await page.getByRole("button", { name: "PAUSE" }).click();
      await backend.waitForCall("pause_install");
      repair.resolve({ cancelled: true, version: "1.1.0", doneBytes: 7.7e6, totalBytes: 25.2e6 });
      const paused = "Paused at 7.7 MB of 25.2 MB. Resuming continues from here.";
      await page.getByText(paused).waitFor(timeout);
      expect(await versions.textContent()).toBe("INSTALLED 1.1.0 · TARGET 1.1.0");
      await page.screenshot({ path: join(shots, "repair-paused.png") });

      await aMomentLater(page);
      await page.getByRole("button", { name: "CANCEL" }).click();
      await page.getByText("UPDATE AVAILABLE").waitFor(timeout);
      expect(await versions.textContent()).toBe("INSTALLED 1.1.0 · TARGET 1.2.0");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("maps a failed check to its error text and keeps the core's message", async () => {
    const message = "hash mismatch for Data.pak: manifest says aa, downloaded bytes are bb";
    const backend = backendWith({
      get_status: nothingInstalled,
      check_for_update: () => fail(message),
    });
    const { page, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await page.getByText("ERROR · CORRUPT DOWNLOAD").waitFor(timeout);
      await page
        .getByText(
          "A downloaded file did not match the signed release, so it was not used. Press RETRY to fetch it again.",
        )
        .waitFor(timeout);
      await page.getByText(message).waitFor(timeout);
      await page.getByRole("button", { name: "RETRY" }).waitFor(timeout);
    } finally {
      await close();
    }
  });

  it("switches to Turkish from the settings sheet and keeps the choice across a restart", async () => {
    const backend = backendWith();
    const { page, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await page.getByText("READY").waitFor(timeout);
      await page.getByRole("button", { name: "SETTINGS" }).click();
      await page.getByRole("combobox", { name: "Language English" }).click();
      await page.getByRole("option", { name: "Türkçe" }).click();
      await page.getByRole("dialog", { name: "AYARLAR" }).waitFor(timeout);
      await page.getByText("HAZIR").waitFor(timeout);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "OYNA" }).waitFor(timeout);

      await page.reload();
      await page.getByText("HAZIR").waitFor(timeout);
      await page.getByText("Zorvane 1.0.0 güncel.").waitFor(timeout);
      await page.getByRole("button", { name: "REHBER" }).click();
      await backend.waitForCall("open_wiki");
      expect(backend.callsOf("open_wiki")).toEqual([{ lang: "tr" }]);
    } finally {
      await close();
    }
  });
});

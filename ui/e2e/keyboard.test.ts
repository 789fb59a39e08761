import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  aMomentLater,
  deferred,
  FakeBackend,
  installedGame,
  openLauncherPage,
  pageServerAndBrowser,
  shotsFolder,
  timeout,
  type Handler,
} from "./harness.ts";
import { contrast, decodePng, distance, hex, type Rgb } from "./pixels.ts";

// The screen by keys alone: what focus looks like, where it goes when the keys change, the
// lists that scroll by keys. Pictures are kept under test-results/keyboard for review.

const env = pageServerAndBrowser();
const shots = shotsFolder("keyboard");

const releases = [
  { version: "1.1.0", date: "2025-08-05", changes: ["Faster start", "Fewer crashes"] },
  { version: "1.0.1", date: "2025-07-20", changes: ["A fix"] },
];

const backendWith = (overrides: Record<string, Handler> = {}) =>
  installedGame("1.1.0", releases, overrides);

/** The focused element: its data-name, its text and whether it lies in an open dialog. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const at = document.activeElement;
    return {
      name: at?.getAttribute("data-name") ?? null,
      text: at === document.body ? "" : (at?.textContent ?? ""),
      inDialog: (at?.closest('[role="dialog"]') ?? null) !== null,
      label: at?.getAttribute("aria-label") ?? null,
    };
  });

/** Presses Tab until the focused element's text (or its label) is `text`; at most 30 times. */
async function tabTo(page: Page, text: string) {
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press("Tab");
    const at = await focused(page);
    if (at.text === text || at.label === text) return;
  }
  throw new Error(`Tab never reached ${text}`);
}

/** Answers install_update once per call, each when the test says so. */
function installs() {
  const pending: Array<(outcome: unknown) => void> = [];
  return {
    handler: () => {
      const run = deferred<unknown>();
      pending.push(run.resolve);
      return run.promise;
    },
    answer(outcome: { cancelled: boolean; doneBytes: number }) {
      pending.shift()!({ version: "1.2.0", totalBytes: 4_000_000, ...outcome });
    },
  };
}

const progress = (percent: number) => ({
  doneBytes: percent * 40_000,
  totalBytes: 4_000_000,
  percent,
  current: "Data.pak",
  phase: "downloading",
});

const updateOffer = {
  state: "updateReady",
  installedVersion: "1.1.0",
  targetVersion: "1.2.0",
  downloadBytes: 4_000_000,
  fileCount: 2,
  detail: "",
};

/** UPDATE by keys once it has been in view a moment: the install runs, PAUSE in its place. */
async function updateByKeys(page: Page, backend: FakeBackend) {
  await page.getByRole("button", { name: "UPDATE" }).waitFor(timeout);
  await tabTo(page, "UPDATE");
  await aMomentLater(page);
  await page.keyboard.press("Enter");
  await backend.waitForCall("install_update");
}

/** Every transition and motion of the page has ended. */
async function resting(page: Page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    // A busy key's spinner turns for as long as it is busy.
    const still = document.getAnimations().filter((a) => {
      const target = (a.effect as KeyframeEffect | null)?.target;
      return !(target instanceof Element && target.closest(".vx-button__spin"));
    });
    await Promise.all(still.map((a) => a.finished.catch(() => {})));
  });
}

describe("focus you can see", () => {
  const text = hex("#e9f1f6");
  const onAccent = hex("#061017");

  /**
   * Along a line out of a key's right edge through its middle: the key itself, what lies just
   * outside, two pixels further and well clear of it.
   */
  async function edge(page: Page, key: { x: number; y: number; width: number; height: number }) {
    const right = key.x + key.width;
    const y = key.y + key.height / 2;
    const png = await page.screenshot({ clip: { x: 0, y: 0, width: 1000, height: 620 } });
    const px = decodePng(png);
    const line: Rgb[] = [];
    for (let dx = -4; dx <= 8; dx++) line.push(px.at(Math.floor(right) + dx, Math.floor(y)));
    return {
      key: px.at(Math.floor(right) - 4, Math.floor(y)),
      near: px.at(Math.floor(right) + 1, Math.floor(y)),
      ring: px.at(Math.floor(right) + 3, Math.floor(y)),
      around: px.at(Math.floor(right) + 8, Math.floor(y)),
      // How many pixels of the line carry the text colour.
      width: line.filter((c) => distance(c, text) < 24).length,
      png,
    };
  }

  it("rings a focused fill key outside its edge in the text colour, standing out against the key and around it", async () => {
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backendWith());
    mkdirSync(shots, { recursive: true });
    const cases: Array<[string, () => Promise<void>, string]> = [
      ["PLAY", async () => {}, "action-key"],
      [
        "CREATE REPORT",
        () => page.getByRole("button", { name: "REPORT", exact: true }).click(),
        "report-sheet",
      ],
      [
        "START REPAIR",
        () => page.getByRole("button", { name: "REPAIR", exact: true }).click(),
        "repair-sheet",
      ],
    ];
    try {
      await page.getByText("Zorvane 1.1.0 is up to date.").waitFor(timeout);
      for (const [label, open, where] of cases) {
        await open();
        const key = page.getByRole("button", { name: label, exact: true });
        await key.waitFor(timeout);
        await resting(page);
        const box = (await key.boundingBox())!;
        const before = await edge(page, box);
        await tabTo(page, label);
        await resting(page);
        const after = await edge(page, box);
        writeFileSync(join(shots, `ring-${where}.png`), after.png);
        const seen = {
          label,
          width: after.width >= 2,
          ringIsText: distance(after.ring, text) < 24,
          nearIsDark: distance(after.near, onAccent) < 24,
          againstKey: contrast(after.near, after.key) >= 3,
          ringAgainstBand: contrast(after.ring, after.near) >= 3,
          ringAgainstAround: contrast(after.ring, after.around) >= 3,
          // The same pixels without focus: the ring is what changed.
          changed: contrast(after.ring, before.ring) >= 3,
          keyUnchanged: distance(after.key, before.key) < 8,
        };
        expect(seen, JSON.stringify({ before, after: { ...after, png: undefined } })).toEqual({
          label,
          width: true,
          ringIsText: true,
          nearIsDark: true,
          againstKey: true,
          ringAgainstBand: true,
          ringAgainstAround: true,
          changed: true,
          keyUnchanged: true,
        });
        if (label !== "PLAY") await page.keyboard.press("Escape");
      }
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

describe("focus you can follow", () => {
  it("moves to the new main key when the focused one is replaced, never to CANCEL, and a second Enter does nothing", async () => {
    const install = installs();
    const backend = backendWith({
      check_for_update: updateOffer,
      install_update: install.handler,
      pause_install: null,
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    const at = async () => {
      const f = await focused(page);
      return `${f.name}:${f.text}`;
    };
    try {
      await updateByKeys(page, backend);
      expect(await at()).toBe("pause-key:PAUSE");
      // Progress draws PAUSE again: focus stays on it.
      await backend.emit(page, "install-progress", progress(25));
      await page.getByText("25%").waitFor(timeout);
      expect(await at()).toBe("pause-key:PAUSE");

      await aMomentLater(page);
      await page.keyboard.press("Enter");
      await backend.waitForCall("pause_install");
      install.answer({ cancelled: true, doneBytes: 1_000_000 });
      await page.getByText("PAUSED", { exact: true }).waitFor(timeout);
      expect(await at()).toBe("action-key:RESUME");
      // The second Enter of two in a row lands on a RESUME that has just appeared: nothing.
      await page.keyboard.press("Enter");
      expect(await page.getByText("PAUSED", { exact: true }).count()).toBe(1);

      await aMomentLater(page);
      await page.keyboard.press("Enter"); // RESUME
      await backend.waitForCall("install_update", 2);
      expect(await at()).toBe("pause-key:PAUSE");
      install.answer({ cancelled: false, doneBytes: 4_000_000 });
      await page.getByText("Zorvane 1.2.0 is up to date.").waitFor(timeout);
      expect(await at()).toBe("action-key:PLAY");
      await page.keyboard.press("Enter");
      await page.evaluate(() => window.__ZORVANE__!.invoke("launcher_version", {}));
      expect(backend.callsOf("launch_and_watch")).toHaveLength(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it.each([
    ["en-US", "REPAIR", "START REPAIR", "PAUSE", "PLAY", "Zorvane 1.1.0 is intact."],
    ["tr-TR", "ONAR", "ONARIMI BAŞLAT", "DURAKLAT", "OYNA", "Zorvane 1.1.0 artık sorunsuz."],
  ])(
    "after START REPAIR in %s lands on the repair's main key: PAUSE while it downloads, then PLAY",
    async (locale, repairTool, start, pause, play, repaired) => {
      const repair = deferred<unknown>();
      const backend = backendWith({ repair_install: () => repair.promise });
      const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend, {
        locale,
      });
      try {
        await page.getByRole("button", { name: play }).waitFor(timeout);
        await tabTo(page, repairTool);
        await page.keyboard.press("Enter");
        await page.getByRole("dialog").waitFor(timeout);
        await tabTo(page, start);
        await page.keyboard.press("Enter");
        await backend.waitForCall("repair_install");
        // Repairing shows no key: nothing holds the focus, and no tool took it.
        expect(await focused(page)).toMatchObject({ text: "", inDialog: false });
        await backend.emit(page, "install-progress", progress(25));
        await page.getByRole("button", { name: pause }).waitFor(timeout);
        expect(await focused(page)).toMatchObject({ name: "pause-key", text: pause });
        repair.resolve({ cancelled: false, version: "1.1.0", doneBytes: 1, totalBytes: 1 });
        await page.getByText(repaired, { exact: false }).waitFor(timeout);
        expect(await focused(page)).toMatchObject({ name: "action-key", text: play });
        expect(errors).toEqual([]);
      } finally {
        await close();
      }
    },
  );

  it("stays in an open sheet when the keys change behind it, and where it was put when it left the keys", async () => {
    const install = installs();
    const backend = backendWith({
      check_for_update: updateOffer,
      install_update: install.handler,
    });
    const { page, close } = await openLauncherPage(env.browser, env.server, backend, {
      clock: true,
    });
    try {
      await updateByKeys(page, backend);
      // From PAUSE to the REPORT tool and into its sheet, by keys.
      await page.keyboard.press("Shift+Tab");
      expect((await focused(page)).text).toBe("REPORT");
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "REPORT A PROBLEM" }).waitFor(timeout);
      install.answer({ cancelled: false, doneBytes: 4_000_000 });
      await page.getByRole("button", { name: "PLAY" }).waitFor(timeout);
      expect(await focused(page)).toMatchObject({ name: "report-sheet", inDialog: true });
      await page.keyboard.press("Escape");
      expect((await focused(page)).text).toBe("REPORT");

      // Focus on a tool: a change of the keys leaves it there.
      await page.getByRole("button", { name: "PLAY" }).waitFor(timeout);
      await backend.emit(page, "install-progress", progress(50));
      await page.getByRole("button", { name: "PAUSE" }).waitFor(timeout);
      expect((await focused(page)).text).toBe("REPORT");
    } finally {
      await close();
    }
  });

  it("goes round the screen with Tab and Shift+Tab, with no stop where nothing is focused", async () => {
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backendWith());
    try {
      await page.getByRole("button", { name: "PLAY" }).waitFor(timeout);
      for (const [key, panel] of [
        ["Tab", false],
        ["Shift+Tab", false],
        ["Tab", true],
      ] as const) {
        if (panel) {
          await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
          await page.getByRole("region", { name: "WHAT’S NEW" }).waitFor(timeout);
        }
        const walk: string[] = [];
        for (let i = 0; i < 16; i++) {
          await page.keyboard.press(key);
          walk.push((await focused(page)).text);
        }
        expect(walk, `${key}`).not.toContain("");
        const stops = panel
          ? ["WHAT’S NEW", "WIKI", "REPAIR", "SETTINGS", "REPORT", "ALL PATCH NOTES", "PLAY"]
          : ["WHAT’S NEW NEW", "WIKI", "REPAIR", "SETTINGS", "REPORT", "PLAY"];
        expect(new Set(walk), `${key}`).toEqual(new Set(stops));
      }
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

describe("lists by keys", () => {
  const many = Array.from({ length: 8 }, (_, i) => ({
    version: `1.${8 - i}.0`,
    date: "2025-08-05",
    changes: [
      "A change described at some length, so that it takes a line of its own",
      "Another change",
      "A third change that also wraps onto a second line in the narrow panel",
    ],
  }));

  /** The focused list's scroll position and fades. */
  const where = (page: Page) =>
    page.evaluate(() => {
      const list = document.activeElement as HTMLElement;
      return {
        top: Math.round(list.scrollTop),
        end: Math.round(list.scrollHeight - list.clientHeight),
        page: list.clientHeight,
        fade: list.getAttribute("data-fade"),
      };
    });

  /** Walks the focused list with every key it takes, checking each move and the fades. */
  async function walkByKeys(page: Page, label: string) {
    const start = await where(page);
    expect(start, label).toMatchObject({ top: 0, fade: "below" });
    expect(start.end, label).toBeGreaterThan(0);
    const moves: Array<[string, (top: number) => number]> = [
      ["ArrowDown", (top) => top + 40],
      ["ArrowDown", (top) => top + 40],
      ["ArrowUp", (top) => top - 40],
      ["PageDown", (top) => top + start.page - 40],
      ["PageUp", (top) => top - (start.page - 40)],
      ["Space", (top) => top + start.page - 40],
      ["Shift+Space", (top) => top - (start.page - 40)],
      ["End", () => start.end],
      ["Home", () => 0],
    ];
    let top = 0;
    for (const [key, next] of moves) {
      await page.keyboard.press(key);
      top = Math.min(Math.max(next(top), 0), start.end);
      const seen = await where(page);
      const fade = top === 0 ? "below" : top === start.end ? "above" : "above below";
      expect({ key, top: seen.top, fade: seen.fade }, label).toEqual({ key, top, fade });
    }
  }

  it("takes one Tab stop for each list that can scroll, named by its heading, and scrolls it by keys", async () => {
    const { page, errors, close } = await openLauncherPage(
      env.browser,
      env.server,
      backendWith({ patch_notes: many, collect_report: "/r/reports/report-1.txt" }),
    );
    try {
      await page.getByRole("button", { name: "PLAY" }).waitFor(timeout);
      await tabTo(page, "WHAT’S NEW NEW");
      await page.keyboard.press("Enter");
      await page.getByRole("region", { name: "WHAT’S NEW" }).waitFor(timeout);
      await tabTo(page, "WHAT’S NEW");
      expect(await focused(page)).toMatchObject({ name: "list", label: "WHAT’S NEW" });
      expect(await page.getByRole("group", { name: "WHAT’S NEW" }).count()).toBe(1);
      await resting(page);
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "panel-list-focused.png") });
      await walkByKeys(page, "WHAT'S NEW");

      // The patch notes, from ALL PATCH NOTES by keys.
      await tabTo(page, "ALL PATCH NOTES");
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "PATCH NOTES" }).waitFor(timeout);
      await tabTo(page, "PATCH NOTES");
      expect(await focused(page)).toMatchObject({ name: "notes", inDialog: true });
      await resting(page);
      await page.screenshot({ path: join(shots, "notes-list-focused.png") });
      await walkByKeys(page, "PATCH NOTES");
      await page.keyboard.press("Escape");

      // The report's list can scroll once an outcome shows.
      await tabTo(page, "REPORT");
      await page.keyboard.press("Enter");
      const sheet = page.getByRole("dialog", { name: "REPORT A PROBLEM" });
      await sheet.waitFor(timeout);
      await tabTo(page, "CREATE REPORT");
      await page.keyboard.press("Enter");
      await sheet.getByText("/r/reports/report-1.txt").waitFor(timeout);
      await tabTo(page, "REPORT A PROBLEM");
      expect(await focused(page)).toMatchObject({ name: "report", inDialog: true });
      await page.keyboard.press("End");
      expect((await where(page)).fade).toBe("above");
      await page.keyboard.press("Home");
      expect((await where(page)).fade).toBe("below");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("leaves the keys typed in the report's note to the note", async () => {
    const { page, close } = await openLauncherPage(
      env.browser,
      env.server,
      backendWith({ collect_report: "/r/reports/report-1.txt" }),
    );
    try {
      await page.getByRole("button", { name: "REPORT", exact: true }).click();
      const sheet = page.getByRole("dialog", { name: "REPORT A PROBLEM" });
      await sheet.getByRole("button", { name: "CREATE REPORT" }).click();
      await sheet.getByText("/r/reports/report-1.txt").waitFor(timeout);
      const note = sheet.getByRole("textbox", { name: "Add a note" });
      await note.focus();
      await page.keyboard.type("it froze");
      for (const key of ["Home", "ArrowRight", "ArrowRight", "Space", "End", "PageUp", "PageDown"]) {
        await page.keyboard.press(key);
      }
      await page.keyboard.type("!");
      expect(await note.inputValue()).toBe("it  froze!");
    } finally {
      await close();
    }
  });
});

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { translate } from "../src/i18n/translate.ts";
import { phaseIds, type PhaseId } from "../src/phases/phaseTable.ts";
import {
  FakeBackend,
  fail,
  firstRunOffer,
  openLauncherPage,
  pageServerAndBrowser,
  shotsFolder,
  timeout,
} from "./harness.ts";

// The finished screen in Chromium at the window's size: where its blocks sit, how each phase
// looks, and the layering of toast and sheets. A screenshot of every phase in both languages is
// kept under test-results/screen for review.

const env = pageServerAndBrowser();
const shots = shotsFolder("screen");

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
  right: number;
  bottom: number;
}

const box = (page: Page, selector: string): Promise<Box> =>
  page
    .locator(selector)
    .first()
    .evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    });

const style = (page: Page, selector: string, property: string): Promise<string> =>
  page
    .locator(selector)
    .first()
    .evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), property);

/** Each listed edge of the box within one pixel of the figure. */
function expectAt(actual: Box, expected: Partial<Box>, label: string) {
  for (const [edge, figure] of Object.entries(expected)) {
    const value = actual[edge as keyof Box];
    expect(Math.abs(value - figure), `${label} ${edge}: ${value}, expected ${figure}`).toBeLessThan(
      1,
    );
  }
}

/** Waits until the screen has settled: fonts in, images decoded, no transition running. */
async function settled(page: Page) {
  await page.locator('[data-name="launcher"]').waitFor(timeout);
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => {})));
    // A busy key's spinner turns for as long as it is busy; everything else comes to rest.
    const resting = document.getAnimations().filter((a) => {
      const target = (a.effect as KeyframeEffect | null)?.target;
      return !(target instanceof Element && target.closest(".vx-button__spin"));
    });
    await Promise.all(resting.map((a) => a.finished.catch(() => {})));
  });
}

const color = {
  accent: "rgb(158, 228, 255)",
  hull: "rgb(79, 212, 131)",
  caution: "rgb(255, 207, 90)",
  hostile: "rgb(255, 143, 136)",
  muted: "rgb(147, 163, 176)",
  text: "rgb(233, 241, 246)",
};

interface Look {
  ink: keyof typeof color;
  pct: string | null;
  plate: "warn" | "err" | null;
  /** Label keys in order; a trailing "*" marks a busy key. */
  keys: string[];
  locked: boolean;
}

// The per-phase look with the preview's samples (progress 73, 91, 97, 44, 60).
const looks: Record<PhaseId, Look> = {
  checking: { ink: "accent", pct: null, plate: null, keys: ["action.play*"], locked: false },
  install: { ink: "accent", pct: null, plate: null, keys: ["action.install"], locked: false },
  downloading: { ink: "accent", pct: "73%", plate: null, keys: ["action.pause"], locked: true },
  paused: {
    ink: "muted",
    pct: "73%",
    plate: null,
    keys: ["action.cancel", "action.resume"],
    locked: true,
  },
  verifying: { ink: "accent", pct: "91%", plate: null, keys: [], locked: true },
  installing: { ink: "accent", pct: "97%", plate: null, keys: [], locked: true },
  ready: { ink: "hull", pct: null, plate: null, keys: ["action.play"], locked: false },
  updateReady: { ink: "accent", pct: null, plate: null, keys: ["action.update"], locked: false },
  updateRequired: { ink: "hostile", pct: null, plate: "err", keys: ["action.update"], locked: false },
  running: { ink: "hull", pct: null, plate: null, keys: [], locked: false },
  repairing: { ink: "accent", pct: "44%", plate: null, keys: [], locked: true },
  rollingBack: { ink: "muted", pct: "60%", plate: null, keys: [], locked: true },
  offline: { ink: "caution", pct: null, plate: null, keys: ["action.retry"], locked: false },
  maintenance: { ink: "caution", pct: null, plate: "warn", keys: [], locked: false },
  error: { ink: "hostile", pct: null, plate: "err", keys: ["action.retry"], locked: false },
};

async function drawn(page: Page) {
  return page.evaluate(() => {
    const q = (s: string) => document.querySelector<HTMLElement>(s);
    const ink = (e: Element | null) => (e ? getComputedStyle(e).color : null);
    const notice = q('[data-name="readout"] .vx-notice');
    const meter = q('[data-name="meter"]')!;
    const fill = q('[data-name="meter"] .vx-bar__fill')!;
    const action = q('[data-name="action"]')!;
    const pct = q('[data-name="percent"] .vx-text')!;
    const tool = (name: string) => q(`[data-name="${name}"]`) as HTMLButtonElement;
    return {
      status: notice
        ? q('[data-name="plate"] [data-name="title"] .vx-text')!.textContent
        : q('[data-name="status"]')!.textContent,
      ink: notice
        ? ink(q('[data-name="plate"] [data-name="title"] .vx-text'))
        : ink(q('[data-name="status"]')),
      plate: notice ? (/vx-notice--(warn|err)/.exec(notice.className)?.[1] ?? "?") : null,
      pct: action.classList.contains("vx-launcher-action--still") ? null : pct.textContent,
      pctShown: getComputedStyle(q('[data-name="percent"]')!).display !== "none",
      pctInk: ink(pct),
      meterOpacity: getComputedStyle(meter).opacity,
      fillWidth: fill.style.width,
      fillInk: getComputedStyle(fill).backgroundColor,
      keys: Array.from(
        document.querySelectorAll('[data-name="action-key"], [data-name="pause-key"]'),
      ).map(
        (k) =>
          (k.querySelector('[data-name="label"]')!.textContent ?? "") +
          (k.getAttribute("aria-busy") === "true" ? "*" : ""),
      ),
      locked: [tool("repair").disabled, tool("settings").disabled],
      others: [tool("wiki").disabled, tool("report").disabled, tool("whats-new").disabled],
    };
  });
}

describe("the launcher screen", () => {
  it("places its blocks at the window's percentages", async () => {
    const { page, errors, close } = await openLauncherPage(
      env.browser,
      env.server,
      new FakeBackend(),
      { query: "?state=downloading" },
    );
    try {
      await settled(page);
      expectAt(await box(page, '[data-name="frame"]'), { x: 0, y: 0, width: 1000, height: 620 }, "frame");
      expectAt(await box(page, ".vx-launcher-layout__top"), { y: 43.4, x: 70, right: 930 }, "top bar");
      expectAt(await box(page, ".vx-boot-lockup"), { x: 70, y: 130.2, width: 460 }, "lockup");
      expectAt(await box(page, ".vx-boot-lockup__logo"), { x: 70, width: 358.8, height: 80.6 }, "logo");
      const foot = await box(page, ".vx-launcher-layout__foot");
      expectAt(foot, { bottom: 551.8, x: 70, width: 860 }, "foot");
      expectAt(await box(page, ".vx-launcher-layout__readout"), { x: 70, width: 498.8 }, "readout");
      const action = await box(page, ".vx-launcher-layout__action");
      expectAt(action, { x: 568.8, width: 361.2 }, "action");
      const meter = await box(page, '[data-name="meter"]');
      const row = await box(page, ".vx-launcher-layout__row");
      expectAt(meter, { y: row.bottom + 16, height: 3, width: 860, bottom: 551.8 }, "meter");
      expectAt(await box(page, ".vx-launcher__toast"), { x: 0, width: 1000, bottom: 427.8 }, "toast box");
      // Percentage, then 24 px to the first key; keys 12 px apart, the last at the right edge.
      const pct = await box(page, '[data-name="percent"]');
      const key = await box(page, '[data-name="pause-key"]');
      expectAt(key, { x: pct.right + 24, right: 930, height: 54 }, "PAUSE key");
      // The corners 34 px in from their edges, the stamp 34 px above the bottom.
      expectAt(await box(page, ".vx-launcher-corner--tl"), { x: 34, y: 34, width: 18, height: 18 }, "corner");
      expectAt(await box(page, ".vx-launcher-corner--br"), { right: 966, bottom: 586 }, "corner");
      expectAt(await box(page, ".vx-launcher-stamp"), { x: 0, width: 1000, bottom: 586 }, "stamp");

      await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
      await settled(page);
      expectAt(
        await box(page, '[data-name="notes-panel"]'),
        { x: 550, right: 930, y: 93, bottom: 415.4 },
        "WHAT'S NEW panel",
      );
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  for (const locale of ["en", "tr"] as const) {
    it(`draws each of the 15 phases with its ink, bar, percentage, plate and keys (${locale})`, { timeout: 120_000 }, async () => {
      const { page, errors, close } = await openLauncherPage(
        env.browser,
        env.server,
        new FakeBackend(),
        { locale: locale === "tr" ? "tr-TR" : "en-US" },
      );
      try {
        mkdirSync(shots, { recursive: true });
        for (const phase of phaseIds) {
          await page.goto(`${env.server.url}/?state=${phase}`);
          await settled(page);
          await page.screenshot({ path: join(shots, `${phase}.${locale}.png`) });
          const look = looks[phase];
          const seen = await drawn(page);
          const status =
            phase === "error" ? "ERROR · DISK_FULL" : translate(locale, `phase.${phase}.status`);
          expect({ phase, status: seen.status, ink: seen.ink, plate: seen.plate }).toEqual({
            phase,
            status,
            ink: color[look.ink],
            plate: look.plate,
          });
          expect({ phase, keys: seen.keys }).toEqual({
            phase,
            keys: look.keys.map((k) =>
              k.endsWith("*") ? translate(locale, k.slice(0, -1)) + "*" : translate(locale, k),
            ),
          });
          expect({ phase, locked: seen.locked, others: seen.others }).toEqual({
            phase,
            locked: [look.locked, look.locked],
            others: [false, false, false],
          });
          if (look.pct === null) {
            expect({ phase, pct: seen.pct, shown: seen.pctShown, meter: seen.meterOpacity }).toEqual(
              { phase, pct: null, shown: false, meter: "0" },
            );
          } else {
            const ink = phase === "paused" ? color.text : color.accent;
            expect({
              phase,
              pct: seen.pct,
              shown: seen.pctShown,
              pctInk: seen.pctInk,
              meter: seen.meterOpacity,
              fill: seen.fillWidth,
              fillInk: seen.fillInk,
            }).toEqual({
              phase,
              pct: look.pct,
              shown: true,
              pctInk: color[look.ink],
              meter: "1",
              fill: look.pct,
              fillInk: ink,
            });
          }
        }
        expect(errors).toEqual([]);
      } finally {
        await close();
      }
    });
  }

  it("keeps the meter laid out but invisible without a bar, so the keys stay put", async () => {
    const { page, close } = await openLauncherPage(env.browser, env.server, new FakeBackend(), {
      query: "?state=updateReady",
    });
    try {
      await settled(page);
      const idle = {
        meter: await box(page, '[data-name="meter"]'),
        key: await box(page, '[data-name="action-key"]'),
      };
      expect(await style(page, '[data-name="meter"]', "opacity")).toBe("0");
      expectAt(idle.meter, { height: 3, width: 860, bottom: 551.8 }, "hidden meter");
      expect(await page.getByRole("progressbar").count()).toBe(0);

      await page.goto(`${env.server.url}/?state=paused`);
      await settled(page);
      const paused = await box(page, '[data-name="action-key"]');
      expectAt(paused, { bottom: idle.key.bottom, right: idle.key.right }, "RESUME key");
      expect(await page.getByRole("progressbar").getAttribute("aria-valuetext")).toBe("73%");
    } finally {
      await close();
    }
  });

  it("clips a six-line core message to four lines in the plate and in the toast", async () => {
    const message = ["first", "second", "third", "fourth", "fifth", "sixth"]
      .map((w) => `${w} line of the core's message`)
      .join("\n");
    const lines = async (page: Page, selector: string) =>
      page.locator(selector).evaluate((e) => ({
        height: e.getBoundingClientRect().height,
        clipped: e.scrollHeight > e.clientHeight,
        text: e.textContent,
      }));

    const failing = new FakeBackend({
      get_status: () => fail(message),
      check_for_update: () => fail(message),
      server_status: { reachable: true, maintenance: false, message: null },
    });
    let opened = await openLauncherPage(env.browser, env.server, failing);
    try {
      await opened.page.getByText("ERROR · UPDATE FAILED").waitFor(timeout);
      await settled(opened.page);
      expect(await lines(opened.page, '[data-name="readout"] [data-name="code"] .vx-text')).toEqual(
        { height: 56, clipped: true, text: message },
      );
      await opened.page.screenshot({ path: join(shots, "error-six-lines.png") });
    } finally {
      await opened.close();
    }

    // The same message as a toast, over a phase that is not error.
    const toasting = new FakeBackend({
      get_status: () => fail(message),
      check_for_update: firstRunOffer,
    });
    opened = await openLauncherPage(env.browser, env.server, toasting);
    try {
      await opened.page.getByText("First run. Zorvane 1.3.0 is 2.0 MB.").waitFor(timeout);
      await settled(opened.page);
      expect(await lines(opened.page, ".vx-toast__code .vx-text")).toEqual({
        height: 56,
        clipped: true,
        text: message,
      });
    } finally {
      await opened.close();
    }
  });

  it("wraps a core message at blanks in the plate and in the toast, inside a word only when the word alone is wider than the line", async () => {
    // No hyphen in the words that must stay whole: a line may break after one.
    const long = `/home/player/${"averylongfoldername/".repeat(6)}Zorvane.app`;
    const message =
      "The game closed immediately after starting. REPAIR will check every single file again " +
      `in ${long}`;
    // How many lines each word of the message's text is drawn on.
    const linesOfWords = (page: Page, selector: string) =>
      page.locator(selector).evaluate((e) => {
        const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
        const counts: Record<string, number> = {};
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          const text = node.textContent ?? "";
          for (const word of text.matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(node, word.index);
            range.setEnd(node, word.index + word[0].length);
            const tops = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
            counts[word[0]] = tops.size;
          }
        }
        return counts;
      });
    const expected = Object.fromEntries(
      message.split(" ").map((w) => [w, w === long ? expect.any(Number) : 1]),
    );

    const failing = new FakeBackend({
      get_status: () => fail(message),
      check_for_update: () => fail(message),
      server_status: { reachable: true, maintenance: false, message: null },
    });
    let opened = await openLauncherPage(env.browser, env.server, failing);
    try {
      await opened.page.getByText("ERROR · UPDATE FAILED").waitFor(timeout);
      await settled(opened.page);
      const plate = await linesOfWords(opened.page, '[data-name="readout"] [data-name="code"]');
      expect(plate).toEqual(expected);
      expect(plate[long]).toBeGreaterThan(1);
      await opened.page.screenshot({ path: join(shots, "error-wrapped-at-blanks.png") });
    } finally {
      await opened.close();
    }

    const toasting = new FakeBackend({
      get_status: () => fail(message),
      check_for_update: firstRunOffer,
    });
    opened = await openLauncherPage(env.browser, env.server, toasting);
    try {
      await opened.page.getByText("First run. Zorvane 1.3.0 is 2.0 MB.").waitFor(timeout);
      await settled(opened.page);
      const toast = await linesOfWords(opened.page, ".vx-toast__code");
      expect(toast).toEqual(expected);
      expect(toast[long]).toBeGreaterThan(1);
    } finally {
      await opened.close();
    }
  });

  it("shows the toast above an open sheet", async () => {
    const backend = new FakeBackend({
      get_status: () => fail("cannot reach the release service: timed out"),
      check_for_update: firstRunOffer,
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await page.getByText("First run. Zorvane 1.3.0 is 2.0 MB.").waitFor(timeout);
      for (const [tool, sheet] of [
        ["REPORT", "REPORT A PROBLEM"],
        ["SETTINGS", "SETTINGS"],
        ["REPAIR", "REPAIR INSTALL"],
      ] as const) {
        await page.getByRole("button", { name: tool, exact: true }).click();
        await page.getByRole("dialog", { name: sheet }).waitFor(timeout);
        await settled(page);
        // The toast passes the pointer through; let it take the pointer to see what is on top.
        const top = await page.evaluate(() => {
          const toastBox = document.querySelector<HTMLElement>('[data-name="toast-box"]')!;
          const toast = toastBox.querySelector<HTMLElement>(".vx-toast")!;
          toastBox.removeAttribute("data-pick");
          const r = toast.getBoundingClientRect();
          const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          toastBox.setAttribute("data-pick", "none");
          return {
            onTop: hit !== null && toast.contains(hit),
            opacity: getComputedStyle(toast).opacity,
            title: toast.querySelector('[data-name="label"]')!.textContent,
          };
        });
        expect({ sheet, ...top }).toEqual({
          sheet,
          onTop: true,
          opacity: "1",
          title: "ERROR · NO CONNECTION",
        });
        await page.screenshot({ path: join(shots, `toast-over-${tool.toLowerCase()}.png`) });
        await page.keyboard.press("Escape");
        await page.getByRole("dialog").waitFor({ state: "detached", ...timeout }).catch(() => {});
        expect(await page.getByRole("dialog").count()).toBe(0);
      }
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("leaves the stamp empty until launcher_version answers", async () => {
    let answer!: (version: string) => void;
    const version = new Promise<string>((r) => (answer = r));
    const backend = new FakeBackend({ launcher_version: () => version });
    const { page, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await backend.waitForCall("launcher_version");
      await page.getByText("CHECKING FOR UPDATES").waitFor(timeout);
      expect(await page.locator('[data-name="stamp"]').textContent()).toBe("");
      answer("0.6.5");
      await page.getByText("LAUNCHER 0.6.5").waitFor(timeout);
      expect(await box(page, '[data-name="stamp"]')).toMatchObject({ bottom: 586 });
    } finally {
      await close();
    }
  });

  it("shows release notes and core messages as text, never as markup", async () => {
    const markup = '<img src=x onerror="window.__ran=1"><b>bold</b>';
    const backend = new FakeBackend({
      patch_notes: [{ version: "1.0.0", date: "2025-08-05", changes: [markup] }],
      get_status: () => fail(`could not read ${markup}`),
      check_for_update: () => fail(`cannot reach the release service: ${markup}`),
      server_status: { reachable: true, maintenance: false, message: null },
      launcher_version: markup,
    });
    const { page, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await page.getByText("ERROR · NO CONNECTION").waitFor(timeout);
      await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
      await page.getByText(markup).first().waitFor(timeout);
      expect(await page.locator('[data-name="launcher"] b').count()).toBe(0);
      expect(await page.locator('img[src="x"]').count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBe(
        undefined,
      );
    } finally {
      await close();
    }
  });
});

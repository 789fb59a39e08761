import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  FakeBackend,
  openLauncherPage,
  pageServerAndBrowser,
  type Handler,
} from "./harness.ts";
import { contrast, decodePng, distance, hex, type Rgb } from "./pixels.ts";

// The screen by keys alone: what focus looks like, where it goes when the keys change, the
// lists that scroll by keys. Pictures are kept under test-results/keyboard for review.

const env = pageServerAndBrowser();
const timeout = { timeout: 10_000 };
const shots = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", "keyboard");

const releases = [
  { version: "1.1.0", date: "2025-08-05", changes: ["Faster start", "Fewer crashes"] },
  { version: "1.0.1", date: "2025-07-20", changes: ["A fix"] },
];

function backendWith(overrides: Record<string, Handler> = {}): FakeBackend {
  return new FakeBackend({
    channel_label: "Alpha",
    install_paths: { contentRoot: "/r/content", gameRoot: "/r/game", installRoot: "/r" },
    launcher_version: "0.6.5",
    installed_build: { version: "1.1.0", buildNumber: 12, commit: "abc1234" },
    get_status: {
      state: "ready",
      installedVersion: "1.1.0",
      targetVersion: null,
      progress: null,
      detail: null,
    },
    server_status: { reachable: true, maintenance: false, message: null },
    patch_notes: releases,
    check_launcher_update: null,
    check_for_update: {
      state: "ready",
      installedVersion: "1.1.0",
      targetVersion: "1.1.0",
      downloadBytes: 0,
      fileCount: 0,
      detail: "",
    },
    ...overrides,
  });
}

/** The focused element: its data-name, its text and whether it lies in an open dialog. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const at = document.activeElement;
    return {
      name: at?.getAttribute("data-name") ?? null,
      text: at === document.body ? "" : (at?.textContent ?? ""),
      inDialog: (at?.closest('[role="dialog"]') ?? null) !== null,
    };
  });

/** Presses Tab until the focused element's text is `text`; at most 30 times. */
async function tabTo(page: Page, text: string) {
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press("Tab");
    if ((await focused(page)).text === text) return;
  }
  throw new Error(`Tab never reached ${text}`);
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

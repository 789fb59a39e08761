import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  launchBrowser,
  startPageServer,
  type LauncherBrowser,
  type PageServer,
} from "./harness.ts";

// The design system's gallery (gallery/, built into dist-gallery by `npm run test:e2e`), served
// under the launcher's policy like the page itself.
const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const galleryDir = join(uiDir, "dist-gallery");
const artifacts = join(uiDir, "test-results");

let server: PageServer;
let browser: LauncherBrowser;
beforeAll(async () => {
  server = await startPageServer(galleryDir);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openGallery(scene = "all", viewport = { width: 1400, height: 1400 }) {
  const context = await browser.browser.newContext({ viewport });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(`${server.url}/?scene=${scene}`);
  await page.locator('[data-name="gallery"]').waitFor();
  return { page, errors, close: () => context.close() };
}

const styleOf = (page: Page, selector: string, property: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), property);

describe("the design system in Chromium", () => {
  it("defines the tokens on the root and draws the text variants and tones with them", async () => {
    const { page, errors, close } = await openGallery();
    try {
      const root = await page.evaluate(() => {
        const s = getComputedStyle(document.documentElement);
        return [
          "--vx-color-accent",
          "--vx-color-line-strong",
          "--vx-control-popup-wide",
          "--vx-motion-spin-duration",
          "--vx-font-title",
        ].map((n) => s.getPropertyValue(n).trim());
      });
      expect(root).toEqual(["#9ee4ff", "#cde4f24d", "920px", "11.25s", '"Saira-Bold", sans-serif']);
      // This Chromium reads linear(), so the sampled curves replace the cubic-bezier stand-ins.
      expect(
        await page.evaluate(() =>
          getComputedStyle(document.documentElement).getPropertyValue("--vx-easing-ease-out-cubic"),
        ),
      ).toMatch(/^\s*linear\(0, 0?\.0909,/);

      expect(await styleOf(page, '[data-name="tone-hostile"]', "color")).toBe("rgb(255, 143, 136)");
      expect(await styleOf(page, '[data-name="tone-muted"]', "color")).toBe("rgb(147, 163, 176)");
      const display = '[data-name="variant-display"]';
      expect(await styleOf(page, display, "font-family")).toBe("Saira-Bold, sans-serif");
      expect(await styleOf(page, display, "font-size")).toBe("30px");
      expect(await styleOf(page, display, "height")).toBe("34px");
      expect(await styleOf(page, display, "letter-spacing")).toBe("6px");
      // The reset: every box a column flex box that neither grows nor shrinks.
      expect(await styleOf(page, '[data-name="icon-glyph_star"]', "display")).toBe("flex");
      expect(await styleOf(page, '[data-name="icon-glyph_star"]', "flex")).toBe("0 0 auto");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("loads the six faces from the page's own files, with no fallback", async () => {
    const { page, errors, close } = await openGallery();
    try {
      const faces = await page.evaluate(async () => {
        const families = [
          "Saira-Regular",
          "Saira-Medium",
          "Saira-SemiBold",
          "Saira-Bold",
          "IBMPlexMono-Regular",
          "IBMPlexMono-Medium",
        ];
        for (const f of families) await document.fonts.load(`14px "${f}"`, "Ağ");
        await document.fonts.ready;
        return [...document.fonts].map((f) => `${f.family} ${f.status}`).sort();
      });
      expect(faces).toEqual([
        "IBMPlexMono-Medium loaded",
        "IBMPlexMono-Regular loaded",
        "Saira-Bold loaded",
        "Saira-Medium loaded",
        "Saira-Regular loaded",
        "Saira-SemiBold loaded",
      ]);
      // A face that failed would leave the text in the fallback: its width would differ.
      const widths = await page.evaluate(() => {
        const probe = (family: string) => {
          const c = document.createElement("canvas").getContext("2d")!;
          c.font = `20px ${family}`;
          return c.measureText("Zorvane ağır İŞ 0.6.5").width;
        };
        return { saira: probe('"Saira-Bold", sans-serif'), fallback: probe("sans-serif") };
      });
      expect(widths.saira).not.toBeCloseTo(widths.fallback, 0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("sets no z-index, cursor, selectability or media query in its sheet", async () => {
    const { page, close } = await openGallery();
    try {
      const sheet = await page.evaluate(async () => {
        const link = document.querySelector<HTMLLinkElement>('link[rel="stylesheet"]')!;
        return (await fetch(link.href)).text();
      });
      expect(sheet).toContain(".vx-root");
      for (const word of ["z-index", "cursor", "user-select", "@media"]) {
        expect(sheet.includes(word), word).toBe(false);
      }
    } finally {
      await close();
    }
  });

  it("keeps a screenshot of the gallery for review", async () => {
    const { page, errors, close } = await openGallery();
    try {
      await page.evaluate(() => document.fonts.ready);
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, "design-gallery.png"), fullPage: true });
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

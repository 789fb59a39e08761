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

async function openGallery(scene = "all", viewport = { width: 1400, height: 1500 }) {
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

  it("keeps a busy key's size and makes a rich toast 420 px wide or as wide as its parent", async () => {
    const { page, errors, close } = await openGallery();
    try {
      const size = (name: string) =>
        page.locator(`[data-name="${name}"]`).evaluate((e) => {
          const r = e.getBoundingClientRect();
          return [r.width, r.height];
        });
      expect(await size("key-busy")).toEqual(await size("key-play"));
      expect((await size("key-play"))[1]).toBe(54);
      // The busy key's spinner is turning.
      const spin = page.locator('[data-name="key-busy"] .vx-button__spin--run');
      await spin.waitFor();
      await expect
        .poll(() => spin.evaluate((e) => getComputedStyle(e).transform), { timeout: 5_000 })
        .not.toMatch(/^(none|matrix\(1, 0, 0, 1, 0, 0\))$/);
      expect(await styleOf(page, '[data-name="bar-73"] .vx-bar__fill', "width")).toBe("219px");

      const toast = '[data-name="toast-rich"]';
      expect((await size("toast-rich"))[0]).toBe(420);
      // Four 14 px lines of the code at most.
      expect(await styleOf(page, `${toast} .vx-toast__code .vx-text`, "height")).toBe("56px");
      await page.locator(toast).evaluate((e) => (e.parentElement!.style.width = "300px"));
      expect((await size("toast-rich"))[0]).toBe(300);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("paints an open select's list above an open popup layer, with no z-index", async () => {
    const { page, errors, close } = await openGallery("layered", { width: 1000, height: 620 });
    try {
      const list = page.getByRole("listbox", { name: "LANGUAGE" });
      await list.waitFor();
      const seen = await page.evaluate(() => {
        const listbox = document.querySelector('[role="listbox"]')!;
        const hits = [...listbox.querySelectorAll('[role="option"]')].map((o) => {
          const r = o.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return hit !== null && listbox.contains(hit);
        });
        const box = document.querySelector(".vx-select__box")!.getBoundingClientRect();
        const placed = listbox.getBoundingClientRect();
        const scrim = document.querySelector(".vx-popup-layer__scrim")!.getBoundingClientRect();
        const zIndexes = new Set(
          [...document.querySelectorAll("*")].map((e) => getComputedStyle(e).zIndex),
        );
        return {
          hits,
          inRoot: listbox.parentElement!.classList.contains("vx-root"),
          gapBelow: Math.round(placed.top - box.bottom),
          sameLeft: Math.round(placed.left) === Math.round(box.left),
          sameWidth: Math.round(placed.width) === Math.round(box.width),
          scrim: [scrim.left, scrim.top, scrim.width, scrim.height],
          zIndexes: [...zIndexes],
        };
      });
      expect(seen).toEqual({
        hits: [true, true],
        inRoot: true,
        gapBelow: 6,
        sameLeft: true,
        sameWidth: true,
        scrim: [0, 0, 1000, 620],
        zIndexes: ["auto"],
      });
      // A layer whose in state is set already appears at once when displayed, without a slide.
      const reopened = await page.evaluate(() => {
        const layer = document.querySelector(".vx-popup-layer")!;
        const popup = layer.querySelector(".vx-popup")!;
        layer.classList.remove("vx-popup-layer--open");
        const closed = getComputedStyle(layer).display;
        layer.classList.add("vx-popup-layer--open");
        const style = getComputedStyle(popup);
        return [closed, style.opacity, style.transform];
      });
      expect(reopened).toEqual(["none", "1", "none"]);
      // A choice closes the list and shows in the box.
      await page.getByRole("option", { name: "English" }).click();
      await list.waitFor({ state: "detached" });
      expect(await page.locator(".vx-select__box").textContent()).toBe("English");
      mkdirSync(artifacts, { recursive: true });
      await page.getByRole("combobox", { name: "LANGUAGE English" }).click();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifacts, "design-layered.png") });
      expect(errors).toEqual([]);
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

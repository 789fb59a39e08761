import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { translate, type Locale } from "../src/i18n/translate.ts";
import { phaseIds } from "../src/phases/phaseTable.ts";
import {
  FakeBackend,
  installedGame,
  openLauncherPage,
  pageServerAndBrowser,
  timeout,
} from "./harness.ts";

// What assistive technology is told, checked by axe-core with its default rules on every screen:
// each preview phase, and a live page with unread notes, its panel and each sheet open, in both
// languages. A person who works by voice says what is shown, so every name has to contain it.

const env = pageServerAndBrowser();

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

const browserLocale: Record<Locale, string> = { en: "en-US", tr: "tr-TR" };

/** Waits until every motion has ended, so that what axe reads is what stays on the screen. */
async function resting(page: Page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => {
          const target = (a.effect as KeyframeEffect | null)?.target;
          return !(target instanceof Element && target.closest(".vx-button__spin"));
        })
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

/** axe-core's violations on the page as it is now: the rule and the elements it names. */
async function violations(page: Page, screen: string): Promise<string[]> {
  await resting(page);
  // Evaluated through the browser's debugging protocol, which the page's security policy allows.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: typeof import("axe-core") }).axe;
    const result = await axe.run(document);
    return result.violations.map(
      (v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
    );
  });
  return found.map((v) => `${screen}: ${v}`);
}

const releases = [
  { version: "1.1.0", date: "2025-08-05", changes: ["Faster start"] },
  { version: "1.0.0", date: "2025-07-01", changes: ["First release"] },
];

describe("accessible names", () => {
  for (const locale of ["en", "tr"] as const) {
    const t = (key: string) => translate(locale, key);

    it(`leaves axe-core nothing to report in any preview phase (${locale})`, { timeout: 120_000 }, async () => {
      const { page, close } = await openLauncherPage(env.browser, env.server, new FakeBackend(), {
        locale: browserLocale[locale],
      });
      try {
        const found: string[] = [];
        for (const phase of phaseIds) {
          await page.goto(`${env.server.url}/?state=${phase}`);
          await page.locator('[data-name="launcher"]').waitFor(timeout);
          found.push(...(await violations(page, phase)));
        }
        expect(found).toEqual([]);
      } finally {
        await close();
      }
    });

    it(`names WHAT'S NEW with its NEW badge, and leaves axe-core nothing to report with the panel or a sheet open (${locale})`, { timeout: 60_000 }, async () => {
      const backend = installedGame("1.1.0", releases);
      const { page, close } = await openLauncherPage(env.browser, env.server, backend, {
        locale: browserLocale[locale],
      });
      try {
        await page.getByText(t("phase.ready.status")).waitFor(timeout);
        // The name says what is shown: the label, then the badge.
        const whatsNew = page.getByRole("button", {
          name: `${t("chrome.whatsNew")} ${t("chrome.new")}`,
          exact: true,
        });
        await whatsNew.waitFor(timeout);
        const found = await violations(page, "ready with unread notes");

        await whatsNew.click();
        await page.getByRole("region", { name: t("chrome.whatsNew") }).waitFor(timeout);
        found.push(...(await violations(page, "notes panel")));
        await page.getByRole("button", { name: t("chrome.allNotes"), exact: true }).click();
        await page.getByRole("dialog", { name: t("sheet.notes.title") }).waitFor(timeout);
        found.push(...(await violations(page, t("sheet.notes.title"))));
        await page.keyboard.press("Escape");
        await page.getByRole("dialog").waitFor({ state: "detached", ...timeout });

        for (const [tool, sheet] of [
          ["action.settings", "sheet.settings.title"],
          ["action.repair", "sheet.repair.title"],
          ["action.report", "sheet.report.title"],
        ] as const) {
          await page.getByRole("button", { name: t(tool), exact: true }).click();
          await page.getByRole("dialog", { name: t(sheet) }).waitFor(timeout);
          found.push(...(await violations(page, t(sheet))));
          await page.keyboard.press("Escape");
          await page.getByRole("dialog").waitFor({ state: "detached", ...timeout });
        }
        expect(found).toEqual([]);
      } finally {
        await close();
      }
    });
  }
});

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { translate, type Locale, type TextKey } from "../src/i18n/translate.ts";
import {
  FakeBackend,
  fail,
  firstRunOffer,
  installedGame,
  nothingInstalled,
  openLauncherPage,
  pageServerAndBrowser,
  timeout,
  type Handler,
} from "./harness.ts";

// What a screen reader is given: Chromium's accessibility tree (roles, names, descriptions,
// states) and the document's text, in both languages.

const env = pageServerAndBrowser();
const locales: Locale[] = ["en", "tr"];

const backendWith = (overrides: Record<string, Handler> = {}) =>
  installedGame("1.1.0", [{ version: "1.1.0", date: "2025-08-05", changes: ["Faster start"] }], overrides);

async function open(locale: Locale, backend: FakeBackend) {
  return openLauncherPage(env.browser, env.server, backend, {
    locale: locale === "tr" ? "tr-TR" : "en-US",
  });
}

interface Node {
  role: string;
  name: string;
  description: string;
  expanded: boolean | undefined;
}

/** Every node of the accessibility tree that assistive technology is given. */
async function tree(page: Page): Promise<Node[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: Array<{
        ignored: boolean;
        role?: { value?: unknown };
        name?: { value?: unknown };
        description?: { value?: unknown };
        properties?: Array<{ name: string; value: { value?: unknown } }>;
      }>;
    };
    return nodes
      .filter((n) => !n.ignored)
      .map((n) => ({
        role: String(n.role?.value ?? ""),
        name: String(n.name?.value ?? ""),
        description: String(n.description?.value ?? ""),
        expanded: n.properties?.find((p) => p.name === "expanded")?.value.value as
          | boolean
          | undefined,
      }));
  } finally {
    await cdp.detach();
  }
}

const withRole = async (page: Page, role: string) =>
  (await tree(page)).filter((n) => n.role === role);

describe("what a screen reader reads", () => {
  for (const locale of locales) {
    const t = (key: TextKey) => translate(locale, key);

    it(`reads the error plate's and the toast's messages, not only their titles (${locale})`, async () => {
      const signature = "manifest signature is not valid for this launcher's public key";
      let opened = await open(
        locale,
        backendWith({ get_status: nothingInstalled, check_for_update: () => fail(signature) }),
      );
      try {
        await opened.page.locator(".vx-launcher-readout--plate").waitFor(timeout);
        const plate = (await withRole(opened.page, "status")).find(
          (n) => n.name === t("error.signatureRejected"),
        );
        expect(plate).toMatchObject({
          description: `${t("error.signatureRejected.detail")} ${signature}`,
        });
      } finally {
        await opened.close();
      }

      const unreachable = "cannot reach the release service (timed out)";
      opened = await open(
        locale,
        backendWith({
          get_status: () => fail(unreachable),
          check_for_update: firstRunOffer,
        }),
      );
      try {
        await opened.page.locator(".vx-toast--in").waitFor(timeout);
        expect(await withRole(opened.page, "alert")).toEqual([
          {
            role: "alert",
            name: t("error.noConnection"),
            description: unreachable,
            expanded: undefined,
          },
        ]);
      } finally {
        await opened.close();
      }
    });

    it(`names WHAT'S NEW with its badge as shown, says whether its panel is open, and names Reveal and the BACK keys apart (${locale})`, async () => {
      const { page, errors, close } = await open(locale, backendWith());
      try {
        await page.getByText(t("phase.ready.status")).waitFor(timeout);
        const toggle = async (name: string) =>
          (await withRole(page, "button")).find((n) => n.name === name);
        // A person who works by voice says what is shown: the label, then the badge.
        const unread = `${t("chrome.whatsNew")} ${t("chrome.new")}`;
        expect(await toggle(unread)).toMatchObject({ description: "", expanded: false });
        await page.getByRole("button", { name: unread, exact: true }).click();
        await page.getByRole("region", { name: t("chrome.whatsNew") }).waitFor(timeout);
        // Seen now: no badge.
        expect(await toggle(t("chrome.whatsNew"))).toMatchObject({ expanded: true });

        await page.getByRole("button", { name: t("action.settings"), exact: true }).click();
        await page.getByRole("dialog", { name: t("sheet.settings.title") }).waitFor(timeout);
        const reveal = page.getByRole("button", { name: t("row.openLogs.name"), exact: true });
        expect(await reveal.textContent()).toBe(t("row.openLogs.value"));
        await page.keyboard.press("Escape");

        for (const [tool, title] of [
          ["action.settings", "sheet.settings.title"],
          ["action.repair", "sheet.repair.title"],
          ["action.report", "sheet.report.title"],
        ] as const) {
          await page.getByRole("button", { name: t(tool), exact: true }).click();
          const sheet = page.getByRole("dialog", { name: t(title) });
          await sheet.waitFor(timeout);
          const backs = await sheet
            .getByRole("button", { name: t("action.back") })
            .evaluateAll((all) => all.map((b) => b.getAttribute("aria-label") ?? b.textContent));
          expect(backs, t(title)).toEqual([`${t("action.back")}, ${t(title)}`, t("action.back")]);
          await page.keyboard.press("Escape");
        }
        expect(errors).toEqual([]);
      } finally {
        await close();
      }
    });

    it(`keeps the lockup's words out of the document's text while drawing them (${locale})`, async () => {
      const { page, close } = await open(locale, backendWith());
      try {
        await page.getByText(t("phase.ready.status")).waitFor(timeout);
        await page.evaluate(() => document.fonts.ready);
        const words = [t("chrome.credit"), "Alpha", t("chrome.tagline")];
        const text = await page.evaluate(() => document.body.innerText);
        const snapshot = await page.locator("body").ariaSnapshot();
        for (const w of words) {
          expect(text, w).not.toContain(w);
          expect(snapshot, w).not.toContain(w);
          const shown = page.getByText(w, { exact: true }).filter({ visible: true });
          expect(await shown.count(), w).toBe(0);
        }
        // Drawn all the same, as wide as the words take.
        const drawn = await page.locator(".vx-boot-lockup .vx-text").evaluateAll((all) =>
          all.map((e) => ({
            content: getComputedStyle(e, "::before").content,
            width: Math.round(e.getBoundingClientRect().width),
          })),
        );
        expect(drawn.map((d) => d.content)).toEqual(words.map((w) => JSON.stringify(w)));
        for (const d of drawn) expect(d.width, d.content).toBeGreaterThan(20);
      } finally {
        await close();
      }
    });
  }
});

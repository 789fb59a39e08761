import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  deferred,
  FakeBackend,
  fail,
  installedGame,
  openLauncherPage,
  pageServerAndBrowser,
  shotsFolder,
  timeout,
  type Handler,
} from "./harness.ts";

// The tools, the WHAT'S NEW panel and the four sheets, found by role and name as a person would.

const env = pageServerAndBrowser();
const shots = shotsFolder("sheets");

/** Keeps a picture of the open sheet for review, once its motions have ended. */
async function keep(page: Page, name: string) {
  mkdirSync(shots, { recursive: true });
  await page.evaluate(() =>
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))),
  );
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const releases = [
  { version: "1.1.0", date: "2025-08-05", changes: ["Faster start", "Fewer crashes"] },
  { version: "1.0.1", date: "2025-07-20", changes: ["A fix"] },
  { version: "1.0.0", date: "2025-07-01", changes: ["First release"] },
];

const backendWith = (overrides: Record<string, Handler> = {}) =>
  installedGame("1.1.0", releases, overrides);

async function openReady(backend = backendWith(), query = "") {
  const opened = await openLauncherPage(env.browser, env.server, backend, { query });
  await opened.page.getByText("Zorvane 1.1.0 is up to date.").waitFor(timeout);
  return opened;
}

const tool = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const dialogs = (page: Page) => page.getByRole("dialog");
const panel = (page: Page) => page.getByRole("region", { name: "WHAT’S NEW" });
const badge = (page: Page) => page.locator('[data-name="whats-new"] .vx-button__badge .vx-chip');

/** Every command the page has sent so far has reached the backend. */
async function roundTrip(page: Page) {
  await page.evaluate(() => window.__ZORVANE__!.invoke("launcher_version", {}));
}

describe("the sheets", () => {
  it("opening a sheet closes the panel; BACK, the close control, the backdrop and Escape close it", async () => {
    const { page, errors, close } = await openReady();
    try {
      await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
      await panel(page).waitFor(timeout);
      await keep(page, "whats-new-panel");
      await page.getByRole("button", { name: "ALL PATCH NOTES" }).click();
      await page.getByRole("dialog", { name: "PATCH NOTES" }).waitFor(timeout);
      await keep(page, "patch-notes");
      expect(await panel(page).count()).toBe(0);
      expect(await dialogs(page).count()).toBe(1);
      await page.getByRole("dialog").getByRole("button", { name: "BACK" }).last().click();
      expect(await dialogs(page).count()).toBe(0);
      expect(await panel(page).count()).toBe(0);

      const closers: Array<[string, (p: Page) => Promise<void>]> = [
        ["BACK", (p) => p.getByRole("dialog").getByRole("button", { name: "BACK" }).last().click()],
        [
          "the close control",
          (p) => p.getByRole("dialog").getByRole("button", { name: "BACK" }).first().click(),
        ],
        // The left edge is backdrop for the centred dialogs and the right-hand sheets alike.
        ["the backdrop", (p) => p.mouse.click(12, 310)],
        ["Escape", (p) => p.keyboard.press("Escape")],
      ];
      const sheets = [
        ["REPORT", "REPORT A PROBLEM"],
        ["SETTINGS", "SETTINGS"],
        ["REPAIR", "REPAIR INSTALL"],
      ] as const;
      for (const [name, closer] of closers) {
        for (const [toolName, title] of sheets) {
          await tool(page, toolName).click();
          await page.getByRole("dialog", { name: title }).waitFor(timeout);
          expect(await dialogs(page).count(), `${title}`).toBe(1);
          await closer(page);
          expect(await dialogs(page).count(), `${name} closes ${title}`).toBe(0);
        }
      }
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("sends one report for a double click, cannot be closed meanwhile, and keeps note and outcome", async () => {
    const first = deferred<unknown>();
    const answers = [() => first.promise, () => fail("could not write /r/reports/r.txt: disk full")];
    const backend = backendWith({ collect_report: () => answers.shift()!() });
    const { page, errors, close } = await openReady(backend);
    try {
      await tool(page, "REPORT").click();
      const sheet = page.getByRole("dialog", { name: "REPORT A PROBLEM" });
      const note = " it froze\n  on the map ";
      await sheet.getByRole("textbox", { name: "Add a note" }).fill(note);
      await sheet.getByRole("button", { name: "CREATE REPORT" }).dblclick();
      await backend.waitForCall("collect_report");
      await roundTrip(page);
      expect(backend.callsOf("collect_report")).toEqual([{ note }]);

      // Busy: nothing closes it.
      await page.keyboard.press("Escape");
      await page.mouse.click(12, 310);
      expect(await sheet.getByRole("button", { name: "BACK" }).first().isDisabled()).toBe(true);
      expect(await sheet.getByRole("button", { name: "BACK" }).last().isDisabled()).toBe(true);
      expect(await dialogs(page).count()).toBe(1);

      first.resolve("/r/reports/report-1.txt");
      const done =
        "Report saved and shown in your file manager. Attach it to your Discord message.";
      await sheet.getByText(done).waitFor(timeout);
      await sheet.getByText("/r/reports/report-1.txt").waitFor(timeout);
      await keep(page, "report-done");
      await sheet.getByRole("button", { name: "BACK" }).last().click();
      expect(await dialogs(page).count()).toBe(0);
      await tool(page, "REPORT").click();
      await sheet.getByText(done).waitFor(timeout);
      await sheet.getByText("/r/reports/report-1.txt").waitFor(timeout);
      expect(await sheet.getByRole("textbox", { name: "Add a note" }).inputValue()).toBe(note);
      expect(await sheet.getByText("abc1234").count()).toBe(1);

      // A second report, which fails: the error notice, no path, the note still there.
      await sheet.getByRole("button", { name: "CREATE REPORT" }).click();
      await sheet
        .getByText("Could not create the report: could not write /r/reports/r.txt: disk full")
        .waitFor(timeout);
      expect(await sheet.getByText("/r/reports/report-1.txt").isVisible()).toBe(false);
      expect(backend.callsOf("collect_report")).toEqual([{ note }, { note }]);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("shows the badge until WHAT'S NEW is pressed, and remembers the seen version across a reload", async () => {
    const backend = backendWith();
    const { page, close } = await openReady(backend);
    try {
      await badge(page).waitFor(timeout);
      const whatsNew = page.getByRole("button", { name: /WHAT’S NEW/ });
      await whatsNew.click();
      await panel(page).waitFor(timeout);
      // Two releases of three in the panel, the NEW chip on the first only.
      expect(await panel(page).locator('[data-name="release"]').count()).toBe(2);
      expect(await panel(page).getByText("NEW", { exact: true }).filter({ visible: true }).count()).toBe(1);
      await whatsNew.click();
      expect(await panel(page).count()).toBe(0);
      expect(await badge(page).count()).toBe(0);
      expect(await page.evaluate(() => localStorage.getItem("vask.launcher.notesSeen"))).toBe(
        "1.1.0",
      );

      await page.reload();
      await page.getByText("Zorvane 1.1.0 is up to date.").waitFor(timeout);
      await roundTrip(page);
      expect(await badge(page).count()).toBe(0);

      // Any other newest version brings the badge back; the sheet lists all of them.
      backend.on("patch_notes", [{ version: "1.0.9", date: "2025-06-01", changes: ["x"] }, ...releases]);
      await page.reload();
      await badge(page).waitFor(timeout);
      await whatsNew.click();
      await page.getByRole("button", { name: "ALL PATCH NOTES" }).click();
      const sheet = page.getByRole("dialog", { name: "PATCH NOTES" });
      await sheet.waitFor(timeout);
      expect(await sheet.locator('[data-name="release"]').count()).toBe(4);
      expect(await sheet.getByText("NEW", { exact: true }).filter({ visible: true }).count()).toBe(1);
    } finally {
      await close();
    }
  });

  it("switches the language inside the open settings sheet; Escape in the open list closes only the list", async () => {
    const { page, close } = await openReady();
    try {
      await tool(page, "SETTINGS").click();
      const sheet = page.getByRole("dialog", { name: "SETTINGS" });
      await sheet.waitFor(timeout);
      for (const value of ["/r", "Alpha", "0.6.5"]) {
        await sheet.getByText(value, { exact: true }).waitFor(timeout);
      }
      await keep(page, "settings");
      const language = sheet.getByRole("combobox", { name: "Language English" });
      await language.click();
      await page.getByRole("listbox", { name: "Language" }).waitFor(timeout);
      await keep(page, "settings-language-list");
      await page.keyboard.press("Escape");
      await page.getByRole("listbox").waitFor({ state: "detached", ...timeout });
      expect(await dialogs(page).count()).toBe(1);

      await language.click();
      await page.getByRole("option", { name: "Türkçe" }).click();
      const turkish = page.getByRole("dialog", { name: "AYARLAR" });
      await turkish.waitFor(timeout);
      await turkish.getByText("Dil", { exact: true }).filter({ visible: true }).waitFor(timeout);
      expect(await turkish.getByRole("combobox", { name: "Dil Türkçe" }).textContent()).toContain("Türkçe");
      await page.getByText("HAZIR").waitFor(timeout);
      await keep(page, "settings-tr");
      expect(await page.evaluate(() => localStorage.getItem("vask.launcher.locale"))).toBe("tr");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: /YENİLİKLER/ }).click();
      // The release dates follow the new language.
      await page.getByRole("region", { name: "YENİLİKLER" }).getByText("05 Ağu").waitFor(timeout);
    } finally {
      await close();
    }
  });

  it("shows a failed Reveal in the hostile tone until the next press, and disables Reveal in the preview", async () => {
    const outcomes: Handler[] = [fail("could not open /r/logs: no file manager"), "/r/logs"];
    const backend = backendWith({ open_log_dir: () => outcomes.shift() });
    const { page, close } = await openReady(backend);
    try {
      await tool(page, "SETTINGS").click();
      const sheet = page.getByRole("dialog", { name: "SETTINGS" });
      await sheet.getByRole("button", { name: "Reveal" }).click();
      const failure = sheet.getByText("could not open /r/logs: no file manager");
      await failure.waitFor(timeout);
      expect(await failure.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(255, 143, 136)");
      await keep(page, "settings-reveal-failed");
      expect(await sheet.getByText("Where REPORT collects its evidence from").count()).toBe(0);
      await sheet.getByRole("button", { name: "Reveal" }).click();
      await sheet.getByText("Where REPORT collects its evidence from").waitFor(timeout);
      expect(backend.callsOf("open_log_dir")).toHaveLength(2);
    } finally {
      await close();
    }

    const preview = await openLauncherPage(env.browser, env.server, new FakeBackend(), {
      query: "?state=ready",
    });
    try {
      await tool(preview.page, "SETTINGS").click();
      const sheet = preview.page.getByRole("dialog", { name: "SETTINGS" });
      expect(await sheet.getByRole("button", { name: "Reveal" }).isDisabled()).toBe(true);
    } finally {
      await preview.close();
    }
  });

  it("closes the repair sheet before START REPAIR starts the repair", async () => {
    const repair = deferred<unknown>();
    const backend = backendWith({ repair_install: () => repair.promise });
    const { page, close } = await openReady(backend);
    try {
      await tool(page, "REPAIR").click();
      const sheet = page.getByRole("dialog", { name: "REPAIR INSTALL" });
      await sheet.getByText("Every file is re-hashed").waitFor(timeout);
      await keep(page, "repair");
      await sheet.getByRole("button", { name: "START REPAIR" }).click();
      expect(await dialogs(page).count()).toBe(0);
      await page.getByText("REPAIRING").waitFor(timeout);
      await page.getByText("Checking every file against the signed list…").waitFor(timeout);
      await backend.waitForCall("repair_install");
      repair.resolve({ cancelled: false, version: "1.1.0", doneBytes: 0, totalBytes: 0 });
      await page.getByText("Nothing was wrong. Zorvane 1.1.0 is intact.").waitFor(timeout);
    } finally {
      await close();
    }
  });

  it("scrolls the lists by the wheel and brings them back to their rest when they open again", async () => {
    const many = Array.from({ length: 12 }, (_, i) => ({
      version: `1.${12 - i}.0`,
      date: "2025-08-05",
      changes: ["One change", "Another change", "A third change", "A fourth change"],
    }));
    const { page, close } = await openLauncherPage(
      env.browser,
      env.server,
      backendWith({ patch_notes: many, collect_report: "/r/reports/report-1.txt" }),
    );
    // In the idle state the report sheet's content fits; an outcome above the rows overflows it.
    let reported = false;
    const openReport = async () => {
      await tool(page, "REPORT").click();
      if (reported) return;
      reported = true;
      await page.getByRole("button", { name: "CREATE REPORT" }).click();
      await page.getByText("/r/reports/report-1.txt").waitFor(timeout);
    };
    const top = (selector: string) =>
      page.locator(selector).evaluate((e) => Math.round(e.scrollTop));
    // The report's list rests at its end while an outcome shows under the note.
    const rest = (selector: string) =>
      selector === ".vx-launcher-report"
        ? page.locator(selector).evaluate((e) => Math.round(e.scrollHeight - e.clientHeight))
        : Promise.resolve(0);
    try {
      await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
      await panel(page).waitFor(timeout);
      const lists: Array<[string, () => Promise<void>, () => Promise<void>]> = [
        [
          '[data-name="notes-panel"] [data-name="list"]',
          async () => {},
          () => page.getByRole("button", { name: /WHAT’S NEW/ }).click(),
        ],
        [
          ".vx-launcher-notes-sheet",
          async () => {
            await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
            await page.getByRole("button", { name: "ALL PATCH NOTES" }).click();
          },
          () => page.keyboard.press("Escape"),
        ],
        [
          ".vx-launcher-report",
          openReport,
          () => page.keyboard.press("Escape"),
        ],
      ];
      for (const [selector, open, shut] of lists) {
        await open();
        const list = await page.locator(selector).boundingBox();
        const resting = await rest(selector);
        await page.mouse.move(list!.x + list!.width / 2, list!.y + list!.height / 2);
        await page.mouse.wheel(0, resting === 0 ? 120 : -120);
        await expect.poll(() => top(selector), { timeout: 5_000 }).not.toBe(resting);
        await shut();
        // A closed sheet is not laid out, so it has no end to rest at until it opens again.
        if (resting === 0) expect(await top(selector), selector).toBe(0);
        await open();
        if (selector.includes("notes-panel")) {
          await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
        }
        expect(await top(selector), selector).toBe(resting);
        await shut();
      }
    } finally {
      await close();
    }
  });
});

describe("the sheets by keyboard", () => {
  /** Where focus is: the dialog it lies in (or "outside") and the focused element's name. */
  const focusAt = (page: Page) =>
    page.evaluate(() => {
      const at = document.activeElement as HTMLElement | null;
      const dialog = at?.closest('[role="dialog"]');
      const title = dialog?.querySelector(".vx-popup__title")?.textContent ?? "outside";
      const name = at === dialog ? "dialog" : (at?.getAttribute("aria-label") ?? at?.textContent);
      return { dialog: title, name: name ?? "" };
    });

  it("holds focus in an open sheet, acts on nothing behind it, and gives focus back on closing", async () => {
    const backend = backendWith({
      check_for_update: {
        state: "updateReady",
        installedVersion: "1.1.0",
        targetVersion: "1.2.0",
        downloadBytes: 5_000_000,
        fileCount: 3,
        detail: "",
      },
      install_update: () => new Promise(() => {}),
    });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend);
    const screenCommands = () =>
      backend.calls.filter((c) =>
        ["check_for_update", "install_update", "repair_install", "open_wiki"].includes(c.name),
      ).length;
    try {
      await page.getByRole("button", { name: "UPDATE" }).waitFor(timeout);
      const sheets = [
        ["REPORT", "REPORT A PROBLEM"],
        ["SETTINGS", "SETTINGS"],
        ["REPAIR", "REPAIR INSTALL"],
      ] as const;
      for (const [toolName, title] of sheets) {
        const sent = screenCommands();
        await tool(page, toolName).click();
        await page.getByRole("dialog", { name: title }).waitFor(timeout);
        // Focus on the dialog itself, which its title names; Enter there does nothing.
        expect(await focusAt(page)).toEqual({ dialog: title, name: "dialog" });
        expect(
          await page.evaluate(() => document.activeElement?.getAttribute("aria-labelledby")),
        ).toBe(await page.getByRole("dialog").locator(".vx-popup__title").getAttribute("id"));
        await page.keyboard.press("Enter");
        await page.keyboard.press("Tab");
        expect(await focusAt(page), `first Tab in ${title}`).toEqual({
          dialog: title,
          name: `BACK, ${title}`,
        });
        for (const key of ["Tab", "Shift+Tab"]) {
          for (let i = 0; i < 20; i++) {
            await page.keyboard.press(key);
            const at = await focusAt(page);
            expect(at.dialog, `${key} ${i + 1} in ${title}: ${at.name}`).toBe(title);
          }
        }
        await roundTrip(page);
        expect(screenCommands(), `commands sent behind ${title}`).toBe(sent);
        await page.keyboard.press("Escape");
        expect(await dialogs(page).count()).toBe(0);
        expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(toolName);
      }

      // PATCH NOTES: ALL PATCH NOTES went away with the panel, so focus goes to WHAT'S NEW.
      await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
      await page.getByRole("button", { name: "ALL PATCH NOTES" }).click();
      await page.getByRole("dialog", { name: "PATCH NOTES" }).waitFor(timeout);
      for (let i = 0; i < 5; i++) await page.keyboard.press("Tab");
      expect((await focusAt(page)).dialog).toBe("PATCH NOTES");
      await page.keyboard.press("Escape");
      expect(await page.evaluate(() => document.activeElement?.getAttribute("data-name"))).toBe(
        "whats-new",
      );

      // While a sheet is open the screen behind is inert, to assistive technology as well.
      await tool(page, "SETTINGS").click();
      expect(await page.locator('[data-name="layout"]').getAttribute("inert")).not.toBeNull();
      const cdp = await page.context().newCDPSession(page);
      const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
        nodes: Array<{ ignored: boolean; name?: { value?: unknown } }>;
      };
      const reached = (name: string) => nodes.some((n) => !n.ignored && n.name?.value === name);
      expect([reached("UPDATE"), reached("WIKI"), reached("Reveal log folder")]).toEqual([
        false,
        false,
        true,
      ]);
      await cdp.detach();
      await page.getByRole("dialog").getByRole("button", { name: "BACK" }).last().click();
      expect(await page.locator('[data-name="layout"]').getAttribute("inert")).toBeNull();
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("SETTINGS");

      // START REPAIR disables REPAIR: focus goes to the main key of the repair's phase, here
      // RETRY, as this backend has no repair.
      await tool(page, "REPAIR").click();
      await page.getByRole("dialog").getByRole("button", { name: "START REPAIR" }).click();
      await page.getByRole("button", { name: "RETRY" }).waitFor(timeout);
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("RETRY");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("works the language list by keys alone, both ways, and Escape or Tab change nothing", async () => {
    const { page, close } = await openReady();
    const box = () =>
      page.evaluate(() => {
        const e = document.activeElement!;
        const active = e.getAttribute("aria-activedescendant");
        return {
          role: e.getAttribute("role"),
          expanded: e.getAttribute("aria-expanded"),
          active: active === null ? null : document.getElementById(active)?.textContent,
        };
      });
    try {
      await tool(page, "SETTINGS").click();
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      const select = page.getByRole("combobox", { name: "Language English" });
      expect(await select.evaluate((e) => e === document.activeElement)).toBe(true);
      expect(await box()).toEqual({ role: "combobox", expanded: "false", active: null });

      await page.keyboard.press("ArrowDown");
      await page.getByRole("listbox", { name: "Language" }).waitFor(timeout);
      expect(await box()).toEqual({ role: "combobox", expanded: "true", active: "English" });
      await page.keyboard.press("ArrowDown");
      expect((await box()).active).toBe("Türkçe");
      await page.keyboard.press("ArrowDown");
      expect((await box()).active).toBe("Türkçe");
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "AYARLAR" }).waitFor(timeout);
      expect(await page.getByRole("listbox").count()).toBe(0);
      const turkish = page.getByRole("combobox", { name: "Dil Türkçe" });
      expect(await turkish.evaluate((e) => e === document.activeElement)).toBe(true);

      await page.keyboard.press(" ");
      expect(await box()).toEqual({ role: "combobox", expanded: "true", active: "Türkçe" });
      await page.keyboard.press("ArrowUp");
      expect((await box()).active).toBe("English");
      await page.keyboard.press(" ");
      await page.getByRole("dialog", { name: "SETTINGS" }).waitFor(timeout);
      expect(await box()).toEqual({ role: "combobox", expanded: "false", active: null });

      // Escape and Tab close the list without a change; Tab moves on to Reveal.
      await page.keyboard.press("Enter");
      await page.keyboard.press("End");
      expect((await box()).active).toBe("Türkçe");
      await page.keyboard.press("Escape");
      expect(await dialogs(page).count()).toBe(1);
      expect(await box()).toEqual({ role: "combobox", expanded: "false", active: null });
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      await page.keyboard.press("Home");
      expect((await box()).active).toBe("English");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Tab");
      expect(await page.getByRole("listbox").count()).toBe(0);
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Reveal");
      expect(await page.evaluate(() => localStorage.getItem("vask.launcher.locale"))).toBe("en");
    } finally {
      await close();
    }
  });

  it("a press outside the open list closes only the list", async () => {
    const backend = backendWith({ open_log_dir: "/r/logs" });
    const { page, close } = await openReady(backend);
    try {
      await tool(page, "SETTINGS").click();
      const sheet = page.getByRole("dialog", { name: "SETTINGS" });
      const language = sheet.getByRole("combobox", { name: "Language English" });
      const presses: Array<[string, () => Promise<void>]> = [
        ["the backdrop", () => page.mouse.click(12, 310)],
        ["Reveal", () => sheet.getByRole("button", { name: "Reveal" }).click()],
        ["the sheet's text", () => sheet.getByText("Install location").click()],
      ];
      for (const [where, press] of presses) {
        await language.click();
        await page.getByRole("listbox").waitFor(timeout);
        await press();
        expect(await page.getByRole("listbox").count(), where).toBe(0);
        expect(await dialogs(page).count(), where).toBe(1);
      }
      await roundTrip(page);
      expect(backend.callsOf("open_log_dir")).toEqual([]);
      // With the list closed, the backdrop closes the sheet again.
      await page.mouse.click(12, 310);
      expect(await dialogs(page).count()).toBe(0);
    } finally {
      await close();
    }
  });

  it("shows the whole note field and its help line when the report sheet opens, and with the outcome after CREATE REPORT", async () => {
    const path = "/home/player/.local/share/zorvane/reports/report-20250805-101010.txt";
    const failure = `could not write ${path}: No space left on device (os error 28)`;
    for (const [locale, toolName, help, create] of [
      ["en", "REPORT", "Optional", "CREATE REPORT"],
      ["tr", "BİLDİR", "İsteğe bağlı", "RAPOR OLUŞTUR"],
    ] as const) {
      const answers: Handler[] = [path, fail(failure)];
      const opened = await openLauncherPage(
        env.browser,
        env.server,
        backendWith({ collect_report: () => answers.shift() }),
      );
      const { page } = opened;
      try {
        await page.evaluate((l) => localStorage.setItem("vask.launcher.locale", l), locale);
        await page.reload();
        await tool(page, toolName).click();
        const sheet = page.getByRole("dialog");
        const field = sheet.getByRole("textbox");
        await field.waitFor(timeout);
        await page.evaluate(() => document.fonts.ready);
        /** What of the field, its help line and the outcome a person sees in the list. */
        const seen = () =>
          field.evaluate((input, helpText) => {
            const list = input.closest(".vx-launcher-report")!;
            const area = list.getBoundingClientRect();
            const box = input.getBoundingClientRect();
            const inView = (e: Element) => {
              const r = e.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return r.top >= area.top && r.bottom <= area.bottom && e.contains(hit);
            };
            const helpLine = Array.from(list.querySelectorAll(".vx-field__help .vx-text")).find(
              (e) => e.textContent === helpText,
            )!;
            // Points just inside the field's rounded corners and the middle of each of its edges.
            const [x0, x1, y0, y1] = [box.left + 3, box.right - 3, box.top + 3, box.bottom - 3];
            const [xm, ym] = [(x0 + x1) / 2, (y0 + y1) / 2];
            const points = [
              [x0, y0],
              [x1, y0],
              [x0, y1],
              [x1, y1],
              [xm, box.top + 1],
              [xm, box.bottom - 1],
              [box.left + 1, ym],
              [box.right - 1, ym],
            ];
            const outcome = list.querySelector('[data-name="outcome"]')!;
            const shownPath = list.querySelector('[data-name="path"]:not([hidden]) .vx-text');
            return {
              height: box.height,
              corners: points.map(([x, y]) => document.elementFromPoint(x!, y!) === input),
              help: inView(helpLine),
              outcome: outcome.checkVisibility()
                ? inView(outcome.querySelector(".vx-notice")!) &&
                  (shownPath === null || inView(shownPath))
                : null,
            };
          }, help);
        const whole = [true, true, true, true, true, true, true, true];
        expect(await seen(), `${locale} idle`).toEqual({
          height: 104,
          corners: whole,
          help: true,
          outcome: null,
        });
        expect(await sheet.locator(".vx-launcher-report").getAttribute("data-fade")).toBeNull();
        await keep(page, `report-${locale}`);

        await sheet.getByRole("button", { name: create }).click();
        await sheet.getByText(path).waitFor(timeout);
        const withOutcome = { height: 104, corners: whole, help: true, outcome: true };
        expect(await seen(), `${locale} done`).toEqual(withOutcome);
        await keep(page, `report-done-${locale}`);
        // Closed and opened again: the same.
        await page.keyboard.press("Escape");
        await tool(page, toolName).click();
        await field.waitFor(timeout);
        expect(await seen(), `${locale} done, opened again`).toEqual(withOutcome);

        await sheet.getByRole("button", { name: create }).click();
        await sheet.getByText(failure, { exact: false }).waitFor(timeout);
        expect(await seen(), `${locale} failed`).toEqual(withOutcome);
        await keep(page, `report-failed-${locale}`);
      } finally {
        await opened.close();
      }
    }
  });

  it("fades a list at an edge with more beyond it", async () => {
    const many = Array.from({ length: 6 }, (_, i) => ({
      version: `1.${6 - i}.0`,
      date: "2025-08-05",
      changes: ["One change", "Another change", "A third change", "A fourth change"],
    }));
    const { page, close } = await openLauncherPage(
      env.browser,
      env.server,
      backendWith({ patch_notes: many }),
    );
    const list = page.locator('[data-name="notes-panel"] [data-name="list"]');
    const fade = () => list.getAttribute("data-fade");
    try {
      await page.getByRole("button", { name: /WHAT’S NEW/ }).click();
      await panel(page).waitFor(timeout);
      await expect.poll(fade, timeout).toBe("below");
      expect(await list.evaluate((e) => getComputedStyle(e).maskImage)).toContain("gradient");
      await keep(page, "whats-new-fade");
      const area = (await list.boundingBox())!;
      await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
      await page.mouse.wheel(0, 60);
      await expect.poll(fade, timeout).toBe("above below");
      await page.mouse.wheel(0, 2000);
      await expect.poll(fade, timeout).toBe("above");
      // No layer of its own for the fade.
      expect(await list.evaluate((e) => getComputedStyle(e).willChange)).toBe("auto");
    } finally {
      await close();
    }
  });
});

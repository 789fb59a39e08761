import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FakeLibrary } from "../../test/fakeLibrary";
import { createApi } from "../api/commands";
import { LauncherController, replacedKeyGraceMs } from "../app/controller";
import { LauncherPage } from "./LauncherPage";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 40; i++) await Promise.resolve();
  });

function renderPage(search = "") {
  const lib = new FakeLibrary();
  lib.auto.set("channel_label", () => "Alpha");
  lib.auto.set("install_paths", () => ({
    contentRoot: "/r/c",
    gameRoot: "/r/g",
    installRoot: "/r",
  }));
  lib.auto.set("launcher_version", () => "0.6.5");
  lib.auto.set("installed_build", () => null);
  const store = new Map<string, string>();
  // The controller's clock, stepped by the test: a deliberate press comes a moment after its key
  // appeared.
  let now = 0;
  const aMomentLater = () => void (now += replacedKeyGraceMs);
  render(
    <LauncherPage
      create={() =>
        new LauncherController({
          api: createApi(lib),
          storage: { read: (k) => store.get(k) ?? null, write: (k, v) => void store.set(k, v) },
          browserLanguage: "en-US",
          search,
          warn: () => {},
          now: () => now,
        })
      }
    />,
  );
  return { lib, store, aMomentLater };
}

async function bootReady(lib: FakeLibrary) {
  await flush();
  lib.answer("get_status", {
    state: "ready",
    installedVersion: "1.2.3",
    targetVersion: null,
    progress: null,
    detail: null,
  });
  await flush();
  lib.answer("server_status", { reachable: true, maintenance: false, message: null });
  lib.answer("patch_notes", [{ version: "1.2.3", date: "2025-08-05", changes: ["Faster start"] }]);
  lib.answer("check_launcher_update", null);
  await flush();
  lib.answer("check_for_update", {
    state: "ready",
    installedVersion: "1.2.3",
    targetVersion: "1.2.3",
    downloadBytes: 0,
    fileCount: 0,
    detail: "",
  });
  await flush();
}

// Role queries walk the whole screen, all four sheets included: slow in jsdom on a busy machine.
describe("the launcher screen", { timeout: 30_000 }, () => {
  it("starts up to ready and plays; the busy key while checking does nothing", async () => {
    const { lib, aMomentLater } = renderPage();
    const main = screen.getByRole("main", { name: "Zorvane launcher" });
    expect(within(main).getByText("CHECKING FOR UPDATES")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "PLAY" }));
    await bootReady(lib);
    expect(lib.count("launch_and_watch")).toBe(0);

    expect(screen.getByText("READY")).toBeDefined();
    expect(screen.getByText("Zorvane 1.2.3 is up to date.")).toBeDefined();
    expect(screen.getByText("SERVERS ONLINE")).toBeDefined();
    expect(screen.getByText("LAUNCHER 0.6.5")).toBeDefined();
    aMomentLater();
    fireEvent.click(screen.getByRole("button", { name: "PLAY" }));
    expect(screen.getByText("RUNNING")).toBeDefined();
    expect(lib.count("launch_and_watch")).toBe(1);
  });

  it("locks REPAIR and SETTINGS while downloading and shows the bar and PAUSE", async () => {
    const { lib, aMomentLater } = renderPage("?state=updateReady");
    await flush();
    aMomentLater();
    fireEvent.click(screen.getByRole("button", { name: "UPDATE" }));
    expect(screen.getByRole("progressbar").getAttribute("aria-valuetext")).toBe("0%");
    expect((screen.getByRole("button", { name: "REPAIR" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect((screen.getByRole("button", { name: "SETTINGS" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    // The second click of a double click on UPDATE lands on the PAUSE that replaced it.
    fireEvent.click(screen.getByRole("button", { name: "PAUSE" }));
    await flush();
    expect(lib.count("pause_install")).toBe(0);
    aMomentLater();
    fireEvent.click(screen.getByRole("button", { name: "PAUSE" }));
    await flush();
    expect(lib.count("pause_install")).toBe(1);
  });

  it("keeps an open repair sheet readable when the screen locks, with START REPAIR disabled", async () => {
    const { lib } = renderPage("?state=updateReady");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "REPAIR" }));
    const dialog = screen.getByRole("dialog", { name: "REPAIR INSTALL" });
    const start = within(dialog).getByRole("button", { name: "START REPAIR" }) as HTMLButtonElement;
    expect(start.disabled).toBe(false);
    // A download started elsewhere (here its first progress event) locks the screen.
    act(() =>
      lib.emit("install-progress", {
        doneBytes: 1,
        totalBytes: 2,
        percent: 50,
        current: "Data.pak",
        phase: "downloading",
      }),
    );
    expect(screen.getByRole("dialog", { name: "REPAIR INSTALL" })).toBe(dialog);
    expect(start.disabled).toBe(true);
    fireEvent.click(start);
    expect(lib.count("repair_install")).toBe(0);
    expect(within(dialog).getByText("Every file is re-hashed")).toBeDefined();
    fireEvent.click(within(dialog).getByRole("button", { name: "BACK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("switches the language from the settings sheet, which closes on Escape", async () => {
    const { lib, store } = renderPage();
    await bootReady(lib);
    fireEvent.click(screen.getByRole("button", { name: "SETTINGS" }));
    const dialog = screen.getByRole("dialog", { name: "SETTINGS" });
    expect(within(dialog).getByText("/r")).toBeDefined();
    fireEvent.click(within(dialog).getByRole("combobox", { name: "Language English" }));
    fireEvent.click(screen.getByRole("option", { name: "Türkçe" }));
    expect(store.get("vask.launcher.locale")).toBe("tr");
    expect(screen.getByRole("dialog", { name: "AYARLAR" })).toBeDefined();
    expect(screen.getByText("HAZIR")).toBeDefined();
    // Built before the switch: stays English until a run replaces it.
    expect(screen.getByText("Zorvane 1.2.3 is up to date.")).toBeDefined();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the report sheet open while the report is collected, then shows its outcome", async () => {
    const { lib } = renderPage();
    await bootReady(lib);
    fireEvent.click(screen.getByRole("button", { name: "REPORT" }));
    const dialog = screen.getByRole("dialog", { name: "REPORT A PROBLEM" });
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: " it froze " } });
    // Two clicks in one tick, before the busy key is drawn: one report.
    const create = within(dialog).getByRole("button", { name: "CREATE REPORT" });
    act(() => {
      create.click();
      create.click();
    });
    expect(lib.count("collect_report")).toBe(1);
    expect(lib.pending("collect_report").args).toEqual({ note: " it froze " });
    fireEvent.keyDown(document, { key: "Escape" });
    // Neither BACK nor the close control (whose tip is BACK) can close it meanwhile.
    const backs = within(dialog).getAllByRole("button", { name: /^BACK/ }) as HTMLButtonElement[];
    expect(backs.map((b) => b.disabled)).toEqual([true, true]);
    expect(screen.getByRole("dialog", { name: "REPORT A PROBLEM" })).toBeDefined();
    lib.answer("collect_report", "/r/reports/report-1.txt");
    await flush();
    expect(within(dialog).getByText("/r/reports/report-1.txt")).toBeDefined();
    fireEvent.click(backs[1]!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("sends Reveal and WIKI, and shows a failed Reveal in its row until the next press", async () => {
    const { lib } = renderPage();
    await bootReady(lib);
    fireEvent.click(screen.getByRole("button", { name: "WIKI" }));
    expect(lib.pending("open_wiki").args).toEqual({ lang: "en" });
    lib.fail("open_wiki", "could not open the wiki: No such file or directory (os error 2)");

    fireEvent.click(screen.getByRole("button", { name: "SETTINGS" }));
    const dialog = screen.getByRole("dialog", { name: "SETTINGS" });
    const reveal = within(dialog).getByRole("button", { name: "Reveal log folder" });
    fireEvent.click(reveal);
    const message = "could not open /h/logs: No such file or directory (os error 2)";
    lib.fail("open_log_dir", message);
    await flush();
    expect(within(dialog).getByText(message)).toBeDefined();
    fireEvent.click(reveal);
    expect(within(dialog).queryByText(message)).toBeNull();
    lib.answer("open_log_dir", "/h/logs");
    await flush();
    expect(within(dialog).getByText("Where REPORT collects its evidence from")).toBeDefined();
    // The failed wiki changed nothing on the screen.
    expect(screen.queryByText(/could not open the wiki/)).toBeNull();
  });

  it("in preview sends CREATE REPORT and WIKI as in live use, with Reveal disabled", async () => {
    const { lib } = renderPage("?state=ready");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "WIKI" }));
    fireEvent.click(screen.getByRole("button", { name: "REPORT" }));
    const report = screen.getByRole("dialog", { name: "REPORT A PROBLEM" });
    fireEvent.change(within(report).getByRole("textbox"), { target: { value: "froze\n" } });
    fireEvent.click(within(report).getByRole("button", { name: "CREATE REPORT" }));
    expect(lib.names()).toEqual(["open_wiki", "collect_report"]);
    expect(lib.pending("open_wiki").args).toEqual({ lang: "en" });
    expect(lib.pending("collect_report").args).toEqual({ note: "froze\n" });
    lib.answer("collect_report", "/r/reports/zorvane-report-1.txt");
    await flush();
    expect(within(report).getByText("/r/reports/zorvane-report-1.txt")).toBeDefined();

    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "SETTINGS" }));
    const settings = screen.getByRole("dialog", { name: "SETTINGS" });
    const reveal = within(settings).getByRole("button", {
      name: "Reveal log folder",
    }) as HTMLButtonElement;
    expect(reveal.disabled).toBe(true);
    fireEvent.click(reveal);
    expect(lib.count("open_log_dir")).toBe(0);
  });

  it("shows the NEW badge until WHAT'S NEW is pressed, and START REPAIR closes its sheet first", async () => {
    const { lib, store } = renderPage();
    await bootReady(lib);
    const whatsNew = screen.getByRole("button", { name: /WHAT’S NEW/ });
    expect(whatsNew.textContent).toContain("NEW");
    fireEvent.click(whatsNew);
    expect(store.get("vask.launcher.notesSeen")).toBe("1.2.3");
    expect(
      within(screen.getByRole("region", { name: "WHAT’S NEW" })).getByText("05 Aug"),
    ).toBeDefined();

    fireEvent.click(screen.getByRole("button", { name: "REPAIR" }));
    fireEvent.click(screen.getByRole("button", { name: "START REPAIR" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("REPAIRING")).toBeDefined();
  });
});

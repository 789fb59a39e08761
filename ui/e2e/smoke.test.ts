import { describe, expect, it } from "vitest";
import { FakeBackend, fail, openLauncherPage, pageServerAndBrowser } from "./harness.ts";

const env = pageServerAndBrowser();

describe("the production page", () => {
  it("shows the launcher version the backend answers, under the real policy", async () => {
    const backend = new FakeBackend({ launcher_version: "0.6.5" });
    const { page, errors, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      await page.getByText("LAUNCHER 0.6.5").waitFor({ timeout: 10_000 });
      expect(backend.callsOf("launcher_version")[0]).toEqual({});
      // A build that needed an inline script or an outside source would be refused here.
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

// The harness's fake stands in for the shell in every browser test, so it must behave like it.
describe("the fake backend", () => {
  it("answers, refuses, reports the window state and delivers events like the shell", async () => {
    const backend = new FakeBackend({
      launcher_version: "0.6.5",
      check_for_update: () => fail("cannot reach the release service: timed out"),
      open_wiki: (args) => (args.lang === "tr" ? null : fail(`bad lang ${String(args.lang)}`)),
    });
    backend.minimized = true;
    const { page, close } = await openLauncherPage(env.browser, env.server, backend);
    try {
      const outcome = await page.evaluate(async () => {
        const bridge = window.__ZORVANE__!;
        const settle = (p: Promise<unknown>) =>
          p.then(
            (ok) => ({ ok }),
            (err: unknown) => ({ err }),
          );
        const seen: unknown[] = [];
        const id = await bridge.listen("install-progress", (payload) => seen.push(payload));
        (window as unknown as { seen: unknown[]; id: number }).seen = seen;
        (window as unknown as { seen: unknown[]; id: number }).id = id;
        return {
          check: await settle(bridge.invoke("check_for_update", {})),
          unknown: await settle(bridge.invoke("get_statuz", {})),
          wiki: await settle(bridge.invoke("open_wiki", { lang: "tr" })),
          minimized: await bridge.isMinimized(),
        };
      });
      expect(outcome).toEqual({
        check: { err: "cannot reach the release service: timed out" },
        unknown: { err: "Command get_statuz not found" },
        wiki: { ok: null },
        minimized: true,
      });

      await backend.emit(page, "install-progress", { percent: 40 });
      await backend.emit(page, "other", { percent: 1 });
      await page.evaluate(async () => {
        const w = window as unknown as { id: number };
        await window.__ZORVANE__!.unlisten("install-progress", w.id);
      });
      await backend.emit(page, "install-progress", { percent: 90 });
      expect(await page.evaluate(() => (window as unknown as { seen: unknown[] }).seen)).toEqual([
        { percent: 40 },
      ]);
    } finally {
      await close();
    }
  });
});

describe("the page server", () => {
  it("answers like the launcher: the document for unknown paths, the policy on HTML only", async () => {
    const cases: Array<[string, string, boolean]> = [
      ["/", "text/html", true],
      ["/index.html?state=ready", "text/html", true],
      ["/favicon.ico", "text/html", true],
      ["/no/such/page", "text/html", true],
    ];
    const html = await (await fetch(`${env.server.url}/`)).text();
    const script = /src="(\/assets\/[^"]+\.js)"/.exec(html)?.[1];
    const icon = /rel="icon"[^>]*href="([^"]+)"/.exec(html)?.[1];
    expect(script).toBeDefined();
    expect(icon).toBeDefined();
    cases.push([script!, "text/javascript", false], [icon!, "image/png", false]);

    for (const [path, type, hasPolicy] of cases) {
      const response = await fetch(`${env.server.url}${path}`);
      expect(response.status, path).toBe(200);
      expect(response.headers.get("content-type"), path).toBe(type);
      expect(response.headers.get("content-security-policy"), path).toBe(
        hasPolicy ? env.server.policy : null,
      );
    }
    expect(env.server.policy).toContain("script-src 'self';");
  });
});

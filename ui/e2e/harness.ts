// Browser-test harness: the production page, served with its real security policy, in Debian's
// Chromium, with the shell's own bridge script over a fake launcher backend that the test scripts.
//
//   const server = await startPageServer();          // ui/dist on 127.0.0.1 (server.ts)
//   const browser = await launchBrowser();           // or both for a whole file:
//                                                    // const env = pageServerAndBrowser();
//   const backend = new FakeBackend({
//     launcher_version: "0.6.5",                      // a fixed answer
//     get_status: () => ({ state: "ready", ... }),    // or computed from the arguments
//     check_for_update: () => fail("cannot reach the release service"),  // a rejection
//     install_update: () => pending.promise,          // or answered later by the test
//   });
//   const { page } = await openLauncherPage(browser, server, backend, { query: "?state=ready" });
//   await backend.emit(page, "install-progress", { ... });
//   await backend.waitForCall("install_update");
//
// Before any script of the page runs, every page gets what the window gives it: WebKitGTK's
// script message handler "zorvane" (`postMessage(text)` resolving with the reply text), faked
// here over a binding to the Node side, and then shell/bridge_script.js itself, in the top frame
// only, which defines `window.__ZORVANE__` on it. The Node side plays the shell's part of the
// wire format: every call, the shell's own listen, unlisten and is-minimised requests included
// (as "shell:event.listen", "shell:event.unlisten", "shell:window.is_minimized"), is answered
// there and recorded in `backend.calls`. A command without a handler is rejected with
// "Command {name} not found", as the launcher does.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { replacedKeyGraceMs } from "../src/app/controller.ts";
import type { ZorvaneBridge } from "../src/bridge.ts";
import { startPageServer, type PageServer } from "./server.ts";

export { startPageServer, type PageServer } from "./server.ts";

// The script the window injects at document start (shell/gtk_webview.cpp), as it ships.
const bridgeSource = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "..", "..", "shell", "bridge_script.js"),
  "utf8",
);

const chromiumPath = process.env.ZORVANE_CHROMIUM ?? "/usr/bin/chromium";
const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Moves a page opened with `clock` past the time in which a main key that has just appeared
 * ignores presses, as a person's deliberate press comes after they have seen the key.
 */
export function aMomentLater(page: Page): Promise<void> {
  return page.clock.fastForward(replacedKeyGraceMs);
}

/** How long a test waits for the page to show what it expects. */
export const timeout = { timeout: 10_000 };

/** Where a test keeps its pictures for review: ui/test-results/<name>. */
export function shotsFolder(name: string): string {
  return join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", name);
}

/** A promise that the test settles when it chooses. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The launcher window's inner size. */
export const kWindowSize = { width: 1000, height: 620 };

/** The update check's answer on a first run: Zorvane 1.3.0, 2.0 MB in two files. */
export const firstRunOffer = {
  state: "install",
  installedVersion: null,
  targetVersion: "1.3.0",
  downloadBytes: 2_000_000,
  fileCount: 2,
  detail: "",
};

/** The status of a first run: nothing installed yet. */
export const nothingInstalled = {
  state: "install",
  installedVersion: null,
  targetVersion: null,
  progress: null,
  detail: null,
};

/**
 * A backend for an installed, up-to-date game of `version` with these release notes, servers
 * online and no newer launcher; `overrides` replace single commands.
 */
export function installedGame(
  version: string,
  notes: readonly unknown[],
  overrides: Record<string, Handler> = {},
): FakeBackend {
  return new FakeBackend({
    channel_label: "Alpha",
    install_paths: { contentRoot: "/r/content", gameRoot: "/r/game", installRoot: "/r" },
    launcher_version: "0.6.5",
    installed_build: { version, buildNumber: 12, commit: "abc1234" },
    get_status: {
      state: "ready",
      installedVersion: version,
      targetVersion: null,
      progress: null,
      detail: null,
    },
    server_status: { reachable: true, maintenance: false, message: null },
    patch_notes: notes,
    check_launcher_update: null,
    check_for_update: {
      state: "ready",
      installedVersion: version,
      targetVersion: version,
      downloadBytes: 0,
      fileCount: 0,
      detail: "",
    },
    ...overrides,
  });
}

export interface LauncherBrowser {
  browser: Browser;
  close(): Promise<void>;
}

/**
 * Debian's Chromium, headless. Playwright gives every launch a fresh profile folder of its own and
 * removes it on close.
 */
export async function launchBrowser(): Promise<LauncherBrowser> {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
  });
  return { browser, close: () => browser.close() };
}

/**
 * The page server and the browser of one test file: both start before its first test and stop
 * after its last. Read `server` and `browser` inside the tests, not when the file loads.
 */
export function pageServerAndBrowser(): {
  readonly server: PageServer;
  readonly browser: LauncherBrowser;
} {
  let server: PageServer | undefined;
  let browser: LauncherBrowser | undefined;
  beforeAll(async () => {
    server = await startPageServer();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  const started = <T>(value: T | undefined): T => {
    if (value === undefined) throw new Error("the page server and the browser start in beforeAll");
    return value;
  };
  return {
    get server() {
      return started(server);
    },
    get browser() {
      return started(browser);
    },
  };
}

/** A failed command: a handler returns this (or throws a string) to reject with `message`. */
export class CommandFailure {
  constructor(readonly message: string) {}
}
export function fail(message: string): CommandFailure {
  return new CommandFailure(message);
}

export type Args = Record<string, unknown>;
/** A fixed JSON answer (or a CommandFailure), or a function of the call's arguments giving one. */
export type Handler =
  | ((args: Args) => unknown)
  | string
  | number
  | boolean
  | null
  | readonly unknown[]
  | CommandFailure
  | { [key: string]: unknown };
export interface Call {
  name: string;
  args: Args;
}

type Reply = { ok: unknown } | { err: string };

const kBinding = "__zorvaneFakeCall";
const kHandlerName = "zorvane";

export class FakeBackend {
  readonly calls: Call[] = [];
  /** What the page's isMinimized() answers. */
  minimized = false;
  private readonly handlers = new Map<string, Handler>();
  private nextListener = 1;

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [name, handler] of Object.entries(handlers)) this.handlers.set(name, handler);
  }

  /** Sets or replaces the answer of one command. */
  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  callsOf(name: string): Args[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  /** Resolves once `name` has been called `count` times; fails after `timeoutMs`. */
  async waitForCall(name: string, count = 1, timeoutMs = 10_000): Promise<Args[]> {
    const deadline = Date.now() + timeoutMs;
    while (this.callsOf(name).length < count) {
      if (Date.now() > deadline) {
        const seen = this.calls.map((c) => c.name).join(", ");
        throw new Error(`${name} was not called ${count} time(s); calls: ${seen}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    return this.callsOf(name);
  }

  /** Delivers an event to the page's listeners, as the shell does. */
  async emit(page: Page, event: string, payload: unknown): Promise<void> {
    await page.evaluate(
      ([e, p]) => {
        (window.__ZORVANE__ as ZorvaneBridge & { __emit(e: string, p: unknown): void }).__emit(e, p);
      },
      [event, payload] as const,
    );
  }

  /**
   * Installs the message handler and the shell's bridge script into every page of the context,
   * in this order, before any page script runs.
   */
  async attach(context: BrowserContext): Promise<void> {
    await context.exposeFunction(kBinding, (message: string) => this.receive(message));
    await context.addInitScript(defineMessageHandler, { binding: kBinding, name: kHandlerName });
    // WEBKIT_USER_CONTENT_INJECT_TOP_FRAME; Playwright runs init scripts in every frame.
    await context.addInitScript({ content: `if (window === window.top) {\n${bridgeSource}\n}` });
  }

  // The shell's side of one message: {"cmd": name, "args": {...}} in, {"ok"} or {"err"} out.
  private async receive(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Args };
    return JSON.stringify(await this.answer(cmd, args));
  }

  private async answer(name: string, args: Args): Promise<Reply> {
    this.calls.push({ name, args });
    if (name === "shell:event.listen") return { ok: this.nextListener++ };
    if (name === "shell:event.unlisten") return { ok: null };
    if (name === "shell:window.is_minimized") return { ok: this.minimized };
    if (!this.handlers.has(name)) return { err: `Command ${name} not found` };
    const handler = this.handlers.get(name);
    try {
      const value = await (typeof handler === "function"
        ? (handler as (a: Args) => unknown)(args)
        : handler);
      if (value instanceof CommandFailure) return { err: value.message };
      return { ok: value === undefined ? null : value };
    } catch (error) {
      if (error instanceof CommandFailure) return { err: error.message };
      return { err: typeof error === "string" ? error : String(error) };
    }
  }
}

// Runs in the page, before the bridge script: what WebKitGTK's script message handler with reply
// gives the page, `window.webkit.messageHandlers[name].postMessage(message)` resolving with the
// handler's reply, here the Node side's answer through the exposed binding.
function defineMessageHandler({ binding, name }: { binding: string; name: string }): void {
  if (window !== window.top) return;
  const send = (window as unknown as Record<string, (message: unknown) => Promise<string>>)[
    binding
  ]!;
  const handler = { postMessage: (message: unknown) => send(message) };
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ [name]: Object.freeze(handler) }) }),
    writable: false,
    configurable: false,
  });
}

export interface LauncherPage {
  context: BrowserContext;
  page: Page;
  /** Console errors and uncaught exceptions of the page, CSP refusals included. */
  errors: string[];
  close(): Promise<void>;
}

/**
 * Opens the page in a fresh context of the window's size with `backend` injected, and waits until
 * it has loaded. `query` is appended to the address (e.g. "?state=ready"). With `clock` the page's
 * time is Playwright's, flowing as usual until a test moves it on (`page.clock.fastForward`).
 * `timeZone` is the browser's local time zone (an IANA name), the machine's by default.
 */
export async function openLauncherPage(
  browser: LauncherBrowser,
  server: PageServer,
  backend: FakeBackend,
  options: {
    query?: string;
    path?: string;
    locale?: string;
    clock?: boolean;
    timeZone?: string;
  } = {},
): Promise<LauncherPage> {
  const context = await browser.browser.newContext({
    viewport: kWindowSize,
    locale: options.locale ?? "en-US",
    ...(options.timeZone === undefined ? {} : { timezoneId: options.timeZone }),
  });
  if (options.clock === true) await context.clock.install();
  await backend.attach(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${server.url}${options.path ?? "/"}${options.query ?? ""}`);
  return { context, page, errors, close: () => context.close() };
}

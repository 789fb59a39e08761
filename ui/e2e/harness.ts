// Browser-test harness: the production page, served with its real security policy, in Debian's
// Chromium, against a fake launcher backend that the test scripts.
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
// The fake is injected before the page's own script runs, as the shell does, and defines the
// same `window.__ZORVANE__` (see src/bridge.ts). Every call, the shell's own listen, unlisten and
// is-minimised requests included (as "shell:event.listen", "shell:event.unlisten",
// "shell:window.is_minimized"), is answered on the Node side and recorded in `backend.calls`.
// A command without a handler is rejected with "Command {name} not found", as the launcher does.

import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import type { ZorvaneBridge } from "../src/bridge.ts";
import { startPageServer, type PageServer } from "./server.ts";

export { startPageServer, type PageServer } from "./server.ts";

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

/** The launcher window's inner size. */
export const kWindowSize = { width: 1000, height: 620 };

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

  /** Installs the fake into every page of the context before any page script runs. */
  async attach(context: BrowserContext): Promise<void> {
    await context.exposeFunction(kBinding, (name: string, args: Args) => this.answer(name, args));
    await context.addInitScript(defineBridge, kBinding);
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

// Runs in the page, before its own scripts: the same object the shell's bridge script defines,
// but every call goes to the Node side through the exposed binding.
function defineBridge(binding: string): void {
  type Reply = { ok: unknown } | { err: string };
  const send = (window as unknown as Record<string, (n: string, a: unknown) => Promise<Reply>>)[
    binding
  ];
  const listeners = new Map<number, { event: string; fn: (payload: unknown) => void }>();
  const call = async (name: string, args: unknown): Promise<unknown> => {
    // The JSON round trip mirrors the shell's wire format: what cannot be sent fails here too.
    const reply = await send!(name, JSON.parse(JSON.stringify(args ?? {})));
    if ("err" in reply) throw reply.err;
    return reply.ok;
  };
  const bridge = {
    invoke: (name: string, args: unknown) => call(name, args),
    listen: async (event: string, fn: (payload: unknown) => void) => {
      const id = (await call("shell:event.listen", { event })) as number;
      listeners.set(id, { event, fn });
      return id;
    },
    unlisten: (event: string, id: number) => {
      listeners.delete(id);
      return call("shell:event.unlisten", { event, id });
    },
    isMinimized: () => call("shell:window.is_minimized", {}),
    __emit: (event: string, payload: unknown) => {
      for (const entry of Array.from(listeners.values())) {
        if (entry.event !== event) continue;
        try {
          entry.fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, "__ZORVANE__", {
    value: Object.freeze(bridge),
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
 * it has loaded. `query` is appended to the address (e.g. "?state=ready").
 */
export async function openLauncherPage(
  browser: LauncherBrowser,
  server: PageServer,
  backend: FakeBackend,
  options: { query?: string; path?: string; locale?: string } = {},
): Promise<LauncherPage> {
  const context = await browser.browser.newContext({
    viewport: kWindowSize,
    locale: options.locale ?? "en-US",
  });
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

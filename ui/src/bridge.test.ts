import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isMinimized, kBridgeUnavailable, listen, type ZorvaneBridge } from "./bridge.ts";

// A scriptable stand-in for what the shell injects: records calls, lets the test deliver events
// to whatever handlers are registered with it, and answers with whatever the test sets up.
class FakeBridge implements ZorvaneBridge {
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  unlistened: Array<{ event: string; id: number }> = [];
  handlers = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  answer: () => Promise<unknown> = () => Promise.resolve(null);
  unlistenResult: () => Promise<void> = () => Promise.resolve();
  minimized: () => Promise<boolean> = () => Promise.resolve(false);
  private nextId = 1;

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    return this.answer();
  }
  listen(event: string, handler: (payload: unknown) => void): Promise<number> {
    const id = this.nextId++;
    this.handlers.set(id, { event, handler });
    return Promise.resolve(id);
  }
  unlisten(event: string, id: number): Promise<void> {
    this.unlistened.push({ event, id });
    return this.unlistenResult();
  }
  isMinimized(): Promise<boolean> {
    return this.minimized();
  }
  // Delivers to every handler ever registered for the event, as a shell that has not yet
  // processed an unlisten would.
  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.values()) if (h.event === event) h.handler(payload);
  }
}

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  window.__ZORVANE__ = fake;
});

afterEach(() => {
  delete window.__ZORVANE__;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("sends the command name with its arguments, an empty object when none are given", async () => {
    await invoke("launcher_version");
    await invoke("open_wiki", { lang: "tr" });
    expect(fake.calls).toEqual([
      { name: "launcher_version", args: {} },
      { name: "open_wiki", args: { lang: "tr" } },
    ]);
  });

  it.each([
    ["a text", "0.6.5"],
    ["null for no value", null],
    ["an object", { installRoot: "/home/a/.local/share/Zorvane", gameRoot: "/x/game" }],
    ["an array", [{ version: "0.6.5", date: "2026-01-02", changes: [] }]],
  ])("resolves with the answer unchanged: %s", async (_, answer) => {
    fake.answer = () => Promise.resolve(answer);
    await expect(invoke("any")).resolves.toEqual(answer);
  });

  it.each([
    ["a text as it is", "Command get_statuz not found", "Command get_statuz not found"],
    ["an Error as its message", new Error("hash mismatch for a.pak"), "hash mismatch for a.pak"],
    ["another value as JSON", { message: "x" }, '{"message":"x"}'],
    ["nothing as a generic text", undefined, "unknown error"],
  ])("rejects with plain text: %s", async (_, reason, text) => {
    fake.answer = () => Promise.reject(reason);
    await expect(invoke("any")).rejects.toBe(text);
  });

  it("rejects with text when the bridge throws instead of rejecting", async () => {
    fake.invoke = () => {
      throw new Error("postMessage failed");
    };
    await expect(invoke("any")).rejects.toBe("postMessage failed");
  });
});

describe("listen", () => {
  it("hands every payload of the event to the handler", async () => {
    const seen: unknown[] = [];
    await listen("install-progress", (p) => seen.push(p));
    fake.emit("install-progress", { percent: 10 });
    fake.emit("other-event", { percent: 99 });
    fake.emit("install-progress", { percent: 20 });
    expect(seen).toEqual([{ percent: 10 }, { percent: 20 }]);
  });

  it("unlistens once with the id the shell gave, and drops events that arrive afterwards", async () => {
    const seen: unknown[] = [];
    await listen("install-progress", () => {});
    const unlisten = await listen("install-progress", (p) => seen.push(p));
    unlisten();
    unlisten();
    fake.emit("install-progress", { percent: 50 });
    await vi.waitFor(() => expect(fake.unlistened).toEqual([{ event: "install-progress", id: 2 }]));
    expect(seen).toEqual([]);
  });

  it("rejects with text when the shell refuses the registration", async () => {
    fake.listen = () => Promise.reject("plugin:event|listen not allowed");
    await expect(listen("install-progress", () => {})).rejects.toBe(
      "plugin:event|listen not allowed",
    );
  });

  it("reports a failed unlisten on the console instead of leaving a rejection unhandled", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.unlistenResult = () => Promise.reject("window closed");
    const unlisten = await listen("install-progress", () => {});
    unlisten();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("unlisten failed:", "window closed"));
  });
});

describe("isMinimized", () => {
  it.each([true, false])("answers what the shell says: %s", async (minimized) => {
    fake.minimized = () => Promise.resolve(minimized);
    await expect(isMinimized()).resolves.toBe(minimized);
  });

  it("rejects with text when the shell fails", async () => {
    fake.minimized = () => Promise.reject(new Error("no window main"));
    await expect(isMinimized()).rejects.toBe("no window main");
  });
});

describe("without a bridge", () => {
  it("every call rejects with the same text instead of throwing", async () => {
    delete window.__ZORVANE__;
    await expect(invoke("launcher_version")).rejects.toBe(kBridgeUnavailable);
    await expect(listen("install-progress", () => {})).rejects.toBe(kBridgeUnavailable);
    await expect(isMinimized()).rejects.toBe(kBridgeUnavailable);
  });

  it("finds a bridge defined after the first failed call", async () => {
    delete window.__ZORVANE__;
    await expect(invoke("launcher_version")).rejects.toBe(kBridgeUnavailable);
    window.__ZORVANE__ = fake;
    fake.answer = () => Promise.resolve("0.6.5");
    await expect(invoke("launcher_version")).resolves.toBe("0.6.5");
  });
});

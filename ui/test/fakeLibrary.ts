import type { Bridge } from "../src/api/commands";

// A scriptable page-side library for tests: every command stays pending until the test answers
// or fails it (or an automatic answer was set up), events are emitted by the test.

interface Call {
  name: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class FakeLibrary implements Bridge {
  readonly calls: Call[] = [];
  readonly auto = new Map<string, () => unknown>();
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  minimized: () => Promise<boolean> = () => Promise.resolve(false);
  listenCalls = 0;
  unlistenCalls = 0;
  /** Holds listen() registrations until released, to test an unmount before they complete. */
  holdListen = false;
  private heldListens: (() => void)[] = [];

  invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const call: Call = {
        name,
        args,
        settled: false,
        resolve: (v) => {
          call.settled = true;
          resolve(v);
        },
        reject: (r) => {
          call.settled = true;
          reject(r);
        },
      };
      this.calls.push(call);
      const answer = this.auto.get(name);
      if (answer !== undefined) call.resolve(answer());
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.listenCalls += 1;
    const register = () => {
      const set = this.handlers.get(event) ?? new Set();
      set.add(handler);
      this.handlers.set(event, set);
    };
    const unlisten = () => {
      this.unlistenCalls += 1;
      this.handlers.get(event)?.delete(handler);
    };
    if (!this.holdListen) {
      register();
      return Promise.resolve(unlisten);
    }
    return new Promise((resolve) =>
      this.heldListens.push(() => {
        register();
        resolve(unlisten);
      }),
    );
  }

  releaseListens(): void {
    for (const release of this.heldListens.splice(0)) release();
  }

  isMinimized(): Promise<boolean> {
    return this.minimized();
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  count(name: string): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  /** The oldest unanswered call of a command. */
  pending(name: string): Call {
    const call = this.calls.find((c) => c.name === name && !c.settled);
    if (call === undefined)
      throw new Error(`no pending ${name} call; calls: ${this.names().join(", ")}`);
    return call;
  }

  answer(name: string, value: unknown): void {
    this.pending(name).resolve(value);
  }

  fail(name: string, message: string): void {
    this.pending(name).reject(message);
  }
}

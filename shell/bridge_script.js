// The page's bridge to the launcher shell. The shell injects this file as a user script at
// document start, into the top frame only and only for pages on the launcher's own origin, so it
// runs before any script of the page.
//
// Contract (ui/src/bridge.ts relies on exactly this). It defines `window.__ZORVANE__`, a frozen,
// non-writable object with these four functions:
//
//   invoke(name, args) -> Promise
//     Runs the command `name` with the named arguments `args` (a plain JSON object; `{}` or
//     omitted when it takes none). Resolves with the command's JSON answer (null for no value).
//     Rejects with the plain error text as a string: the command's own message,
//     "Command {name} not found", or "command {name} is not allowed" for a shell command the
//     page may not call.
//
//   listen(event, handler) -> Promise<number>
//     Registers `handler(payload)` for `event` and resolves with a listener id (a positive
//     integer, unique within the page). Events emitted after the shell has recorded the listener
//     reach the handler, on the page's script thread, with the event's JSON payload.
//
//   unlisten(event, id) -> Promise<null>
//     Removes the listener `id` of `event`. An unknown id is not an error.
//
//   isMinimized() -> Promise<boolean>
//     Whether the window "main" is minimised.
//
// Wire format, private to this script and shell/ipc.cpp: each call posts the JSON text
// {"cmd": name, "args": {...}} to the script message handler "zorvane" and receives the JSON
// text {"ok": value} or {"err": "text"} as the reply. listen, unlisten and isMinimized are the
// shell commands "shell:event.listen", "shell:event.unlisten" and "shell:window.is_minimized".
// Events arrive as calls of `__emit(event, payload)` that the shell evaluates in the page.
(() => {
    "use strict";
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.zorvane;
    // Captured now: page scripts may replace these globals later.
    const post = handler ? handler.postMessage.bind(handler) : null;
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const listeners = new Map();

    function call(cmd, args) {
        if (post === null) return Promise.reject("the launcher bridge is not available");
        let message;
        try {
            message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
            return Promise.reject(`invalid args for command ${cmd}: ${e}`);
        }
        return post(message).then((reply) => {
            const answer = parse(reply);
            if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
            return answer.ok;
        }, (e) => {
            throw e && e.message !== undefined ? String(e.message) : String(e);
        });
    }

    const bridge = {
        invoke: (name, args) => call(name, args),
        listen: (event, fn) => {
            if (typeof fn !== "function") return Promise.reject("listen needs a handler");
            return call("shell:event.listen", { event: String(event) }).then((id) => {
                listeners.set(id, { event: String(event), fn });
                return id;
            });
        },
        unlisten: (event, id) => {
            listeners.delete(id);
            return call("shell:event.unlisten", { event: String(event), id });
        },
        isMinimized: () => call("shell:window.is_minimized", {}),
        __emit: (event, payload) => {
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
        enumerable: false,
    });
})();

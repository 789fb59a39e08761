// The window probe: the body of an async function that the test build calls in the page once it
// has loaded, with the text arguments `settle` ("yes" or "no") and `sheet` (a tool's name or "").
// It exercises the bridge from inside the page and returns what it saw as JSON text.
// The test build's own commands (test_emit, test_key) go to its message handler beside the
// bridge's, so that the shipped bridge knows of none of them.
const test = (cmd, args) =>
    window.webkit.messageHandlers.zorvane_test.postMessage(JSON.stringify({ cmd, args }));
const out = { href: location.href, title: document.title, bridge: typeof window.__ZORVANE__,
              inner: [window.innerWidth, window.innerHeight] };
const z = window.__ZORVANE__;
// The finished screen: its six faces, its three images (the page icon among them), and no
// refusal of the policy before the probe's own inline script below.
const drawn = Date.now() + 5000;
while (Array.from(document.images).filter((i) => !i.src.startsWith("data:")).length < 2 &&
       Date.now() < drawn) {
    await new Promise((r) => setTimeout(r, 20));
}
if (settle === "yes") {
    const left = Date.now() + 30000;
    while (document.querySelector('[data-name="action-key"][aria-busy="true"]') &&
           Date.now() < left) {
        await new Promise((r) => setTimeout(r, 50));
    }
}
const faces = ["Saira-Regular", "Saira-Medium", "Saira-SemiBold", "Saira-Bold",
               "IBMPlexMono-Regular", "IBMPlexMono-Medium"];
await Promise.all(faces.map((f) => document.fonts.load(`16px "${f}"`).catch(() => [])));
out.faces = faces.filter((f) => document.fonts.check(`16px "${f}"`) &&
    Array.from(document.fonts).some((face) => face.family.replace(/"/g, "") === f &&
                                              face.status === "loaded"));
const sources = Array.from(document.images).map((i) => i.src)
    .concat(Array.from(document.querySelectorAll("link[rel=icon]")).map((l) => l.href))
    .filter((src) => src && !src.startsWith("data:"));
out.images = [];
for (const src of sources) {
    const image = new Image();
    image.src = src;
    try { await image.decode(); } catch (e) {}
    out.images.push({ src, width: image.naturalWidth, height: image.naturalHeight });
}
out.page_violations = window.__probePageViolations.slice();
const attempt = async (key, fn) => {
    try { out[key] = { ok: await fn() }; } catch (e) { out[key] = { err: String(e) }; }
};
await attempt("launcher_version", () => z.invoke("launcher_version", {}));
await attempt("unknown", () => z.invoke("no_such_command", {}));
await attempt("set_title", () => z.invoke("shell:window.set_title", { title: "x" }));
await attempt("is_minimized", () => z.isMinimized());
await attempt("listen", () => z.listen("install-progress", () => {}));
const events = [];
await attempt("probe_listen", () => z.listen("probe-event", (p) => events.push(p)));
await attempt("test_emit", () => test("test_emit", { event: "probe-event", payload: { n: 1, text: "\u2028</script>" } }));
const eventDeadline = Date.now() + 5000;
while (events.length === 0 && Date.now() < eventDeadline) await new Promise((r) => setTimeout(r, 20));
out.events = events;
out.replaced = (() => { try { window.__ZORVANE__ = null; } catch (e) {} return window.__ZORVANE__ === z; })();
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
window.__probeInlineRan = false;
const inline = document.createElement("script");
inline.textContent = "window.__probeInlineRan = true;";
document.head.appendChild(inline);
const deadline = Date.now() + 5000;
while (violations.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
out.inline_ran = window.__probeInlineRan;
out.violations = violations;
out.window_open = (() => { try { return window.open("https://example.invalid/") === null; } catch (e) { return String(e); } })();
const away = document.createElement("a");
away.href = "https://example.invalid/away";
document.body.appendChild(away);
away.click();
await z.invoke("launcher_version", {});  // the refusal is decided before this call returns
out.after_navigation = location.href;
// Tab with a sheet open stays inside it, by key presses that go through the toolkit as a
// person's do (test_key); Escape closes it and gives focus back to its tool.
const pause = () => new Promise((r) => setTimeout(r, 20));
const openDialog = () => document.querySelector('.vx-popup-layer--open [role="dialog"]');
const focusAt = () => {
    const at = document.activeElement;
    const dialog = at && at.closest('[role="dialog"]');
    const title = dialog ? dialog.querySelector(".vx-popup__title").textContent : null;
    const name = at === dialog ? "dialog" : at && (at.getAttribute("aria-label") || at.textContent);
    return { dialog: title, name: name || "" };
};
const openTool = async (name) => {
    const button = document.querySelector(`button[data-name="${name}"]`);
    if (!button || button.disabled) return null;
    button.click();
    const until = Date.now() + 5000;
    while (!openDialog() && Date.now() < until) await pause();
    return openDialog() ? openDialog().querySelector(".vx-popup__title").textContent : null;
};
const press = async (key, shift) => {
    const before = document.activeElement;
    await test("test_key", { key, shift: shift ? "yes" : "no" });
    const until = Date.now() + 2000;
    while (document.activeElement === before && Date.now() < until) await pause();
};
const keyTool = document.querySelector('button[data-name="settings"]').disabled ? "report" : "settings";
out.keys = { tool: keyTool, title: await openTool(keyTool), walk: [] };
out.keys.opened = focusAt();
for (let i = 0; i < 8; i++) { await press("Tab", false); out.keys.walk.push(focusAt()); }
for (let i = 0; i < 8; i++) { await press("Tab", true); out.keys.walk.push(focusAt()); }
await press("Escape", false);
out.keys.back = { open: openDialog() !== null,
                  focus: document.activeElement && document.activeElement.getAttribute("data-name") };
// With no sheet open, Tab goes round the screen's own controls: never out of the view, to a stop
// where nothing is focused.
out.keys.screen = [];
for (let i = 0; i < 12; i++) {
    await press("Tab", false);
    const at = document.activeElement;
    out.keys.screen.push(at && at !== document.body ? at.getAttribute("data-name") || at.tagName : "");
}
if (document.activeElement) document.activeElement.blur();
// tools/docs/screenshot.sh and a reviewer may ask for a sheet in the picture.
if (sheet !== "") await openTool(sheet);
await document.fonts.ready;
out.scripts = Array.from(document.scripts).map((s) => s.src).filter((s) => s);
out.text = document.body ? document.body.innerText.slice(0, 2000) : "";
// The lockup is art: its words are drawn by the style sheet, not text of the document, which the
// web view's text interface reads whatever aria-hidden says (innerText reads it the same way).
out.lockup_text = ["A TESSMARK STUDIOS GAME", "The Vask is open"]
    .filter((words) => document.body.innerText.includes(words));
out.lockup_drawn = Array.from(document.querySelectorAll(".vx-boot-lockup .vx-text"))
    .map((e) => getComputedStyle(e, "::before").content);

// Under Xvfb the view draws a frame only now and then, so a change of phase takes a moment to
// finish its motions; the screenshot taken next shows the screen at rest.
const rest = Date.now() + 5000;
while (document.getAnimations().some((a) => a.playState === "running") && Date.now() < rest) {
    await new Promise((r) => setTimeout(r, 50));
}
return JSON.stringify(out);

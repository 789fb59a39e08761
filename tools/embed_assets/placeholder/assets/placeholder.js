// Stands in for the page in builds without Node: proves the round trip by showing the version.
const stamp = document.querySelector('[data-name="stamp"]');
const bridge = window.__ZORVANE__;
if (bridge) {
  bridge.invoke("launcher_version", {}).then(
    (version) => {
      stamp.textContent = `LAUNCHER ${version}`;
    },
    (error) => {
      console.warn("launcher version unavailable:", error);
    },
  );
}

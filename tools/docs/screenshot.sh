#!/usr/bin/env bash
# Takes the README's screenshot of the real launcher window, under Xvfb:
#
#   tools/docs/screenshot.sh [OUT]      (OUT defaults to docs/launcher.png)
#
# It needs `make build` (the launcher's test build, whose window probe writes the picture). A
# local release server holds one small signed release, two releases of notes and a status
# document, so the window shows a first run with WHAT'S NEW and the servers online; nothing
# reaches the network. Everything else lives in a temporary folder that is removed at the end.
# ZORVANE_TEST_PROBE_SHEET=report (or settings, repair) leaves that sheet open in the picture.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "$REPO/${BUILD:-build}" && pwd)
OUT=$(realpath -m "${1:-$REPO/docs/launcher.png}")
LAUNCHER=$BUILD/tests/zorvane-launcher-test
PUBLISH=$BUILD/zorvane-publish
SERVE=$BUILD/zorvane-serve
GAME=$BUILD/zorvane-demo-game
for tool in "$LAUNCHER" "$PUBLISH" "$SERVE" "$GAME"; do
    [[ -x $tool ]] || { echo "screenshot: $tool is missing; run 'make build' first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshot: xvfb-run is missing (make deps)" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
    if [[ -n $SERVER_PID ]]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# One release: the demo game and two content files.
SRV=$WORK/srv
mkdir -p "$WORK/tree/Contents/MacOS" "$WORK/content/Data" "$SRV/rel/alpha/macos"
install -m 0755 "$GAME" "$WORK/tree/Contents/MacOS/Zorvane"
head -c 3000000 /dev/zero >"$WORK/content/Data/levels.pak"
printf 'Welcome to Zorvane.\n' >"$WORK/content/Data/intro.txt"
"$PUBLISH" --genkey "$WORK/key.pem" >/dev/null
PUBKEY=$("$PUBLISH" --key "$WORK/key.pem" --print-pubkey)
"$PUBLISH" --key "$WORK/key.pem" --out "$SRV" --version 0.10.0 --counter 1 --build 110 \
    --tree "$WORK/tree" --content "$WORK/content" >/dev/null
cat >"$SRV/rel/alpha/macos/notes.json" <<'NOTES'
{"schema_version": 1, "releases": [
  {"version": "0.10.0", "date": "2026-08-11", "changes": [
    "Faster patching: only changed files are fetched.",
    "New sector map for the outer rim.",
    "Fixed a crash when docking at crowded stations."]},
  {"version": "0.9.1", "date": "2026-07-26", "changes": [
    "Lower memory use on long sessions.",
    "Clearer error when a server is full."]}]}
NOTES
printf '{"maintenance": false, "maintenanceMessage": null}\n' >"$SRV/version"

"$SERVE" "$SRV" --port 0 --quiet >"$WORK/serve.log" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 100); do
    PORT=$(head -n 1 "$WORK/serve.log")
    [[ $PORT =~ ^[0-9]+$ ]] && break
    sleep 0.1
done
[[ $PORT =~ ^[0-9]+$ ]] || { echo "screenshot: the release server did not start" >&2; exit 1; }

# The probe writes the web view's picture once the screen has left checking, then closes the
# window; the existing restart marker keeps it from restarting.
mkdir -p "$WORK/home" "$(dirname "$OUT")"
: >"$WORK/restarted"
HOME=$WORK/home XDG_STATE_HOME=$WORK/state XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache \
    VASK_RELEASE_BASE="http://127.0.0.1:$PORT" VASK_AUTH_BASE="http://127.0.0.1:$PORT" \
    VASK_RELEASE_PUBKEY="$PUBKEY" VASK_INSTALL_ROOT="$WORK/install" LANG=en_US.UTF-8 \
    ZORVANE_TEST_SINGLE_INSTANCE_SOCKET="$WORK/si.sock" ZORVANE_TEST_PROBE="$OUT" \
    ZORVANE_TEST_PROBE_SETTLE=1 ZORVANE_TEST_RESTART_MARKER="$WORK/restarted" \
    timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$LAUNCHER" >"$WORK/launcher.log" 2>&1 ||
    { cat "$WORK/launcher.log" >&2; exit 1; }
[[ -s $OUT ]] || { echo "screenshot: no picture was written" >&2; exit 1; }
echo "screenshot: wrote $OUT"

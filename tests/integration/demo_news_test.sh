#!/bin/bash
# The demo as a newcomer starts it without a display: its server answers the launcher's own
# commands with the servers up and the notes of every release it has published, and a further
# release adds its notes and is offered as an update.
#   demo_news_test.sh BUILD_DIR
# The demo lives in a temporary folder; its script and server are stopped however this ends.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(mktemp -d)
DEMO_PID=""
cleanup() {
    # The demo's script stops its server on TERM; what is left after ten seconds is killed. The
    # demo stays in this script's process group, which ctest ends on a time-out.
    if [[ -n $DEMO_PID ]]; then
        local children
        children=$(pgrep -P "$DEMO_PID" || true)
        kill -TERM "$DEMO_PID" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$DEMO_PID" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$DEMO_PID" 2>/dev/null; then
            # shellcheck disable=SC2086 # one process id a word
            kill -KILL "$DEMO_PID" $children 2>/dev/null || true
        fi
        wait "$DEMO_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- demo output:" >&2
    cat "$WORK/demo.out" >&2 || true
    exit 1
}

env -u DISPLAY -u WAYLAND_DISPLAY BUILD="$BUILD" DEMO_DIR="$WORK/demo" DEMO_PORT=0 \
    DEMO_DRIP=0 "$REPO/tools/demo/demo.sh" run </dev/null >"$WORK/demo.out" 2>&1 &
DEMO_PID=$!
for _ in $(seq 600); do
    grep -q "serving until Ctrl-C" "$WORK/demo.out" 2>/dev/null && break
    kill -0 "$DEMO_PID" 2>/dev/null || fail "the demo ended before it served"
    sleep 0.1
done
grep -q "serving until Ctrl-C" "$WORK/demo.out" || fail "the demo did not start serving"

# The environment the demo prints for zorvane-cmd.
for name in VASK_RELEASE_BASE VASK_AUTH_BASE VASK_RELEASE_PUBKEY VASK_INSTALL_ROOT; do
    value=$(sed -n "s/^  export $name=//p" "$WORK/demo.out")
    [[ -n $value ]] || fail "the demo printed no $name"
    export "$name=$value"
done
cmd() { "$BUILD/zorvane-cmd" "$@" 2>/dev/null; }
versions() { cmd patch_notes | grep -o '"version":"[^"]*"' | tr '\n' ' '; }

status=$(cmd server_status)
[[ $status == '{"reachable":true,"maintenance":false,"message":null}' ]] ||
    fail "server_status answered $status"
[[ $(versions) == '"version":"1.0.0" ' ]] || fail "notes of the first release: $(cmd patch_notes)"
[[ $(cmd check_for_update) == *'"state":"install"'* ]] || fail "the first check"
cmd install_update >/dev/null || fail "installing the first release: $(cmd install_update)"

BUILD="$BUILD" DEMO_DIR="$WORK/demo" "$REPO/tools/demo/demo.sh" release >"$WORK/release.out" 2>&1 ||
    fail "demo.sh release: $(cat "$WORK/release.out")"
[[ $(versions) == '"version":"1.1.0" "version":"1.0.0" ' ]] ||
    fail "notes after a release: $(cmd patch_notes)"
check=$(cmd check_for_update)
[[ $check == *'"state":"updateReady"'*'"targetVersion":"1.1.0"'* ]] ||
    fail "the check after a release: $check"
echo "the demo serves the servers' status and the notes of each release it publishes"

#!/usr/bin/env bash
# The launcher against a local release server with a signed sample release of a small fake game.
#
#   tools/demo/demo.sh run                publish the first release if there is none, serve it on
#                                         127.0.0.1 with release notes and a status document that
#                                         says the servers are up, and start the launcher against
#                                         it; when its window closes, the server keeps running and
#                                         Enter opens the launcher again
#   tools/demo/demo.sh release [--crash]  publish the next, newer release and its notes into the
#                                         same server folder (while `run` is going: reopen the
#                                         launcher, then press UPDATE); --crash makes its game
#                                         exit a second after it starts, to see the rollback
#   tools/demo/demo.sh launcher-release   build two launchers (the current version and the next,
#                                         in build folders of their own under $BUILD, again when
#                                         the key or the port changed), both with this demo's
#                                         server as release base and its updater key; copy the current one to $BUILD/demo/launcher, which
#                                         `run` then starts, and publish the next one: at its start
#                                         the launcher replaces that copy and restarts
#
# Everything lives under $BUILD/demo (BUILD defaults to build; DEMO_DIR names another folder):
# the signing key, made on first use and never committed, the server folder, and a throw-away
# install root. Remove that folder to start again. DEMO_DRIP=BYTES:MS sets how slowly the
# server sends (default 65536:20, about 3 MB/s, so a download lasts long enough to pause);
# DEMO_DRIP=0 sends at full speed. The server
# listens on DEMO_PORT (default 47650), the release base built into the demo's launchers.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "$REPO" && mkdir -p "${BUILD:-build}" && cd "${BUILD:-build}" && pwd)
DEMO=${DEMO_DIR:-$BUILD/demo}
KEY=$DEMO/release-key.pem
SERVER_DIR=$DEMO/srv
INSTALL_ROOT=$DEMO/install
COUNT_FILE=$DEMO/releases
LEVELS_MIB=24
PORT=${DEMO_PORT:-47650}
UPDATER_KEY=$DEMO/updater.key
UPDATER_PUB=$DEMO/updater.pub
DEMO_LAUNCHER_DIR=$DEMO/launcher
CURRENT_VERSION=${DEMO_LAUNCHER_VERSION:-0.6.5}
NEXT_VERSION=${DEMO_NEXT_LAUNCHER_VERSION:-0.6.6}

PUBLISH=$BUILD/zorvane-publish
SERVE=$BUILD/zorvane-serve
GAME=$BUILD/zorvane-demo-game
LAUNCHER=$BUILD/zorvane-launcher
CMD=$BUILD/zorvane-cmd

say() { printf 'demo: %s\n' "$*"; }
die() {
    printf 'demo: %s\n' "$*" >&2
    exit 1
}

need() {
    local tool
    for tool in "$@"; do
        [[ -x $tool ]] || die "$tool is missing; run 'make build' first"
    done
}

ensure_key() {
    mkdir -p "$DEMO"
    if [[ ! -f $KEY ]]; then
        "$PUBLISH" --genkey "$KEY" >/dev/null
        say "made a new signing key at $KEY" >&2
    fi
    "$PUBLISH" --key "$KEY" --print-pubkey
}

released() { [[ -f $COUNT_FILE ]] && cat "$COUNT_FILE" || echo 0; }

# The notes of one release, a JSON object: release N is version 1.(N-1).0, dated the day it
# was published.
release_note() {
    local n=$1 source="$DEMO/source-$1" date changes
    date=$(date -u -r "$source" +%F 2>/dev/null || date -u +%F)
    if ((n == 1)); then
        changes="\"The first release of the demo game.\", "
        changes+="\"A level file of $LEVELS_MIB MiB and two small text files.\""
    else
        changes="\"Release $n of the demo game.\", "
        changes+="\"The level file is the same as before, so only the small files are fetched.\""
    fi
    if [[ -f $source/tree/Contents/Resources/crash-on-start ]]; then
        changes+=', "This build exits a second after it starts, so the launcher rolls it back."'
    fi
    printf '{"version": "1.%d.0", "date": "%s", "changes": [%s]}' "$((n - 1))" "$date" "$changes"
}

# notes.json beside the manifest (every published release, newest first) and the status
# document of the service API (servers up, no maintenance), so that the launcher shows WHAT'S
# NEW and SERVERS ONLINE. Each is written beside its place and renamed into it.
write_news() {
    local n releases="" notes="$SERVER_DIR/rel/alpha/macos/notes.json"
    for ((n = $(released); n >= 1; n--)); do
        releases+="${releases:+, }$(release_note "$n")"
    done
    printf '{"schema_version": 1, "releases": [%s]}\n' "$releases" >"$notes.tmp"
    mv "$notes.tmp" "$notes"
    printf '{"maintenance": false, "maintenanceMessage": null}\n' >"$SERVER_DIR/version.tmp"
    mv "$SERVER_DIR/version.tmp" "$SERVER_DIR/version"
}

# publish_release N [--crash]: release N is version 1.(N-1).0 with release counter N. The large
# level file is the same in every release, so an update fetches only what changed.
publish_release() {
    local n=$1 crash=${2:-}
    local version="1.$((n - 1)).0" source="$DEMO/source-$n"
    rm -rf "$source"
    mkdir -p "$source/tree/Contents/MacOS" "$source/tree/Contents/Resources" "$source/content/Data"

    install -m 0755 "$GAME" "$source/tree/Contents/MacOS/Zorvane"
    printf '%s\n' "$version" >"$source/tree/Contents/Resources/version.txt"
    if [[ $crash == --crash ]]; then
        : >"$source/tree/Contents/Resources/crash-on-start"
    fi

    if [[ ! -f $DEMO/levels.pak ]]; then
        head -c $((LEVELS_MIB * 1048576)) /dev/urandom >"$DEMO/levels.pak.tmp"
        mv "$DEMO/levels.pak.tmp" "$DEMO/levels.pak"
    fi
    ln -f "$DEMO/levels.pak" "$source/content/Data/levels.pak"
    printf 'Welcome to Zorvane.\n' >"$source/content/Data/intro.txt"
    printf 'title=Zorvane %s\nmotd=Release %s of the demo.\n' "$version" "$n" \
        >"$source/content/Data/strings.txt"

    # Some files also get a Zstandard form, others are served raw only.
    "$PUBLISH" --key "$KEY" --out "$SERVER_DIR" --version "$version" --counter "$n" \
        --build "$((100 + n))" --tree "$source/tree" --content "$source/content" \
        --zst "Contents/MacOS/Zorvane,Contents/Resources/version.txt,Data/strings.txt" >/dev/null
    echo "$n" >"$COUNT_FILE"
    write_news
    say "published release $version (counter $n${crash:+, crashing on start}) into $SERVER_DIR"
}

SERVER_PID=""
stop_server() {
    if [[ -n $SERVER_PID ]]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=""
    fi
}

# Starts zorvane-serve in the background and sets PORT from the first line it prints.
start_server() {
    local drip=${DEMO_DRIP:-65536:20} log="$DEMO/serve.log"
    local args=("$SERVER_DIR" --port "$PORT")
    [[ $drip != 0 ]] && args+=(--drip "$drip")
    : >"$log"
    "$SERVE" "${args[@]}" >"$log" 2>&1 &
    SERVER_PID=$!
    trap stop_server EXIT
    trap 'exit 130' INT TERM
    local i
    for ((i = 0; i < 100; i++)); do
        PORT=$(head -n 1 "$log")
        if [[ $PORT =~ ^[0-9]+$ ]]; then return 0; fi
        kill -0 "$SERVER_PID" 2>/dev/null || die "zorvane-serve did not start: $(cat "$log")"
        sleep 0.1
    done
    die "zorvane-serve printed no port within 10 s"
}

print_headless_commands() {
    cat <<EOF

The same release, driven without a window (events go to standard error as JSON lines):

  export VASK_RELEASE_BASE=$VASK_RELEASE_BASE
  export VASK_AUTH_BASE=$VASK_AUTH_BASE
  export VASK_RELEASE_PUBKEY=$VASK_RELEASE_PUBKEY
  export VASK_INSTALL_ROOT=$VASK_INSTALL_ROOT
  $CMD check_for_update
  $CMD install_update        # INSTALL; 'kill -USR1 <its pid>' pauses, running it again resumes
  $CMD repair_install        # REPAIR
  $CMD get_status
  $CMD server_status
  $CMD patch_notes
  make demo-release          # then check_for_update and install_update again: UPDATE

EOF
}

cmd_run() {
    need "$PUBLISH" "$SERVE" "$GAME" "$CMD"
    local pubkey
    pubkey=$(ensure_key)
    if [[ $(released) -gt 0 ]]; then write_news; else publish_release 1; fi

    start_server
    export VASK_RELEASE_BASE="http://127.0.0.1:$PORT"
    export VASK_AUTH_BASE="http://127.0.0.1:$PORT"
    export VASK_RELEASE_PUBKEY="$pubkey"
    export VASK_INSTALL_ROOT="$INSTALL_ROOT"
    say "serving $SERVER_DIR at $VASK_RELEASE_BASE (requests logged in $DEMO/serve.log)"
    say "install root: $INSTALL_ROOT"

    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
        say "no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the launcher window cannot open here"
        print_headless_commands
        say "serving until Ctrl-C"
        wait "$SERVER_PID" || true
        return 0
    fi
    local launcher=$LAUNCHER
    if [[ -x $DEMO_LAUNCHER_DIR/zorvane-launcher ]]; then
        launcher=$DEMO_LAUNCHER_DIR/zorvane-launcher
        say "the demo's launcher copy updates itself against this server"
    fi
    need "$launcher"
    say "starting the launcher; 'make demo-release' in another terminal publishes an update,"
    say "which the launcher shows when it is opened again"
    # The launcher checks for a game update when it starts (and then every ten minutes), so a
    # release published meanwhile shows at the next start; the server outlives the window.
    while true; do
        "$launcher" || say "the launcher ended with status $?"
        say "the server keeps running: press Enter to open the launcher again, Ctrl-C to stop"
        read -r || break
    done
}

ensure_updater_key() {
    mkdir -p "$DEMO"
    if [[ ! -f $UPDATER_KEY ]]; then
        command -v minisign >/dev/null || die "minisign is missing; run 'make deps' first"
        minisign -G -W -p "$UPDATER_PUB" -s "$UPDATER_KEY" >/dev/null
        say "made a new updater key at $UPDATER_KEY" >&2
    fi
}

# build_launcher VERSION: a launcher of that version in $BUILD/demo-launcher-VERSION. Built again
# when the updater key or the server's address differ from those it was built with (a removed
# $BUILD/demo makes a new key), since a launcher only accepts releases signed with its own key.
build_launcher() {
    local version=$1 dir="$BUILD/demo-launcher-$1"
    local base="http://127.0.0.1:$PORT" pubkey stamp
    pubkey=$(base64 -w0 "$UPDATER_PUB")
    stamp=$(printf '%s\n%s\n' "$base" "$pubkey")
    if [[ ! -x $dir/zorvane-launcher || ! -x $dir/zorvane-cmd ||
        $(cat "$dir/demo-settings" 2>/dev/null) != "$stamp" ]]; then
        say "building launcher $version in $dir" >&2
        rm -f "$dir/demo-settings"
        cmake -S "$REPO" -B "$dir" -G Ninja -DZORVANE_TESTS=OFF -DZORVANE_BENCH=OFF \
            -DZORVANE_BUILD_UI=OFF -DZORVANE_LAUNCHER_VERSION="$version" \
            -DZORVANE_RELEASE_BASE_DEFAULT="$base" -DZORVANE_UPDATER_PUBKEY="$pubkey" >/dev/null
        cmake --build "$dir" -j "${JOBS:-4}" --target zorvane-launcher zorvane-cmd >/dev/null
        printf '%s\n' "$stamp" >"$dir/demo-settings"
    fi
    echo "$dir"
}

cmd_launcher_release() {
    need "$PUBLISH"
    [[ -d $REPO/ui/dist ]] || die "the page is not built; run 'make build' first"
    ensure_updater_key
    local current next
    current=$(build_launcher "$CURRENT_VERSION")
    next=$(build_launcher "$NEXT_VERSION")
    # The copy is what updates itself; the build output stays as it was built.
    mkdir -p "$DEMO_LAUNCHER_DIR"
    install -m 0755 "$current/zorvane-launcher" "$DEMO_LAUNCHER_DIR/zorvane-launcher"
    install -m 0755 "$current/zorvane-cmd" "$DEMO_LAUNCHER_DIR/zorvane-cmd"
    "$PUBLISH" --launcher "$next/zorvane-launcher" --launcher-version "$NEXT_VERSION" \
        --minisign-key "$UPDATER_KEY" --base-url "http://127.0.0.1:$PORT" --out "$SERVER_DIR" \
        >/dev/null
    say "launcher $CURRENT_VERSION is at $DEMO_LAUNCHER_DIR; launcher $NEXT_VERSION is published"
    say "'tools/demo/demo.sh run' starts it, or headless, with the server running:"
    say "  $DEMO_LAUNCHER_DIR/zorvane-cmd check_launcher_update"
    say "  $DEMO_LAUNCHER_DIR/zorvane-cmd apply_launcher_update"
}

cmd_release() {
    need "$PUBLISH" "$GAME"
    local crash=""
    case ${1:-} in
        "") ;;
        --crash) crash=--crash ;;
        *) die "usage: demo.sh release [--crash]" ;;
    esac
    ensure_key >/dev/null
    publish_release "$(($(released) + 1))" "$crash"
}

case ${1:-} in
    run) cmd_run ;;
    release)
        shift
        cmd_release "$@"
        ;;
    launcher-release) cmd_launcher_release ;;
    *)
        echo "usage: tools/demo/demo.sh run | release [--crash] | launcher-release" >&2
        exit 2
        ;;
esac

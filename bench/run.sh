#!/usr/bin/env bash
# `make bench`: runs the benchmark sections in bench/sections/*.sh (all of them, or the ones
# named) against the build in BUILD_DIR. Every figure is printed beside a baseline measured in
# the same run on the same files, with the ratio of our time to the baseline's (below 1.00 is
# faster than the baseline).
#
#   bench/run.sh BUILD_DIR [SECTION...]        e.g. bench/run.sh build engine
#   BENCH_RUNS=5 bench/run.sh build            best of 5 instead of 3
#
# A section is a file bench/sections/<name>.sh defining a function section_<name>; it may use
# the helpers below ($BUILD, $WORK, need, best_of, figure, on_exit, start_server).
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bench/run.sh BUILD_DIR [SECTION...]" >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd)
shift
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${BENCH_RUNS:-3}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-bench.XXXXXX")

trap 'rm -rf "$WORK"' EXIT

EXIT_HOOKS=()
# Runs a command when the section ends, however it ends (stopping a server it started, say).
on_exit() { EXIT_HOOKS+=("$*"); }
run_exit_hooks() {
    local hook
    for hook in "${EXIT_HOOKS[@]}"; do eval "$hook" || true; done
}

# Fails the section unless every argument is an executable file or a command on the PATH.
need() {
    local thing
    for thing in "$@"; do
        if [[ ! -x $thing ]] && ! command -v "$thing" >/dev/null; then
            echo "  skipped: $thing is missing (build it, or install it)" >&2
            return 1
        fi
    done
}

# start_server SERVE FOLDER OUT: starts the test release server SERVE (zorvane-serve) on FOLDER,
# its output in the file OUT, stopped when the section ends; sets SERVER_PORT to the port it
# prints first, or fails when it has printed none within 10 s.
start_server() {
    local serve=$1 folder=$2 out=$3
    "$serve" "$folder" --quiet >"$out" &
    local pid=$!
    on_exit "kill $pid; wait $pid 2>/dev/null"
    local deadline=$((SECONDS + 10))
    SERVER_PORT=""
    while [[ -z $SERVER_PORT ]]; do
        SERVER_PORT=$(head -n 1 "$out" 2>/dev/null || true)
        if ((SECONDS > deadline)); then
            echo "  zorvane-serve did not start" >&2
            return 1
        fi
        sleep 0.02
    done
}

# Prints the best wall-clock time in seconds of $RUNS runs of the command, its output dropped.
# With BEFORE set, that shell text runs before each run, outside the timing.
best_of() {
    local best="" start end i
    for ((i = 0; i < RUNS; i++)); do
        if [[ -n ${BEFORE:-} ]]; then eval "$BEFORE"; fi
        start=$EPOCHREALTIME
        "$@" >/dev/null
        end=$EPOCHREALTIME
        best=$(awk -v s="$start" -v e="$end" -v b="$best" \
            'BEGIN { t = e - s; if (b == "" || t < b) printf "%.6f", t; else print b }')
    done
    echo "$best"
}

# figure WHAT BYTES OUR_SECONDS BASELINE BASELINE_SECONDS
figure() {
    awk -v what="$1" -v bytes="$2" -v ours="$3" -v base="$4" -v theirs="$5" 'BEGIN {
        mib = bytes / 1048576
        printf "  %-36s %7.3f s %7.0f MiB/s | %-30s %7.3f s %7.0f MiB/s | ratio %.2f\n",
            what, ours, mib / ours, base, theirs, mib / theirs, ours / theirs
    }'
}

status=0
sections=()
if [[ $# -gt 0 ]]; then
    sections=("$@")
else
    for file in "$HERE"/sections/*.sh; do
        name=$(basename "$file" .sh)
        sections+=("$name")
    done
fi

for name in "${sections[@]}"; do
    file="$HERE/sections/$name.sh"
    if [[ ! -f $file ]]; then
        echo "no section $name (bench/sections/$name.sh)" >&2
        exit 2
    fi
    echo "== $name"
    # Each section runs in a subshell of its own, stopping at its first failure; the others
    # still run.
    set +e
    (
        set -e
        trap run_exit_hooks EXIT
        # shellcheck source=/dev/null
        source "$file"
        "section_$name"
    )
    rc=$?
    set -e
    if [[ $rc -ne 0 ]]; then
        echo "  section $name failed (status $rc)"
        status=1
    fi
done
exit $status

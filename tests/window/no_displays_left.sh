#!/bin/bash
# Runs after every test that may start an X server and fails while one that a test of this run
# started is still alive: each display must end with its test, however the test ended.
#   no_displays_left.sh TAG SINCE_FILE
# A server is of this run when its environment holds ZORVANE_TEST_DISPLAYS=TAG and it started
# after the boot-relative time (seconds) in SINCE_FILE, written when the run began. A server
# that is on its way out gets a few seconds to go.
set -u
tag="$1"
since=$(cut -d' ' -f1 "$2" 2>/dev/null || echo 0)
ticks=$(getconf CLK_TCK)

alive() {
    local dir pid start
    for pid in $(pgrep -x Xvfb); do
        dir=/proc/$pid
        { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "ZORVANE_TEST_DISPLAYS=$tag" ||
            continue
        # Field 22 of stat, counted after the parenthesised command name.
        start=$(sed 's/.*) //' "$dir/stat" 2>/dev/null | awk '{print $20}')
        [ -n "$start" ] || continue
        awk -v s="$start" -v t="$ticks" -v b="$since" 'BEGIN { exit !(s / t >= b) }' || continue
        echo "$pid"
    done
}

deadline=$((SECONDS + 10))
while :; do
    left=$(alive)
    [ -z "$left" ] && { echo "no X server of this run is left"; exit 0; }
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
done
echo "X servers started by this run's tests are still running:" >&2
for pid in $left; do
    echo "  $pid: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)" >&2
done
exit 1

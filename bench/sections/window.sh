# The window at rest: the launcher (a first run, no release server) against a bare GTK 3 +
# WebKitGTK 4.1 window showing a blank page (bench_bare_window), one after the other under one
# Xvfb, $RUNS times each. Prints the medians of the time from start to a mapped window, of the
# proportional set size (PSS) of each process of the window's tree (UI, network and web process)
# BENCH_WINDOW_REST seconds (4) after the window maps, and of the total (also its anonymous part,
# which other processes sharing the same libraries do not shrink). In the last run of each, the
# CPU time the tree spends in 10 s at rest, from BENCH_WINDOW_QUIET seconds (30) after the map
# (before that the web process's own clean-ups still wake it now and then); then the launcher's
# CPU time while a motion runs (the busy key's spinner during an update check that a silent
# server holds open).
# Both sides get the same small environment and fresh per-user folders. BENCH_LAUNCHER names
# another launcher executable to measure (another build, say). GDK_SCALE (an integer, 1 when
# unset) is handed to both sides, and the X screen grows with it, so a HiDPI display is measured
# the way GTK and WebKit draw on one: every surface and decoded image at that many device pixels
# per window pixel.

# Every process below PID (children, grandchildren, ...), one a line.
descendants() {
    local root=$1 pid ppid
    local -A kids=()
    while read -r pid ppid; do
        kids[$ppid]+="$pid "
    done < <(ps -e -o pid=,ppid=)
    local queue=("$root") next
    while ((${#queue[@]})); do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        for pid in ${kids[$next]:-}; do
            echo "$pid"
            queue+=("$pid")
        done
    done
}

# stop_tree PID...: TERM to every process given, KILL to those still there after 3 s; the
# window process (our child) is reaped, the others are waited for until they are gone.
stop_tree() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
    local deadline=$((SECONDS + 3)) left
    while :; do
        left=()
        for pid in "$@"; do
            if kill -0 "$pid" 2>/dev/null && [[ $(ps -o stat= -p "$pid" 2>/dev/null) != Z* ]]; then
                left+=("$pid")
            fi
        done
        ((${#left[@]})) || break
        if ((SECONDS > deadline)); then
            for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
        fi
        sleep 0.05
    done
    wait "$1" 2>/dev/null || true
}

# A figure of one process's smaps_rollup in KiB ("Pss" or "Pss_Anon"; 0 when it is gone).
pss_kib() {
    awk -v f="$2:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' \
        "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}

# User plus system CPU ticks of one process (0 when it is gone).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }' || echo 0; }

# Which of the window's processes PID is: ui, network, web or other (a sandbox helper, say).
role_of() {
    local root=$1 pid=$2 comm
    if [[ $pid == "$root" ]]; then
        echo ui
        return
    fi
    comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
    case $comm in
        WebKitNetworkPr*) echo network ;;
        WebKitWebProces*) echo web ;;
        *) echo other ;;
    esac
}

# Sums CPU ticks over PID and its descendants.
tree_ticks() {
    local sum=0 pid
    for pid in "$1" $(descendants "$1"); do sum=$((sum + $(cpu_ticks "$pid"))); done
    echo "$sum"
}

# Waits until a window titled $1 is viewable on $DISPLAY; fails after 30 s.
wait_mapped() {
    local deadline=$((SECONDS + 30))
    until xwininfo -name "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; do
        ((SECONDS < deadline)) || return 1
        sleep 0.01
    done
}

# window_run KIND TITLE IDLE CMD...: starts CMD, waits for its window, lets it rest, and appends
# "KIND map SECONDS", "KIND ROLE KIB" per role, "KIND total KIB" and "KIND anon KIB" to
# $WINDOW_FIGURES, and with IDLE "yes" also "KIND idle TICKS". The whole tree is stopped before
# it returns, however it returns.
window_run() {
    local kind=$1 title=$2 idle=$3
    shift 3
    local start=$EPOCHREALTIME
    "$@" >>"$WINDOW_LOG" 2>&1 &
    local pid=$!
    WINDOW_PIDS=("$pid")
    if ! wait_mapped "$title"; then
        echo "  $kind: no window titled \"$title\" within 30 s (see $WINDOW_LOG)" >&2
        stop_tree "$pid" $(descendants "$pid")
        return 1
    fi
    local mapped=$EPOCHREALTIME
    sleep "$REST"
    local tree=("$pid" $(descendants "$pid"))
    WINDOW_PIDS=("${tree[@]}")
    local -A pss=([ui]=0 [network]=0 [web]=0 [other]=0)
    local p role total=0 anon=0 kib
    for p in "${tree[@]}"; do
        role=$(role_of "$pid" "$p")
        kib=$(pss_kib "$p" Pss)
        pss[$role]=$((pss[$role] + kib))
        total=$((total + kib))
        anon=$((anon + $(pss_kib "$p" Pss_Anon)))
    done
    local before after
    if [[ $idle == yes ]]; then
        sleep "$(awk -v q="$QUIET" -v r="$REST" 'BEGIN { print (q > r ? q - r : 0) }')"
        before=$(tree_ticks "$pid")
        sleep 10
        after=$(tree_ticks "$pid")
    fi
    stop_tree "${tree[@]}" $(descendants "$pid")
    WINDOW_PIDS=()
    {
        awk -v k="$kind" -v s="$start" -v m="$mapped" 'BEGIN { printf "%s map %.6f\n", k, m - s }'
        for role in ui network web other; do echo "$kind $role ${pss[$role]}"; done
        echo "$kind total $total"
        echo "$kind anon $anon"
        [[ $idle != yes ]] || echo "$kind idle $((after - before))"
    } >>"$WINDOW_FIGURES"
}

# Stops the window tree that is running, if any (the section's exit hook).
stop_window() {
    ((${#WINDOW_PIDS[@]})) || return 0
    stop_tree "${WINDOW_PIDS[@]}" $(descendants "${WINDOW_PIDS[0]}")
    WINDOW_PIDS=()
}

# Sets MOTION_TICKS to the CPU ticks the launcher's tree spends in $1 seconds while the update
# check hangs on a server that accepts the connection and never answers: the busy key's spinner
# turns meanwhile.
motion_ticks() {
    local seconds=$1 port_file="$WORK/window/silent.port"
    /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
' >"$port_file" &
    local server=$!
    on_exit "kill $server 2>/dev/null; wait $server 2>/dev/null"
    local deadline=$((SECONDS + 10))
    until [[ -s $port_file ]]; do
        ((SECONDS < deadline)) || { echo "  the silent server did not start" >&2; return 1; }
        sleep 0.02
    done
    local base
    base="http://127.0.0.1:$(head -n 1 "$port_file")"
    fresh_home motion
    "${LAUNCHER_ENV[@]}" VASK_RELEASE_BASE="$base" VASK_AUTH_BASE="$base" "$LAUNCHER" \
        >>"$WINDOW_LOG" 2>&1 &
    local pid=$!
    WINDOW_PIDS=("$pid")
    wait_mapped Zorvane || { stop_tree "$pid" $(descendants "$pid"); return 1; }
    sleep 1
    local before after
    before=$(tree_ticks "$pid")
    sleep "$seconds"
    after=$(tree_ticks "$pid")
    stop_tree "$pid" $(descendants "$pid")
    WINDOW_PIDS=()
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    MOTION_TICKS=$((after - before))
}

# fresh_home NAME: new per-user folders under $WORK/window/NAME, in HOME_ENV.
fresh_home() {
    local home="$WORK/window/$1"
    rm -rf "$home"
    mkdir -p "$home/home" "$home/runtime"
    chmod 0700 "$home/runtime"
    HOME_ENV=(HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
        XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime")
    LAUNCHER_ENV=(env -i PATH="$PATH" DISPLAY="$DISPLAY" LANG=C.UTF-8 GDK_SCALE="$SCALE"
        "${HOME_ENV[@]}" VASK_INSTALL_ROOT="$home/install")
    BARE_ENV=(env -i PATH="$PATH" DISPLAY="$DISPLAY" LANG=C.UTF-8 GDK_SCALE="$SCALE"
        "${HOME_ENV[@]}")
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }

# figure_of KIND WHAT: the median of the figures recorded for KIND and WHAT.
figure_of() { awk -v k="$1" -v w="$2" '$1 == k && $2 == w { print $3 }' "$WINDOW_FIGURES" | median; }

section_window() {
    LAUNCHER=${BENCH_LAUNCHER:-$BUILD/zorvane-launcher}
    local bare="$BUILD/bench/bench_bare_window"
    need "$LAUNCHER" "$bare" Xvfb xwininfo ps awk /usr/bin/python3
    REST=${BENCH_WINDOW_REST:-4}
    QUIET=${BENCH_WINDOW_QUIET:-30}
    SCALE=${GDK_SCALE:-1}
    if [[ ! $SCALE =~ ^[1-9]$ ]]; then
        echo "  GDK_SCALE must be a whole number from 1 to 9, not \"$SCALE\"" >&2
        return 1
    fi
    local screen="$((1280 * SCALE))x$((800 * SCALE))x24"
    local motion_seconds=5
    mkdir -p "$WORK/window"
    WINDOW_FIGURES="$WORK/window/figures"
    WINDOW_LOG="$WORK/window/log"
    : >"$WINDOW_FIGURES"
    WINDOW_PIDS=()
    on_exit stop_window

    # One X server for every run; -displayfd picks a free display and prints its number.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$WORK/window/display" \
        >>"$WINDOW_LOG" 2>&1 &
    local xvfb=$!
    on_exit "kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null"
    local deadline=$((SECONDS + 10))
    until [[ -s $WORK/window/display ]]; do
        ((SECONDS < deadline)) || { echo "  Xvfb did not start" >&2; return 1; }
        sleep 0.02
    done
    export DISPLAY=":$(head -n 1 "$WORK/window/display")"

    # Nothing listens on the discard port: the launcher's first check fails at once (offline).
    local closed="http://127.0.0.1:9"
    local i
    local i last
    for ((i = 1; i <= RUNS; i++)); do
        last=no
        ((i < RUNS)) || last=yes
        fresh_home "launcher-$i"
        window_run launcher Zorvane "$last" "${LAUNCHER_ENV[@]}" VASK_RELEASE_BASE="$closed" \
            VASK_AUTH_BASE="$closed" "$LAUNCHER"
        fresh_home "bare-$i"
        window_run bare "bare window" "$last" "${BARE_ENV[@]}" "$bare" "bare window"
    done
    motion_ticks "$motion_seconds"
    local motion=$MOTION_TICKS ours theirs

    echo "  medians of $RUNS runs each under one Xvfb ($screen, GDK_SCALE=$SCALE), launcher first; PSS ${REST} s after the window maps"
    row() { # LABEL OURS THEIRS UNIT SCALE FORMAT
        awk -v l="$1" -v o="$2" -v t="$3" -v u="$4" -v k="$5" -v f="$6" 'BEGIN {
            r = t > 0 ? sprintf("%.2f", o / t) : "-"
            printf "  %-28s " f " %-6s | bare window " f " %-6s | ratio %s\n", l, o / k, u, t / k, u, r }'
    }
    row "time to a mapped window" "$(figure_of launcher map)" "$(figure_of bare map)" s 1 "%7.3f"
    local role label
    for role in ui network web other total anon; do
        case $role in
            ui) label="PSS, UI process" ;;
            network) label="PSS, network process" ;;
            web) label="PSS, web process" ;;
            other) label="PSS, other processes" ;;
            total) label="PSS, all" ;;
            anon) label="PSS, all, anonymous part" ;;
        esac
        ours=$(figure_of launcher "$role")
        theirs=$(figure_of bare "$role")
        [[ $role != other || $ours != 0 || $theirs != 0 ]] || continue
        row "$label" "$ours" "$theirs" MiB 1024 "%7.1f"
    done
    local ticks
    ticks=$(getconf CLK_TCK)
    row "CPU in 10 s at rest" "$(figure_of launcher idle)" "$(figure_of bare idle)" core-s "$ticks" \
        "%7.2f"
    # Every run's figures, for the spread behind the medians.
    local kind
    for kind in launcher bare; do
        awk -v k="$kind" '$1 == k && $2 == "map" { m = m sprintf(" %.2f", $3) }
            $1 == k && $2 == "total" { t = t sprintf(" %.0f", $3 / 1024) }
            END { printf "  runs, %-22s map s:%s | PSS MiB:%s\n", k, m, t }' "$WINDOW_FIGURES"
    done
    awk -v m="$motion" -v hz="$ticks" -v s="$motion_seconds" 'BEGIN {
        printf "  %-28s %7.2f core-s in %d s (%.0f %% of a core)\n", "CPU while the spinner turns", m / hz, s, 100 * m / hz / s }'
}

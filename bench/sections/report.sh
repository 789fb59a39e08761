# Problem report: `zorvane-cmd collect_report` over a 400 MiB launcher log and a 1 GiB
# Player.log (BENCH_REPORT_MIB and BENCH_REPORT_GAME_MIB to change), against `tail -n 500` of the
# same two files. Prints the best time and the peak resident set of each side; the report reads
# only the ends of the files, so neither figure grows with their size.

# Peak resident set of one run of the command, in MiB.
report_peak_mib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | awk 'END { printf "%.0f", $1 / 1024 }'; }

section_report() {
    local cmd="$BUILD/zorvane-cmd"
    need "$cmd" tail yes head awk /usr/bin/time
    local mib=${BENCH_REPORT_MIB:-400} game_mib=${BENCH_REPORT_GAME_MIB:-1024}
    local dir="$WORK/report"
    local logs="$dir/state/com.zorvane.launcher.ui/logs"
    local game="$dir/home/Library/Logs/Zorvane/Zorvane"
    mkdir -p "$logs" "$game" "$dir/root" "$dir/bin"

    # Whole log-like lines, each with a credential for the redaction to mask.
    local line="[2026-01-01][12:00:00][zorvane::update][INFO] install: fetching data/a.pak with Bearer abcdefgh12345678"
    { yes "$line" || true; } | head -n $((mib * 1048576 / (${#line} + 1))) >"$logs/Zorvane.log"
    line="Player: frame 1234 took 16.6 ms; token=eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM"
    { yes "$line" || true; } | head -n $((game_mib * 1048576 / (${#line} + 1))) >"$game/Player.log"
    # The report shows itself through the opener; here that does nothing.
    printf '#!/bin/sh\nexit 0\n' >"$dir/bin/xdg-open"
    chmod +x "$dir/bin/xdg-open"

    ours() {
        HOME="$dir/home" XDG_STATE_HOME="$dir/state" VASK_INSTALL_ROOT="$dir/root" \
            PATH="$dir/bin:$PATH" "$cmd" collect_report '{"note":""}'
    }
    baseline() { tail -n 500 "$logs/Zorvane.log" && tail -n 500 "$game/Player.log"; }

    # Both sections hold their 500 lines, redacted.
    ours >/dev/null
    local report
    report=$(ls "$dir/root/reports"/zorvane-report-*.txt | head -n 1)
    local masked
    masked=$(grep -c -e '<redacted credential>$' -e '^Player: .*token=<redacted token>$' "$report" || true)
    if [[ $masked -ne 1000 ]]; then
        echo "  the report holds $masked redacted log lines, expected 1000" >&2
        return 1
    fi

    echo "  data: launcher log $mib MiB, Player.log $game_mib MiB; best of $RUNS runs each; page cache warm"
    local t_ours t_base m_ours m_base
    t_ours=$(best_of ours)
    t_base=$(best_of baseline)
    m_ours=$(report_peak_mib env HOME="$dir/home" XDG_STATE_HOME="$dir/state" \
        VASK_INSTALL_ROOT="$dir/root" PATH="$dir/bin:$PATH" "$cmd" collect_report '{"note":""}')
    m_base=$(report_peak_mib sh -c "tail -n 500 '$logs/Zorvane.log'; tail -n 500 '$game/Player.log'")
    awk -v to="$t_ours" -v tb="$t_base" -v mo="$m_ours" -v mb="$m_base" 'BEGIN {
        printf "  %-28s %7.3f s %5d MiB peak | %-18s %7.3f s %5d MiB peak | ratio %.2f\n",
            "collect_report", to, mo, "tail -n 500 (both)", tb, mb, to / tb
    }'
}

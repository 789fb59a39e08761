# Install run end to end: `install_update` of a 1 GiB sample release (BENCH_INSTALL_MIB to
# change) from the test release server on 127.0.0.1 through zorvane-cmd, against curl fetching
# the same blobs plus sha256sum over them; and `repair_install` of the installed copy (verify
# only, nothing to fetch) against sha256sum over the installed files. Peak RSS of one run of
# each. The release is generated once under $BUILD/bench/install-release and reused.
#
# Our install does more than the baseline by design: it flushes every blob to disk, then copies
# it into place through a flushed temporary file, and assembles the executable tree.

section_install() {
    local publish="$BUILD/zorvane-publish" serve="$BUILD/zorvane-serve" cmd="$BUILD/zorvane-cmd"
    need "$publish" "$serve" "$cmd" curl sha256sum awk /usr/bin/time
    local mib=${BENCH_INSTALL_MIB:-1024}
    local data="$BUILD/bench/install-release"
    local piece=$((mib / 16))
    ((piece > 0)) || piece=1

    # 14 content files of a sixteenth each, and a tree of 16 files of a hundred-and-twenty-eighth
    # each: mib MiB in all, random bytes, published without Zstandard forms.
    if [[ $(cat "$data/.mib" 2>/dev/null) != "$mib" ]]; then
        echo "  generating a $mib MiB release under $data"
        rm -rf "$data"
        mkdir -p "$data/source/content/Data" "$data/source/tree/Contents/MacOS" \
            "$data/source/tree/Contents/Resources"
        local i
        for ((i = 1; i <= 14; i++)); do
            head -c $((piece * 1048576)) /dev/urandom >"$data/source/content/Data/pack-$i.pak"
        done
        head -c $((piece * 1048576 / 8)) /dev/urandom >"$data/source/tree/Contents/MacOS/Zorvane"
        chmod 0755 "$data/source/tree/Contents/MacOS/Zorvane"
        for ((i = 1; i <= 15; i++)); do
            head -c $((piece * 1048576 / 8)) /dev/urandom \
                >"$data/source/tree/Contents/Resources/lib-$i.dat"
        done
        "$publish" --genkey "$data/key.pem" >/dev/null
        "$publish" --key "$data/key.pem" --out "$data/srv" --zst none \
            --content "$data/source/content" --tree "$data/source/tree" >/dev/null
        echo "$mib" >"$data/.mib"
    fi
    local bytes
    bytes=$(du -sb --apparent-size "$data/source" | awk '{ print $1 }')

    local dir="$WORK/install"
    mkdir -p "$dir"
    start_server "$serve" "$data/srv" "$dir/serve.out"
    local port=$SERVER_PORT
    local base="http://127.0.0.1:$port"
    local root="$dir/root"
    export VASK_RELEASE_BASE="$base" VASK_INSTALL_ROOT="$root"
    VASK_RELEASE_PUBKEY=$("$publish" --key "$data/key.pem" --print-pubkey)
    export VASK_RELEASE_PUBKEY
    "$cmd" check_for_update >/dev/null 2>&1

    # The same blobs the install fetches, by the same URLs.
    local curl_args=() blob
    while IFS= read -r blob; do
        curl_args+=(-o "$dir/curl/$(basename "$blob")" "$base/blobs/${blob#"$data/srv/blobs/"}")
    done < <(find "$data/srv/blobs" -type f | sort)
    baseline_fetch() { curl -s -f "${curl_args[@]}" && sha256sum "$dir"/curl/*; }
    install_quietly() { "$cmd" install_update 2>/dev/null; }
    repair_quietly() { "$cmd" repair_install 2>/dev/null; }
    baseline_verify() { find "$root/content" "$root/game/Zorvane.app" -type f -print0 | xargs -0 sha256sum; }
    # Back to the checked but not installed state; the pending manifest stays.
    local fresh="rm -rf '$root/content' '$root/game' '$root/staging' '$root'/installed*.json '$root/journal.json'"
    echo "  data: $((bytes / 1048576)) MiB in $(find "$data/srv/blobs" -type f | wc -l) blobs; best of $RUNS runs each; page cache warm"

    local ours theirs
    ours=$(BEFORE="$fresh" best_of install_quietly)
    theirs=$(BEFORE="rm -rf '$dir/curl'; mkdir -p '$dir/curl'" best_of baseline_fetch)
    figure "install_update (loopback)" "$bytes" "$ours" "curl + sha256sum" "$theirs"

    # One more install, measured for memory, and checked: it must have completed.
    eval "$fresh"
    /usr/bin/time -v "$cmd" install_update >"$dir/answer" 2>"$dir/time"
    grep -q '"cancelled":false' "$dir/answer" || {
        echo "  install did not complete: $(cat "$dir/answer")" >&2
        return 1
    }
    local install_rss
    install_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time")

    ours=$(best_of repair_quietly)
    theirs=$(best_of baseline_verify)
    figure "repair_install (verify only)" "$bytes" "$ours" "sha256sum" "$theirs"
    /usr/bin/time -v "$cmd" repair_install >/dev/null 2>"$dir/time"
    local repair_rss
    repair_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time")
    awk -v i="$install_rss" -v r="$repair_rss" \
        'BEGIN { printf "  peak RSS: install_update %.1f MiB, repair_install %.1f MiB\n", i / 1024, r / 1024 }'
}

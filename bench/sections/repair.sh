# Repair of a 1 GiB install of 64 files (BENCH_REPAIR_MIB to change): `repair_install` through
# zorvane-cmd with nothing to fetch, so it only hashes every installed file, once with one
# hashing thread (VASK_HASH_WORKERS=1) and once with the default pool, against
# `openssl dgst -sha256` over the same files in one process and in one process per core
# (xargs -P). Rows with a warm page cache and after dropping it (where
# /proc/sys/vm/drop_caches is writable), each on every core and pinned to two (taskset -c 0,1).
# The release is generated once under $BUILD/bench/repair-release and reused.

section_repair() {
    local publish="$BUILD/zorvane-publish" serve="$BUILD/zorvane-serve" cmd="$BUILD/zorvane-cmd"
    need "$publish" "$serve" "$cmd" openssl xargs taskset awk /usr/bin/time
    local mib=${BENCH_REPAIR_MIB:-1024}
    local data="$BUILD/bench/repair-release"
    local piece=$((mib * 1048576 / 64))

    # 48 content files and a tree of 16, each a sixty-fourth of the whole, random bytes,
    # published without Zstandard forms.
    if [[ $(cat "$data/.mib" 2>/dev/null) != "$mib" ]]; then
        echo "  generating a $mib MiB release of 64 files under $data"
        rm -rf "$data"
        mkdir -p "$data/source/content/Data" "$data/source/tree/Contents/MacOS" \
            "$data/source/tree/Contents/Resources"
        local i
        for ((i = 1; i <= 48; i++)); do
            head -c "$piece" /dev/urandom >"$data/source/content/Data/pack-$i.pak"
        done
        head -c "$piece" /dev/urandom >"$data/source/tree/Contents/MacOS/Zorvane"
        chmod 0755 "$data/source/tree/Contents/MacOS/Zorvane"
        for ((i = 1; i <= 15; i++)); do
            head -c "$piece" /dev/urandom >"$data/source/tree/Contents/Resources/lib-$i.dat"
        done
        "$publish" --genkey "$data/key.pem" >/dev/null
        "$publish" --key "$data/key.pem" --out "$data/srv" --zst none \
            --content "$data/source/content" --tree "$data/source/tree" >/dev/null
        echo "$mib" >"$data/.mib"
    fi

    local dir="$WORK/repair"
    mkdir -p "$dir"
    start_server "$serve" "$data/srv" "$dir/serve.out"
    local root="$dir/root"
    export VASK_RELEASE_BASE="http://127.0.0.1:$SERVER_PORT" VASK_INSTALL_ROOT="$root"
    VASK_RELEASE_PUBKEY=$("$publish" --key "$data/key.pem" --print-pubkey)
    export VASK_RELEASE_PUBKEY
    "$cmd" check_for_update >/dev/null 2>&1
    "$cmd" install_update >"$dir/answer" 2>/dev/null
    grep -q '"cancelled":false' "$dir/answer" || {
        echo "  install did not complete: $(cat "$dir/answer")" >&2
        return 1
    }
    local files=()
    mapfile -d '' files < <(find "$root/content" "$root/game/Zorvane.app" -type f -print0 | sort -z)
    local bytes
    bytes=$(du -cb --apparent-size "${files[@]}" | awk 'END { print $1 }')
    # Commands that taskset can run: the repair with its log dropped, and openssl over the file
    # list (below: in one process, or in one process per core, each with its share of the
    # files; an openssl process costs about 0.15 s to start, so one per file would measure
    # starting them).
    printf '#!/bin/sh\nexec "%s" repair_install 2>/dev/null\n' "$cmd" >"$dir/repair"
    chmod +x "$dir/repair"
    if [[ $("$dir/repair") != *'"cancelled":false,"version":'*'"doneBytes":0,'* ]]; then
        echo "  the repair of the fresh install was expected to fetch nothing" >&2
        return 1
    fi
    printf '%s\0' "${files[@]}" >"$dir/files"
    local count=${#files[@]}
    local caches=(warm) drop=""
    if [[ -w /proc/sys/vm/drop_caches ]]; then
        caches+=(cold)
        drop="sync; echo 3 > /proc/sys/vm/drop_caches"
    fi
    echo "  data: $((bytes / 1048576)) MiB in ${#files[@]} files; best of $RUNS runs each; $(nproc) cores"
    [[ -n $drop ]] || echo "  cold rows skipped: /proc/sys/vm/drop_caches is not writable"

    local cache pin cores label one def base_one base_each
    for cache in "${caches[@]}"; do
        for pin in all two; do
            local run=() cores=$(nproc)
            if [[ $pin == two ]]; then
                run=(taskset -c 0,1)
                cores=2
            fi
            label="$cache cache, $([[ $pin == two ]] && echo "2 cores" || echo "all cores")"
            local before=""
            [[ $cache == cold ]] && before=$drop
            one=$(BEFORE=$before best_of "${run[@]}" env VASK_HASH_WORKERS=1 "$dir/repair")
            def=$(BEFORE=$before best_of "${run[@]}" env -u VASK_HASH_WORKERS "$dir/repair")
            base_one=$(BEFORE=$before best_of "${run[@]}" \
                xargs -0 -a "$dir/files" -n "$count" openssl dgst -sha256)
            base_each=$(BEFORE=$before best_of "${run[@]}" \
                xargs -0 -a "$dir/files" -n $(((count + cores - 1) / cores)) -P "$cores" \
                openssl dgst -sha256)
            echo "  -- $label"
            figure "repair_install, pool size 1" "$bytes" "$one" "openssl dgst, 1 process" "$base_one"
            figure "repair_install, default pool" "$bytes" "$def" "openssl dgst, xargs -P $cores" "$base_each"
            figure "repair_install, default pool" "$bytes" "$def" "repair_install, pool size 1" "$one"
        done
    done

    local rss
    rss=$(/usr/bin/time -f %M env -u VASK_HASH_WORKERS "$cmd" repair_install 2>&1 >/dev/null | tail -n 1)
    awk -v r="$rss" 'BEGIN { printf "  peak RSS of repair_install, default pool: %.1f MiB\n", r / 1024 }'
}

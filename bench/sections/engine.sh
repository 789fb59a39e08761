# Install engine: file hashing, decompression with hashing, and a loopback download, each on
# the same 512 MiB file (BENCH_ENGINE_MIB to change), against the command-line tools doing the
# same work. Our side writes and flushes its output to disk where the engine does (the
# decompressed blob, the download); the baselines only read, or write without a flush.

baseline_hash() { sha256sum "$1"; }
baseline_unzst() { zstd -q -dc "$1" | sha256sum; }
baseline_download() { curl -s -f -o "$2" "$1"; }
# The same work as ours on the disk side: the file flushed before it counts as downloaded.
baseline_download_synced() { curl -s -f -o "$2" "$1" && sync "$2"; }

# Peak resident set of one run of the command, in MiB.
peak_mib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | awk 'END { printf "%.0f", $1 / 1024 }'; }

# The first word of a command's output: the digest both sides print.
digest_of() { "$@" | awk '{ print $1; exit }'; }

same_digest() {
    local what=$1 want=$2 got=$3
    if [[ $want != "$got" ]]; then
        echo "  $what: digest $got, expected $want" >&2
        return 1
    fi
}

section_engine() {
    local tool="$BUILD/bench/bench_transfer" serve="$BUILD/zorvane-serve"
    need "$tool" "$serve" sha256sum zstd curl awk base64
    local mib=${BENCH_ENGINE_MIB:-512}
    local bytes=$((mib * 1048576))
    local dir="$WORK/engine"
    mkdir -p "$dir"

    # Test data: base64 text of random bytes, which Zstandard shrinks to about three quarters,
    # so the decoder has real work, unlike on incompressible bytes.
    head -c $((bytes / 4 * 3)) /dev/urandom | base64 -w 0 | head -c "$bytes" >"$dir/blob"
    zstd -q -3 -T0 "$dir/blob" -o "$dir/blob.zst"
    local sha zbytes
    sha=$(digest_of sha256sum "$dir/blob")
    zbytes=$(stat -c %s "$dir/blob.zst")
    mkdir -p "$dir/srv/blobs/${sha:0:2}"
    ln "$dir/blob" "$dir/srv/blobs/${sha:0:2}/$sha"
    echo "  data: $mib MiB, $((zbytes / 1048576)) MiB compressed; best of $RUNS runs each; page cache warm"

    # hash_file against sha256sum
    same_digest "hash_file" "$sha" "$(digest_of "$tool" hash "$dir/blob")"
    local ours theirs
    ours=$(best_of "$tool" hash "$dir/blob")
    theirs=$(best_of baseline_hash "$dir/blob")
    figure "install::hash_file" "$bytes" "$ours" "sha256sum" "$theirs"

    # decompress_hashing against zstd -dc | sha256sum
    same_digest "decompress_hashing" "$sha" "$(digest_of "$tool" unzst "$dir/blob.zst" "$dir/out" "$bytes")"
    ours=$(BEFORE="rm -f '$dir/out'" best_of "$tool" unzst "$dir/blob.zst" "$dir/out" "$bytes")
    theirs=$(best_of baseline_unzst "$dir/blob.zst")
    figure "install::decompress_hashing" "$bytes" "$ours" "zstd -dc | sha256sum" "$theirs"
    rm -f "$dir/out"

    # download_resumable against curl -o, both from the test release server on 127.0.0.1
    start_server "$serve" "$dir/srv" "$dir/serve.out"
    local port=$SERVER_PORT
    local url="http://127.0.0.1:$port/blobs/${sha:0:2}/$sha"
    same_digest "download_resumable" "$sha" "$(digest_of "$tool" download "$url" "$dir/dl" "$bytes")"
    ours=$(BEFORE="rm -f '$dir/dl'" best_of "$tool" download "$url" "$dir/dl" "$bytes")
    theirs=$(BEFORE="rm -f '$dir/dl'" best_of baseline_download "$url" "$dir/dl")
    figure "install::download_resumable" "$bytes" "$ours" "curl -o" "$theirs"
    theirs=$(BEFORE="rm -f '$dir/dl'" best_of baseline_download_synced "$url" "$dir/dl")
    figure "install::download_resumable" "$bytes" "$ours" "curl -o; sync FILE" "$theirs"
    if [[ -x /usr/bin/time ]]; then
        rm -f "$dir/dl"
        local ours_rss curl_rss
        ours_rss=$(peak_mib "$tool" download "$url" "$dir/dl" "$bytes")
        rm -f "$dir/dl"
        curl_rss=$(peak_mib curl -s -f -o "$dir/dl" "$url")
        echo "  peak RSS of one download: ours $ours_rss MiB, curl $curl_rss MiB"
    fi
    rm -f "$dir/dl"
}

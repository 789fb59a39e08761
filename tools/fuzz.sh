#!/bin/sh
# make fuzz: builds the libFuzzer targets with Debian's clang-19 (installed when missing) in their
# own build folder and runs each for FUZZ_SECONDS. Crashing inputs are left in
# BUILD/crashes/<target>/; the exit status is not 0 when any target found one.
set -eu
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-60}
TARGETS="notes status manifest"

missing=""
for p in clang-19 libclang-rt-19-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "fuzz: installing$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_FUZZ=ON -DZORVANE_SANITIZE=address,fuzzer-no-link \
    -DZORVANE_TESTS=OFF -DZORVANE_BENCH=OFF -DZORVANE_BUILD_UI=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)

status=0
for t in $TARGETS; do
    corpus="$BUILD/corpus/$t"
    crashes="$BUILD/crashes/$t"
    mkdir -p "$corpus" "$crashes"
    echo "fuzz: $t for ${SECONDS_EACH}s"
    # The working corpus grows across runs; the committed seeds are read but never written.
    if ! "$BUILD/fuzz_$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -dict=tests/fuzz/json.dict -artifact_prefix="$crashes/" "$corpus" "tests/fuzz/corpus/$t" \
        >"$BUILD/fuzz_$t.log" 2>&1; then
        echo "fuzz: $t found a crash; see $BUILD/fuzz_$t.log and $crashes/" >&2
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD/fuzz_$t.log" | sed "s/^/fuzz: $t /"
done
exit $status

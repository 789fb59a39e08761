#!/bin/sh
# Builds the launcher as a machine without Node would: ZORVANE_BUILD_UI=OFF and no ui/dist, so the
# placeholder page is embedded. The sources are copied (tracked and new files, as they are in the
# working tree, without the built page) into a folder of their own with a cache of its own, so the
# main build folder and its real page are never touched.
# Usage: tools/no_node_build.sh OUT JOBS
set -eu
out=$1
jobs=${2:-2}
src=$out/src
rm -rf "$src"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard --deduplicate |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$src"
[ ! -e "$src/ui/dist" ] || { echo "no_node_build: ui/dist was copied" >&2; exit 1; }
cmake -S "$src" -B "$out/build" -G Ninja -DZORVANE_BUILD_UI=OFF -DZORVANE_TESTS=OFF \
    -DZORVANE_BENCH=OFF ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$out/build" -j "$jobs" --target zorvane-launcher
# What was embedded is the placeholder, file for file.
diff -r "$src/tools/embed_assets/placeholder" "$out/build/generated/page"
echo "no_node_build: the launcher builds without Node, with the placeholder page"

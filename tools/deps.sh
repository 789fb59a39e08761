#!/bin/sh
# Installs the Debian packages the build and tests need; quick when all are present.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
libcurl4-openssl-dev libssl-dev libzstd-dev zstd libbrotli-dev brotli
nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev
libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libarchive-dev
clang-format-19 libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign
xvfb xauth x11-utils dbus-daemon at-spi2-core libatspi2.0-dev chromium curl procps xdg-utils
locales
python3-pil python3-numpy"
missing=""
for p in $PKGS; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "deps: installing$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
command -v npm >/dev/null || { echo "deps: Node.js 20 with npm is required for the page" >&2; exit 1; }
# Page dependencies: npm ci only when the lockfile changed since the last install.
if [ -f ui/package-lock.json ]; then
    stamp=ui/node_modules/.lock-stamp
    if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
        (cd ui && npm ci --no-audit --no-fund)
        cp ui/package-lock.json "$stamp"
    fi
fi

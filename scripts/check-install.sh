#!/usr/bin/env bash
# check-install.sh - installs the native and Windows builds into temporary
# prefixes and builds and runs the consumer project against each: natively
# through find_package and through pkg-config, and for Windows under wine.
# Expects build/native and build/windows to be built (scripts/test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install build/native --prefix "$work/native" >/dev/null
cmake -S tests/consumer -B "$work/consumer-native" -G Ninja -DCMAKE_PREFIX_PATH="$work/native" >/dev/null
cmake --build "$work/consumer-native" >/dev/null
"$work/consumer-native/qorn_consumer"

libdir=$(ls -d "$work"/native/lib*/pkgconfig | head -n 1)
PKG_CONFIG_PATH="$libdir" g++ -std=c++17 tests/consumer/main.cpp -o "$work/consumer-pc" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs qorn)
LD_LIBRARY_PATH=$(dirname "$libdir") "$work/consumer-pc"

cmake --install build/windows --prefix "$work/windows" >/dev/null
cmake -S tests/consumer -B "$work/consumer-windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DQorn_DIR="$work/windows/lib/cmake/Qorn" >/dev/null
cmake --build "$work/consumer-windows" >/dev/null
WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEPATH="$work/windows/bin" \
    wine "$work/consumer-windows/qorn_consumer.exe"
echo "install checks passed"

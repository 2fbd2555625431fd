#!/usr/bin/env bash
# check-install.sh - installs the builds for installing (presets native-dist
# and windows-dist, without test seams) into temporary prefixes, checks that
# each installed library exports the public API and no QornTest_ function,
# and builds and runs the consumer project against each: natively through
# find_package and through pkg-config, and for Windows under wine.
# Expects build/native-dist and build/windows-dist to be built, and the wine
# prefix of build/windows to exist (scripts/test.sh does both).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check_exports LIBRARY NAME... - reads exported names on stdin; fails unless
# every NAME is among them and none starts with QornTest_.
check_exports() {
    local library=$1
    shift
    local names seams name
    names=$(cat)
    seams=$(grep '^QornTest_' <<<"$names" || true)
    if [ -n "$seams" ]; then
        echo "FAIL: $library exports test seams:" $seams >&2
        exit 1
    fi
    for name in "$@"; do
        if ! grep -qx "$name" <<<"$names"; then
            echo "FAIL: $library does not export $name" >&2
            exit 1
        fi
    done
    echo "$library: $(wc -l <<<"$names") exports, no test seam"
}
# Public names that both targets export alike: two converters, the version and WA's copy
# constructor, so that an empty or unreadable export list cannot pass.
public=(WA_Conv_1_To_8 WA_Conv_Gray_To_RGB WA_GetVersion _ZN2WAC1ERKS_)

cmake --install build/native-dist --prefix "$work/native" >/dev/null
so=$(ls "$work"/native/lib*/libQorn.so.[0-9]*.*)
nm -D --defined-only "$so" | awk '{print $3}' | check_exports "$so" "${public[@]}"
cmake -S tests/consumer -B "$work/consumer-native" -G Ninja -DCMAKE_PREFIX_PATH="$work/native" >/dev/null
cmake --build "$work/consumer-native" >/dev/null
"$work/consumer-native/qorn_consumer"

libdir=$(ls -d "$work"/native/lib*/pkgconfig | head -n 1)
PKG_CONFIG_PATH="$libdir" g++ -std=c++17 tests/consumer/main.cpp -o "$work/consumer-pc" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs qorn)
LD_LIBRARY_PATH=$(dirname "$libdir") "$work/consumer-pc"

cmake --install build/windows-dist --prefix "$work/windows" >/dev/null
# Name table lines of the export table read "\t[   9] WA_Conv_1_To_8".
i686-w64-mingw32-objdump -p "$work/windows/bin/Qorn.dll" | sed -n 's/^\s*\[ *[0-9]*\] \([^ ]*\)$/\1/p' |
    check_exports "$work/windows/bin/Qorn.dll" "${public[@]}"
cmake -S tests/consumer -B "$work/consumer-windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DQorn_DIR="$work/windows/lib/cmake/Qorn" >/dev/null
cmake --build "$work/consumer-windows" >/dev/null
WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEPATH="$work/windows/bin" \
    wine "$work/consumer-windows/qorn_consumer.exe"
echo "install checks passed"

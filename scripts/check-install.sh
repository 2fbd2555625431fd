#!/usr/bin/env bash
# check-install.sh - installs the builds for installing (presets native-dist
# and windows-dist, without test seams) stripped into temporary prefixes,
# checks that each installed library (Qorn and its BMP companion) exports the
# public API and no QornTest_ function and carries no debug sections, and
# builds and runs the consumer
# program of tests/consumer by each route the README gives, on each target:
# find_package, add_subdirectory, linking by hand, and pkg-config, and the C
# consumer through find_package. The Windows programs run under wine from
# their own directory, with nothing on WINEPATH, so each must have the DLLs it
# needs beside it.
# Expects build/native-dist and build/windows-dist to be built, and the wine
# prefix of build/windows to exist (scripts/test.sh does both).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${QORN_JOBS:-6}
toolchain="$root/cmake/mingw-i686.cmake"
mingw_cxx=i686-w64-mingw32-g++-posix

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
# Public names that both targets export alike: two converters, the version, WA's copy
# constructor and two calls of the C interface, so that an empty or unreadable export list
# cannot pass.
public=(WA_Conv_1_To_8 WA_Conv_Gray_To_RGB WA_GetVersion _ZN2WAC1ERKS_ QornC_MakeImage QornC_StatusText)
bmp=(QornBmp_Read QornBmp_ReadMemory QornBmp_Write QornBmp_Message QornFiles_Read QornFiles_Write QornFiles_ReadImage QornFiles_Message)

# check_stripped OBJDUMP FILE... - fails if any FILE still has debug sections.
check_stripped() {
    local objdump=$1 file
    shift
    for file in "$@"; do
        if "$objdump" -h "$file" | grep -q '\.debug'; then
            echo "FAIL: $file is installed with debug sections" >&2
            exit 1
        fi
    done
}

# consumer_cmake NAME ARG... - configures and builds tests/consumer in $work/NAME.
consumer_cmake() {
    local name=$1
    shift
    if ! { cmake -S tests/consumer -B "$work/$name" -G Ninja "$@" &&
        cmake --build "$work/$name" --parallel "$jobs"; } >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        echo "FAIL: consumer $name does not build" >&2
        exit 1
    fi
}

# run_wine EXE - runs a Windows program with only its own directory to find DLLs in.
run_wine() {
    env -u WINEPATH WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all wine "$1"
}

echo "=== native"
native="$work/native"
cmake --install build/native-dist --prefix "$native" --strip >/dev/null
so=$(ls "$native"/lib*/libQorn.so.[0-9]*.*)
libdir=$(dirname "$so")
nm -D --defined-only "$so" | awk '{print $3}' | check_exports "$so" "${public[@]}"
check_stripped objdump "$so"
bmp_so=$(ls "$native"/lib*/libQornBmp.so.[0-9]*.*)
nm -D --defined-only "$bmp_so" | awk '{print $3}' | check_exports "$bmp_so" "${bmp[@]}"
check_stripped objdump "$bmp_so"

echo "--- find_package"
consumer_cmake native-package -DCMAKE_PREFIX_PATH="$native"
"$work/native-package/qorn_consumer"
"$work/native-package/qorn_consumer_c"
echo "--- add_subdirectory"
consumer_cmake native-subdir -DQORN_SOURCE_DIR="$root"
"$work/native-subdir/qorn_consumer"
echo "--- by hand"
g++ -std=c++17 tests/consumer/main.cpp -I"$native/include" -L"$libdir" -lQornBmp -lQorn -Wl,-rpath,"$libdir" \
    -o "$work/native-hand"
"$work/native-hand"
echo "--- pkg-config"
g++ -std=c++17 tests/consumer/main.cpp $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qorn-bmp) \
    -o "$work/native-pc"
"$work/native-pc"

echo "=== windows"
windows="$work/windows"
cmake --install build/windows-dist --prefix "$windows" --strip >/dev/null
# Name table lines of the export table read "\t[   9] WA_Conv_1_To_8".
i686-w64-mingw32-objdump -p "$windows/bin/Qorn.dll" | sed -n 's/^\s*\[ *[0-9]*\] \([^ ]*\)$/\1/p' |
    check_exports "$windows/bin/Qorn.dll" "${public[@]}"
i686-w64-mingw32-objdump -p "$windows/bin/QornBmp.dll" | sed -n 's/^\s*\[ *[0-9]*\] \([^ ]*\)$/\1/p' |
    check_exports "$windows/bin/QornBmp.dll" "${bmp[@]}"
check_stripped i686-w64-mingw32-objdump "$windows"/bin/*.dll
# Stripped, the DLL and its GCC runtime come to about 2.6 MB; unstripped, 24 MB.
size=$(du -sk "$windows/bin" | cut -f1)
echo "$windows/bin: $size KiB"
if [ "$size" -gt 6144 ]; then
    echo "FAIL: the Windows install's bin/ holds $size KiB" >&2
    exit 1
fi

echo "--- find_package"
consumer_cmake windows-package -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$windows"
run_wine "$work/windows-package/qorn_consumer.exe"
run_wine "$work/windows-package/qorn_consumer_c.exe"
echo "--- add_subdirectory"
consumer_cmake windows-subdir -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQORN_SOURCE_DIR="$root"
run_wine "$work/windows-subdir/qorn_consumer.exe"
echo "--- by hand"
mkdir "$work/windows-hand"
$mingw_cxx -std=c++17 tests/consumer/main.cpp -I"$windows/include" "$windows/lib/libQornBmp.dll.a" \
    "$windows/lib/libQorn.dll.a" \
    -o "$work/windows-hand/qorn_consumer.exe"
cp "$windows"/bin/*.dll "$work/windows-hand/"
run_wine "$work/windows-hand/qorn_consumer.exe"
echo "--- pkg-config"
mkdir "$work/windows-pc"
$mingw_cxx -std=c++17 tests/consumer/main.cpp $(PKG_CONFIG_PATH="$windows/lib/pkgconfig" pkg-config --cflags --libs qorn-bmp) \
    -o "$work/windows-pc/qorn_consumer.exe"
cp "$windows"/bin/*.dll "$work/windows-pc/"
run_wine "$work/windows-pc/qorn_consumer.exe"
echo "install checks passed"

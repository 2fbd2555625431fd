#!/usr/bin/env bash
# bench.sh [--windows] [--level portable|sse2|avx2] [benchmark options] -
# builds the release library with the benchmark and runs it: natively on
# Google Benchmark, or with --windows as a Windows program against Qorn.dll
# under wine, on the small harness of bench/minibench. --level caps the
# kernel level as QORN_SIMD does. The run prints the kernel level first and
# ends with one "ratio <name> <measured> target <bound>" line per target and
# one "scaling ..." line per thread team. Other arguments go to the benchmark
# (for instance --benchmark_filter=rop).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
windows=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --windows) windows=1 ;;
    --level) export QORN_SIMD="$2"; shift ;;
    --level=*) export QORN_SIMD="${1#--level=}" ;;
    *) args+=("$1") ;;
    esac
    shift
done
if [ -n "$windows" ]; then
    qorn_require cmake ninja-build $QORN_WINDOWS_PACKAGES
    cmake --preset windows-release >/dev/null
    cmake --build --preset windows-release --target qorn_bench
    export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    exec wine ./build/windows-release/bin/qorn_bench.exe ${args[@]+"${args[@]}"}
fi
qorn_require cmake ninja-build g++ zlib1g-dev libbenchmark-dev libleptonica-dev libtiff-dev libpng-dev pkgconf
cmake --preset release >/dev/null
cmake --build --preset release --target qorn_bench
exec ./build/release/bin/qorn_bench ${args[@]+"${args[@]}"}

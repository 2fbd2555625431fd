#!/usr/bin/env bash
# bench.sh [--windows] [--level portable|sse2|avx2] [benchmark options] -
# builds the release library with the benchmark and runs it: natively on
# Google Benchmark, or with --windows as a Windows program against Qorn.dll
# under wine, on the small harness of bench/minibench. --level caps the
# kernel level as QORN_SIMD does. The run prints the kernel level first and
# ends with one "ratio <name> <measured> target <bound>" line per target and
# one "scaling ..." line per thread team. Other arguments go to the benchmark
# (for instance --benchmark_filter=rop). Without a filter the page-store
# benchmarks run in a process of their own after the others: a page store
# is chosen only while no page lives, and the other benchmarks keep their
# images for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
windows=""
filtered=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --windows) windows=1 ;;
    --level) export QORN_SIMD="$2"; shift ;;
    --level=*) export QORN_SIMD="${1#--level=}" ;;
    --benchmark_filter=*) filtered=1; args+=("$1") ;;
    *) args+=("$1") ;;
    esac
    shift
done
# run PROGRAM...: the benchmark with the arguments, in two processes unless filtered.
run() {
    if [ -n "$filtered" ]; then
        "$@" ${args[@]+"${args[@]}"}
    else
        "$@" ${args[@]+"${args[@]}"} '--benchmark_filter=-^store/'
        "$@" ${args[@]+"${args[@]}"} '--benchmark_filter=^store/'
    fi
}
if [ -n "$windows" ]; then
    qorn_require cmake ninja-build $QORN_WINDOWS_PACKAGES
    cmake --preset windows-release >/dev/null
    cmake --build --preset windows-release --target qorn_bench
    export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    run wine ./build/windows-release/bin/qorn_bench.exe
    exit
fi
qorn_require cmake ninja-build g++ zlib1g-dev libbenchmark-dev libleptonica-dev libtiff-dev libpng-dev pkgconf
cmake --preset release >/dev/null
cmake --build --preset release --target qorn_bench
run ./build/release/bin/qorn_bench

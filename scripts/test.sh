#!/usr/bin/env bash
# test.sh - builds and runs every test on every target: native, native with
# AddressSanitizer and UndefinedBehaviorSanitizer (also with every block moved
# on its first lock), the ThreadSanitizer tests, and the 32-bit Windows DLL
# under wine; then builds both libraries as they are installed, without test
# seams, installs them and builds a consumer project against each, and runs
# the fuzzers (the differential one, the BMP reader, the fax decoder, the
# TIFF and PNG readers) for a bounded time each (fuzz/run.sh); the
# out-of-memory, threads and store tests and the fuzzer's seed corpus once more
# on each section store. The tests whose results depend on the kernel level
# (ctest label "kernels") and the fuzzer's seed corpus run once more at each
# level QORN_SIMD allows, each run checked to report the level it was given;
# the transfer tests run once more under qemu on a processor without AVX,
# which must be detected as SSE2.
# Formatting and clang-tidy are checked first. Exits non-zero when any target
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require $QORN_NATIVE_PACKAGES $QORN_WINDOWS_PACKAGES $QORN_EMULATOR_PACKAGES

jobs=$(nproc)
failed=()
run_target() {  # configure preset, then test presets
    local preset=$1
    shift
    echo "=== $preset: build"
    if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset (build)")
        return
    fi
    local test
    for test in "$@"; do
        echo "=== $test: test"
        ctest --preset "$test" || failed+=("$test")
    done
}

# The best kernel level of this processor, and the one a cap of $1 leaves.
host_level=portable
grep -qw sse2 /proc/cpuinfo && host_level=sse2
grep -qw avx2 /proc/cpuinfo && host_level=avx2
levels=(portable sse2 avx2)
capped_level() {
    local i
    for i in 0 1 2; do
        if [ "${levels[$i]}" = "$1" ] || [ "${levels[$i]}" = "$host_level" ]; then
            echo "${levels[$i]}"
            return
        fi
    done
}
# Checks that log $1 has at least one "kernels: LEVEL" line and that every
# such line names level $2 (Windows programs end their lines with \r\n).
reports_level() {
    local told
    told=$(tr -d '\r' <"$1" | grep -o "kernels: .*" | sort -u)
    [ "$told" = "kernels: $2" ]
}
# Runs the tests of label "kernels" of test preset $1 at each level.
run_levels() {
    local preset=$1 level log
    for level in "${levels[@]}"; do
        echo "=== $preset: level-dependent tests at QORN_SIMD=$level"
        log=build/$preset-kernels-$level.log
        if ! QORN_SIMD=$level ctest --preset "$preset" -L kernels -V >"$log" 2>&1; then
            grep -E "tests passed|FAILED|Failed" "$log" || true
            failed+=("$preset at $level")
        elif ! reports_level "$log" "$(capped_level "$level")"; then
            echo "the tests did not all report kernels: $(capped_level "$level")"
            failed+=("$preset at $level (level)")
        fi
        grep -E "tests passed" "$log" || true
    done
}

echo "=== formatting and static checks"
scripts/lint.sh || failed+=("lint")

run_target native native
run_levels native
echo "=== native: transfer tests under qemu-x86_64 -cpu Westmere (no AVX), no level asked for"
for test in kernel_level_test converters_test rect_copy_test; do
    log=build/native-westmere-$test.log
    if ! env -u QORN_SIMD -u QORN_PORTABLE qemu-x86_64 -cpu Westmere "build/native/bin/$test" >"$log" 2>&1; then
        tail -n 20 "$log"
        failed+=("$test under qemu")
    elif ! reports_level "$log" sse2; then
        echo "$test on a processor without AVX: $(grep "kernels: " "$log" | head -n 1), not sse2"
        failed+=("$test under qemu (level)")
    fi
    grep -E "^kernels: |test suites? ran" "$log" | tr '\n' ' ' && echo
done
run_target asan asan asan-move
run_levels asan
run_target tsan tsan
run_target windows windows
run_levels windows
run_target native-dist
run_target windows-dist

echo "=== out-of-memory figures (native, then the Windows DLL under wine)"
oom_figures() {  # prints the sweep lines of one run; fails unless every mode printed some
    local lines
    lines=$("$@" | grep "failure points") || return 1
    printf '%s\n' "$lines"
    grep -qv "persistent" <<<"$lines" &&
        grep -q ", persistent allocations:" <<<"$lines" &&
        grep -q ", persistent allocations and locks:" <<<"$lines"
}
oom_figures build/native/bin/oom_test || failed+=("oom figures")
oom_figures env WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all wine build/windows/bin/oom_test.exe ||
    failed+=("oom figures (wine)")

echo "=== section stores: the out-of-memory test, the threads tests and the store's own on each store"
# A cache of 16 MB, smaller than the larger images of these tests, so that
# windows are unmapped and mapped again; every test program must pass as it
# does on global memory (the capacity run past 2 GB is a ctest of its own).
swap=$(mktemp -d)
for store in paging "folder:$swap"; do
    for test in oom_test crt_heap_test store_threads_test stress_threads_test rect_copy_threads_test pages_test rows_io_test; do
        log=build/store-$test.log
        QORN_PAGE_STORE=$store QORN_PAGE_CACHE_MB=16 "build/native/bin/$test" >"$log" 2>&1 ||
            { tail -n 20 "$log"; failed+=("$test on $store"); }
        QORN_PAGE_STORE=$store QORN_PAGE_CACHE_MB=16 WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all \
            wine "build/windows/bin/$test.exe" >"$log" 2>&1 || { tail -n 20 "$log"; failed+=("$test on $store (wine)"); }
    done
    QORN_PAGE_STORE=$store QORN_PAGE_CACHE_MB=16 ctest --preset tsan >build/store-tsan.log 2>&1 ||
        { tail -n 20 build/store-tsan.log; failed+=("tsan on $store"); }
    echo "$store: done"
done
rm -rf "$swap"

echo "=== fuzz: ${QORN_FUZZ_SECONDS:-60} s per target from its seed corpus"
fuzz/run.sh || failed+=("fuzz")
for level in "${levels[@]}"; do
    echo "=== fuzz: the seed corpus replayed at QORN_SIMD=$level"
    log=build/fuzz-replay-$level.log
    if ! QORN_SIMD=$level ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build/fuzz/bin/qorn_fuzz fuzz/corpus/* >"$log" 2>&1; then
        tail -n 20 "$log"
        failed+=("fuzz replay at $level")
    elif ! reports_level "$log" "$(capped_level "$level")"; then
        failed+=("fuzz replay at $level (level)")
    fi
    grep -c "^Executed " "$log" | sed 's/$/ inputs replayed/'
done
echo "=== fuzz: the seed corpus replayed on the paging file's store"
if ! QORN_PAGE_STORE=paging QORN_PAGE_CACHE_MB=16 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    build/fuzz/bin/qorn_fuzz fuzz/corpus/* >build/fuzz-replay-paging.log 2>&1; then
    tail -n 20 build/fuzz-replay-paging.log
    failed+=("fuzz replay on the paging file's store")
fi

echo "=== install and consumer checks"
scripts/check-install.sh || failed+=("install")

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All targets passed."

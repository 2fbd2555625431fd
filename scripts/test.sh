#!/usr/bin/env bash
# test.sh - builds and runs every test on every target: native, native with
# AddressSanitizer and UndefinedBehaviorSanitizer (also with every block moved
# on its first lock), the ThreadSanitizer tests, and the 32-bit Windows DLL
# under wine; then builds both libraries as they are installed, without test
# seams, installs them and builds a consumer project against each, and runs
# the differential fuzzer for a bounded time (fuzz/run.sh).
# Formatting and clang-tidy are checked first. Exits non-zero when any target
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require $QORN_NATIVE_PACKAGES $QORN_WINDOWS_PACKAGES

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

echo "=== formatting and static checks"
scripts/lint.sh || failed+=("lint")

run_target native native
run_target asan asan asan-move
run_target tsan tsan
run_target windows windows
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

echo "=== fuzz: ${QORN_FUZZ_SECONDS:-60} s from the seed corpus"
fuzz/run.sh || failed+=("fuzz")

echo "=== install and consumer checks"
scripts/check-install.sh || failed+=("install")

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All targets passed."

#!/usr/bin/env bash
# lint.sh - checks that every C++ file is formatted by .clang-format and that
# clang-tidy finds nothing in src/ (the Windows-only platform file excepted,
# which the native compile database cannot build).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require clang-format clang-tidy cmake ninja-build g++ googletest zlib1g-dev
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
# With the test seams, so that their code is in the compile database too.
cmake -S . -B build/lint -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQORN_BUILD_TESTS=OFF -DQORN_TEST_SEAMS=ON >/dev/null
git ls-files 'src/*.cpp' | grep -v 'src/platform/win32.cpp' | xargs -P "$(nproc)" -n 1 clang-tidy -p build/lint --quiet 2> >(grep -v 'warnings generated' >&2)
echo "lint passed"

#!/usr/bin/env bash
# capacity.sh [TOTAL_MB] - pages past the address space: in each section store
# (the paging file's, and a swap folder's), images of TOTAL_MB of pages
# (default 6144, three times a 32-bit process's address space) are held,
# every band written and every pixel checked, then all freed; the 32-bit DLL
# under wine with the default 256 MB cache, natively with a 64 MB cache. Each
# run prints its figures (pages held, seconds, the most the windows mapped,
# under wine the most the process had mapped) and fails unless every pixel
# came back and the windows stayed within the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require $QORN_NATIVE_PACKAGES $QORN_WINDOWS_PACKAGES
total=${1:-6144}
failed=()
swap=$(mktemp -d)
trap 'rm -rf "$swap"' EXIT
for preset in native windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target capacity
done
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for store in paging "folder:$swap"; do
    echo "=== wine, $store"
    wine build/windows/bin/capacity.exe "$store" "$total" 256 || failed+=("wine $store")
    echo "=== native, $store"
    build/native/bin/capacity "$store" "$total" 64 || failed+=("native $store")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "capacity failed: ${failed[*]}"
    exit 1
fi
echo "capacity passed"

#!/usr/bin/env bash
# check-install.sh - installs the builds for installing (presets native-dist
# and windows-dist, without test seams) stripped into temporary prefixes,
# checks that each installed library (Qorn and its BMP companion) exports the
# public API and no QornTest_ function and carries no debug sections, and
# checks that the C DLL (QornC.dll) needs no GCC runtime DLL and exports no
# C++ name, builds a client for the Visual C++ ABI with clang and lld-link
# against the installed QornC.lib and runs it with QornC.dll alone, and
# builds and runs the consumer
# program of tests/consumer by each route the README gives, on each target:
# find_package, add_subdirectory, linking by hand, and pkg-config, and the C
# consumer through find_package; natively also the Python module from the
# install alone. The Windows programs run under wine from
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

# readme_command START NATIVE WINDOWS OUT - the README's command line that begins with START
# (continuation lines joined), with PREFIX-WIN and PREFIX replaced by the install folders,
# app.cpp by the consumer program and the output app by OUT.
readme_command() {
    local line program=tests/consumer/main.cpp
    line=$(awk -v start="$1" 'index($0, start) == 1 {
            line = $0
            while (line ~ /\\$/) { sub(/\\$/, "", line); getline more; line = line more }
            print line; exit }' README.md)
    if [ -z "$line" ]; then
        echo "FAIL: README.md has no line that begins with: $1" >&2
        exit 1
    fi
    line=${line//PREFIX-WIN/$3}
    line=${line//PREFIX/$2}
    line=${line//app.cpp/$program}
    line=${line/%-o app.exe/-o $4}
    line=${line/%-o app/-o $4}
    echo "$line"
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
consumer_cmake native-subdir -DQORN_SOURCE_DIR="$root" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
"$work/native-subdir/qorn_consumer"
# The parent sets no build type: Qorn's own files are compiled optimised.
if ! grep '"command"' "$work/native-subdir/compile_commands.json" | grep 'src/store/image.cpp' | grep -q -- ' -O2 '; then
    echo "FAIL: Qorn built inside a project without a build type is not optimised" >&2
    exit 1
fi
echo "--- by hand, as the README says"
eval "$(readme_command "g++ -std=c++17 app.cpp -IPREFIX" "$native" "" "$work/native-hand")"
"$work/native-hand"
echo "--- pkg-config, as the README says"
eval "$(readme_command "g++ -std=c++17 app.cpp \$(PKG_CONFIG_PATH" "$native" "" "$work/native-pc")"
"$work/native-pc"

echo "--- the Python module, found from the install alone"
env -u QORN_LIBRARY -u QORN_BMP_LIBRARY PYTHONPATH="$native/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -c 'import sys, qorn
page = qorn.Image(qorn.TYPE_GRAY, 300, 200)
page.write_bmp(sys.argv[1])
assert qorn.read_bmp(sys.argv[1]).info == page.info
print("qorn", qorn.version(), "from", qorn.__file__)' "$work/python.bmp"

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

# The licence texts of the runtime DLLs beside Qorn.dll (and linked into QornC.dll).
licences="$windows/share/doc/Qorn/runtime"
ls "$licences"
if ! grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$licences"/*.txt || ! grep -q "winpthreads" "$licences"/*.txt ||
    ! grep -q "Version 3, 29 June 2007" "$licences/GPL-3.txt"; then
    echo "FAIL: the licences of the GCC runtime (with the GPL it refers to) and of winpthreads are not installed" >&2
    exit 1
fi

echo "--- the C DLL"
# QornC.dll needs Windows' own DLLs alone and exports no C++ name; its .def
# names exactly what it exports.
imports=$(i686-w64-mingw32-objdump -p "$windows/bin/QornC.dll" | sed -n 's/^\s*DLL Name: //p')
echo "QornC.dll imports:" $imports
if grep -qiE 'libgcc|libstdc|winpthread' <<<"$imports"; then
    echo "FAIL: QornC.dll needs a GCC runtime DLL" >&2
    exit 1
fi
c_exports=$(i686-w64-mingw32-objdump -p "$windows/bin/QornC.dll" | sed -n 's/^\s*\[ *[0-9]*\] \([^ ]*\)$/\1/p')
if grep -q '^_Z' <<<"$c_exports"; then
    echo "FAIL: QornC.dll exports C++ names:" $(grep '^_Z' <<<"$c_exports") >&2
    exit 1
fi
def_names=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\) @[0-9]*.*$/\1/p' "$windows/lib/QornC.def")
if [ "$(sort <<<"$def_names")" != "$(sort <<<"$c_exports")" ]; then
    echo "FAIL: QornC.def and the exports of QornC.dll differ" >&2
    exit 1
fi
check_exports "$windows/bin/QornC.dll" QornC_MakeImage QornC_Conv_1_To_8 QornBmp_ReadImage QornBmp_WriteImageW \
    QornFiles_ReadImage QornFiles_WriteImageW \
    <<<"$c_exports"

echo "--- a Visual C++ ABI client of the C DLL"
# Built with clang for i686-pc-windows-msvc and linked by lld-link against
# the installed QornC.lib; freestanding, so it needs no Visual C++ runtime,
# and run with QornC.dll alone beside it. Every name of QornC.def is taken
# by address from the headers too, so that each links with the cdecl name
# the headers declare. Its table of record layouts must be the mingw one.
msvc="$work/msvc"
mkdir "$msvc" "$msvc/run"
printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\nDeleteFileW@4\n' \
    >"$msvc/kernel32.def"
llvm-dlltool -m i386 -k -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib"
{
    echo '#include "QornBmp.h"'
    echo '#include "QornC.h"'
    echo '#include "QornFiles.h"'
    echo 'void TakeEveryExport(const void** into) {'
    i=0
    for name in $def_names; do
        echo "    into[$i] = (const void*)&$name;"
        i=$((i + 1))
    done
    echo '}'
} >"$msvc/every_export.c"
msvc_cc=(clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -fno-stack-protector -O1 -Wall -Wextra
    -Werror -Wno-pedantic -I"$windows/include" -Itests/msvc_client)
"${msvc_cc[@]}" -c "$msvc/every_export.c" -o "$msvc/every_export.obj"
cp "$windows/bin/QornC.dll" "$msvc/run/"
# Compiled as C and as C++, since a Visual C++ project includes the headers in either.
for language in c c++; do
    "${msvc_cc[@]}" -x "$language" -c tests/msvc_client/client.c -o "$msvc/client.obj"
    lld-link /nologo /entry:Start /subsystem:console /nodefaultlib /out:"$msvc/run/client.exe" "$msvc/client.obj" \
        "$msvc/every_export.obj" "$windows/lib/QornC.lib" "$msvc/kernel32.lib"
    status=0
    (cd "$msvc/run" && run_wine client.exe) >"$msvc/client.raw" || status=$?
    tr -d '\r' <"$msvc/client.raw" >"$msvc/client.out"
    echo "as $language:"
    cat "$msvc/client.out"
    if [ "$status" != 0 ] || ! grep -qx "msvc client: passed" "$msvc/client.out"; then
        echo "FAIL: the Visual C++ ABI client compiled as $language (exit status $status)" >&2
        exit 1
    fi
done
i686-w64-mingw32-gcc -I"$windows/include" -Itests/msvc_client tests/msvc_client/layout_mingw.c \
    -o "$msvc/layout.exe"
run_wine "$msvc/layout.exe" | tr -d '\r' >"$msvc/layout-mingw.out"
grep -v '^msvc client\|^FAILED' "$msvc/client.out" >"$msvc/layout-msvc.out"
if ! diff "$msvc/layout-mingw.out" "$msvc/layout-msvc.out"; then
    echo "FAIL: the C records are laid out differently for the two ABIs" >&2
    exit 1
fi
echo "record layouts alike in both ABIs ($(wc -l <"$msvc/layout-mingw.out") records)"

echo "--- find_package"
consumer_cmake windows-package -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$windows"
run_wine "$work/windows-package/qorn_consumer.exe"
run_wine "$work/windows-package/qorn_consumer_c.exe"
echo "--- add_subdirectory"
consumer_cmake windows-subdir -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQORN_SOURCE_DIR="$root"
run_wine "$work/windows-subdir/qorn_consumer.exe"
echo "--- by hand, as the README says"
mkdir "$work/windows-hand"
eval "$(readme_command "$mingw_cxx -std=c++17 app.cpp -IPREFIX" "" "$windows" "$work/windows-hand/qorn_consumer.exe")"
cp "$windows"/bin/*.dll "$work/windows-hand/"
run_wine "$work/windows-hand/qorn_consumer.exe"
echo "--- pkg-config, as the README says"
mkdir "$work/windows-pc"
eval "$(readme_command "$mingw_cxx -std=c++17 app.cpp \\" "" "$windows" "$work/windows-pc/qorn_consumer.exe")"
cp "$windows"/bin/*.dll "$work/windows-pc/"
run_wine "$work/windows-pc/qorn_consumer.exe"
echo "install checks passed"

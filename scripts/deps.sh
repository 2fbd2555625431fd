# deps.sh - sourced by the scripts: installs the Debian packages a step needs
# when run as root, and otherwise stops with the exact apt-get line to run.

qorn_missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
    done
}

qorn_require() {
    local missing
    missing=$(qorn_missing_packages "$@")
    [ -z "$missing" ] && return 0
    local i386=""
    case " $missing " in *":i386"*) i386=1 ;; esac
    if [ "$(id -u)" != 0 ]; then
        echo "Missing packages. Run as root:" >&2
        [ -n "$i386" ] && echo "  dpkg --add-architecture i386 && \\" >&2
        echo "  apt-get update && apt-get install -y" $missing >&2
        exit 1
    fi
    echo "Installing:" $missing
    if [ -n "$i386" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

QORN_NATIVE_PACKAGES="cmake ninja-build g++ googletest pkgconf zlib1g-dev python3-pil imagemagick libtiff-tools libtiff-dev
    pngcheck pngcrush python3-numpy python3-pytest mono-mcs mono-runtime fp-compiler"
# clang, lld and llvm (llvm-dlltool): the import library and the client for the Visual C++ ABI.
QORN_WINDOWS_PACKAGES="g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386 clang lld llvm"
QORN_EMULATOR_PACKAGES="qemu-user"

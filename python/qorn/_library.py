"""qorn._library - finds and loads the Qorn library and declares its C calls
for ctypes: the records of QornC.h and the argument types of every call.

Where the library is looked for, first match wins:
  1. the file that the environment variable QORN_LIBRARY names;
  2. beside an installed package: the folder that _paths.py (written at
     install) names relative to this package;
  3. in a source tree: build/*/bin/ beside the python/ folder, the native
     build first.
The BMP calls live in the companion library (libQornBmp.so), looked for in
the same folder as the library (or in the library itself, where it holds
them); QORN_BMP_LIBRARY names it explicitly. The file companion's calls
(QornFiles.h: BMP, TIFF and PNG) are in the same companion.
"""
import ctypes
import glob
import os
import sys

_here = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _NAMES = ["QornC.dll", "Qorn.dll"]
    _BMP_NAMES = ["QornC.dll", "QornBmp.dll"]
else:
    _NAMES = ["libQorn.so", "libQorn.so.0"]
    _BMP_NAMES = ["libQornBmp.so", "libQornBmp.so.0"]


def _folders():
    try:
        from . import _paths  # written by the install

        yield os.path.normpath(os.path.join(_here, _paths.LIBRARY_FOLDER))
    except ImportError:
        pass
    tree = os.path.normpath(os.path.join(_here, "..", "..", "build"))
    builds = sorted(glob.glob(os.path.join(tree, "*", "bin")))
    native = os.path.join(tree, "native", "bin")
    if native in builds:
        builds.remove(native)
        builds.insert(0, native)
    yield from builds


def _find(variable, names, folder=None):
    named = os.environ.get(variable)
    if named:
        return named
    folders = [folder] if folder else list(_folders())
    for where in folders:
        for name in names:
            path = os.path.join(where, name)
            if os.path.exists(path):
                return path
    raise OSError(
        "the Qorn library (%s) is not found: set %s to its path, or build it in build/native"
        % (" or ".join(names), variable)
    )


P = ctypes.c_void_p
I = ctypes.c_int
UC = ctypes.c_ubyte
UCP = ctypes.POINTER(ctypes.c_ubyte)


class Color(ctypes.Structure):
    _fields_ = [("red", UC), ("green", UC), ("blue", UC), ("flags", UC)]


class Info(ctypes.Structure):
    _fields_ = [
        (name, I)
        for name in ("type", "width", "height", "bpp", "bytesPerLine", "bandSize", "bands", "paletteSize")
    ]


class MemInfo(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_uint)
        for name in ("bands", "pageBytes", "bandsWithPage", "pagesAlone", "pagesShared", "bytesAlone", "bytesToWrite")
    ]


class DibHeader(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint),
        ("width", I),
        ("height", I),
        ("planes", ctypes.c_ushort),
        ("bitCount", ctypes.c_ushort),
        ("compression", ctypes.c_uint),
        ("sizeImage", ctypes.c_uint),
        ("xPelsPerMeter", I),
        ("yPelsPerMeter", I),
        ("clrUsed", ctypes.c_uint),
        ("clrImportant", ctypes.c_uint),
    ]


class Rows(ctypes.Structure):
    _fields_ = [("bits", P), ("stride", ctypes.c_ssize_t), ("bottomUp", I)]


_CALLS = {
    "QornC_GetVersion": [ctypes.POINTER(I)] * 3 + [ctypes.POINTER(ctypes.c_char_p)],
    "QornC_MakeImage": [I, I, I, ctypes.POINTER(Color), ctypes.POINTER(P)],
    "QornC_CopyImage": [P, ctypes.POINTER(P)],
    "QornC_FreeImage": [P],
    "QornC_GetInfo": [P, ctypes.POINTER(Info)],
    "QornC_GetMemInfo": [P, ctypes.POINTER(MemInfo)],
    "QornC_Copy": [P, I, I, P, I, I, I, I, I],
    "QornC_MakeImageFromRows": [I, I, I, ctypes.POINTER(Rows), ctypes.POINTER(Color), ctypes.POINTER(P)],
    "QornC_PutRows": [P, I, I, I, I, ctypes.POINTER(Rows)],
    "QornC_GetRows": [P, I, I, I, I, ctypes.POINTER(Rows)],
    "QornC_MakeImageFromDIB": [P, ctypes.c_size_t, ctypes.POINTER(P)],
    "QornC_GetDIBSize": [P, ctypes.POINTER(ctypes.c_size_t)],
    "QornC_GetDIB": [P, P, ctypes.c_size_t],
    "QornC_OpenPixels": [P, I, ctypes.POINTER(P)],
    "QornC_FreePixels": [P],
    "QornC_GetPixel": [P, I, I, UCP, UCP, UCP],
    "QornC_SetPixel": [P, I, I, UC, UC, UC],
    "QornC_GetRow": [P, I, ctypes.POINTER(UCP)],
    "QornC_OpenBand": [P, I, I, I, ctypes.POINTER(P)],
    "QornC_GetBandRows": [P, ctypes.POINTER(UCP), ctypes.POINTER(I), ctypes.POINTER(I)],
    "QornC_FreeBand": [P],
    "QornC_OpenDIB": [P, ctypes.POINTER(P)],
    "QornC_FreeDIB": [P],
    "QornC_GetDIBBand": [P, I, ctypes.POINTER(ctypes.POINTER(DibHeader)), ctypes.POINTER(I), ctypes.POINTER(I)],
}


# The ten row converters: name -> (bits of a source pixel, bytes of an output
# pixel, takes a palette).
CONVERTERS = {
    "1_To_8": (1, 1, False),
    "4_To_8": (4, 1, False),
    "1_To_Gray": (1, 1, False),
    "4_To_Gray": (4, 1, True),
    "8_To_Gray": (8, 1, True),
    "RGB_To_Gray": (24, 1, False),
    "1_To_RGB": (1, 3, False),
    "4_To_RGB": (4, 3, True),
    "8_To_RGB": (8, 3, True),
    "Gray_To_RGB": (8, 3, False),
}
for _name, (_, _, _palette) in CONVERTERS.items():
    _CALLS["QornC_Conv_" + _name] = [P, I, I, P] + ([ctypes.POINTER(Color)] if _palette else [])

_BMP_CALLS = {
    "QornBmp_ReadImage": [ctypes.c_char_p, ctypes.POINTER(P)],
    "QornBmp_ReadImageMemory": [P, ctypes.c_size_t, ctypes.POINTER(P)],
    "QornBmp_WriteImage": [ctypes.c_char_p, P],
}

_FILES_CALLS = {
    "QornFiles_ReadImage": [ctypes.c_char_p, I, ctypes.POINTER(P)],
    "QornFiles_ReadImageMemory": [P, ctypes.c_size_t, I, ctypes.POINTER(P)],
    "QornFiles_PageCount": [ctypes.c_char_p, ctypes.POINTER(I)],
    "QornFiles_WriteImage": [ctypes.c_char_p, P, I, I],
    "QornFiles_WriteTiffImages": [ctypes.c_char_p, ctypes.POINTER(P), I, I],
}


def _declare(library, calls):
    for name, argtypes in calls.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = I


def load():
    """The library with every call declared."""
    library = ctypes.CDLL(_find("QORN_LIBRARY", _NAMES))
    library.QornC_StatusText.argtypes = [I]
    library.QornC_StatusText.restype = ctypes.c_char_p
    _declare(library, _CALLS)
    return library


def load_bmp(library):
    """The BMP companion with its calls declared: in the library itself when
    it holds them (the self-contained DLL), else beside it."""
    if hasattr(library, "QornBmp_ReadImage"):
        companion = library
    else:
        companion = ctypes.CDLL(_find("QORN_BMP_LIBRARY", _BMP_NAMES, os.path.dirname(library._name)))
    companion.QornBmp_Message.argtypes = [I]
    companion.QornBmp_Message.restype = ctypes.c_char_p
    _declare(companion, _BMP_CALLS)
    return companion


def declare_files(companion):
    """The file companion's calls declared on the BMP companion that holds them."""
    companion.QornFiles_Message.argtypes = [I]
    companion.QornFiles_Message.restype = ctypes.c_char_p
    _declare(companion, _FILES_CALLS)
    return companion

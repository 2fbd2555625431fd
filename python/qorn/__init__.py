"""qorn - the Qorn raster-image memory library from Python, through its C
interface (QornC.h) and ctypes, with numpy for arrays of pixels.

    import qorn
    page = qorn.Image(qorn.TYPE_RGB, 2479, 3508)     # no pixel memory yet
    page.put_array(numpy.zeros((100, 200, 3), numpy.uint8), 50, 60)
    copy = page.copy()                               # pages shared until written
    copy.write_bmp("page.bmp")
    copy.write_file("page.tif", qorn.FILES_TIFF, qorn.FILES_DEFLATE)
    grey = qorn.convert_rgb_to_gray(copy.get_bytes(0, 0, 2479, 1), 2479)

Coordinates are the library's: x from the left, y from the bottom row of the
picture (row 0). A rectangle (x, y, cx, cy) spans rows y to y + cy - 1; its
array or bytes hold those rows top row first (row y + cy - 1 first), as
numpy, PIL and most files order them.

Arrays: TYPE_1 as 0 and 1 per pixel, TYPE_4 as indexes 0 to 15, TYPE_8 and
TYPE_GRAY as one byte per pixel, all of shape (rows, columns); TYPE_RGB of
shape (rows, columns, 3) in the order red, green, blue. Bytes are the
image's own packing instead (1-bit most significant bit first, 4-bit high
nibble first, 24-bit blue, green, red), each row's packed bytes without
padding.

Files: read_file reads a BMP, TIFF or PNG file, told apart by its first
bytes (a page of a multipage TIFF by its index), page_count counts its
pages, Image.write_file writes one in a format (FILES_BMP, FILES_TIFF,
FILES_PNG) with a TIFF compression (FILES_DEFAULT, FILES_NONE, ...), and
write_tiff_pages writes several images as the pages of one TIFF file.

Every failure raises QornError with the library's status and its text.
Images and views free their handles when closed (with close(), a with
block, or when Python collects them); a view holds its image open. Memory
that a view lends (Band.array) is valid only while the view is open.
"""
import ctypes
import os
from collections import namedtuple

import numpy

from . import _library

__all__ = [
    "Image", "Pixels", "Band", "DibView", "DibBand", "Info", "MemInfo", "QornError", "version",
    "TYPE_1", "TYPE_4", "TYPE_8", "TYPE_GRAY", "TYPE_RGB",
    "OK", "BAD_ARGUMENT", "NO_MEMORY", "OUTSIDE", "WRONG_TYPE", "READ_ONLY", "FAILED", "BAD_HANDLE",
]  # fmt: skip

_c = _library.load()
_bmp = _library.load_bmp(_c)

TYPE_1, TYPE_4, TYPE_8, TYPE_GRAY, TYPE_RGB = 1, 2, 4, 8, 16
_BITS = {TYPE_1: 1, TYPE_4: 4, TYPE_8: 8, TYPE_GRAY: 8, TYPE_RGB: 24}

# Status codes of the C interface.
OK, BAD_ARGUMENT, NO_MEMORY, OUTSIDE, WRONG_TYPE, READ_ONLY, FAILED, BAD_HANDLE = range(8)
# Status codes of the BMP calls (QornBmp.h).
(BMP_OK, BMP_ERR_ARGUMENT, BMP_ERR_OPEN, BMP_ERR_IO, BMP_ERR_NOT_BMP, BMP_ERR_HEADER, BMP_ERR_UNSUPPORTED,
 BMP_ERR_TOO_LARGE, BMP_ERR_TRUNCATED, BMP_ERR_MEMORY, BMP_ERR_DATA) = range(11)  # fmt: skip
# Status codes of the file calls (QornFiles.h), past the BMP ones, which they share.
(FILES_ERR_DATA, FILES_ERR_FORMAT, FILES_ERR_COMPRESSION, FILES_ERR_SAMPLES, FILES_ERR_COLOURS, FILES_ERR_PLANAR,
 FILES_ERR_PAGE) = range(10, 17)  # fmt: skip
# File formats and TIFF compressions for writing.
FILES_BMP, FILES_TIFF, FILES_PNG = 1, 2, 3
FILES_DEFAULT, FILES_NONE, FILES_CCITT_MH, FILES_CCITT_G3, FILES_CCITT_G4 = 0, 1, 2, 3, 4
FILES_LZW, FILES_DEFLATE, FILES_PACKBITS = 5, 8, 32773

# Raster operations of Image.copy_rect on bilevel images: bit 2s + d of the
# code is the new pixel for source bit s and destination bit d.
ROP_CLEAR, ROP_NOR, ROP_NOTSRC_AND_DST, ROP_NOTSRC = 0, 1, 2, 3
ROP_SRC_AND_NOTDST, ROP_NOTDST, ROP_XOR, ROP_NAND = 4, 5, 6, 7
ROP_AND, ROP_XNOR, ROP_DST, ROP_NOTSRC_OR_DST = 8, 9, 10, 11
ROP_SRC, ROP_SRC_OR_NOTDST, ROP_OR, ROP_SET = 12, 13, 14, 15
__all__ += [name for name in dir() if name.startswith("ROP_")]


class QornError(Exception):
    """A call of the library that failed: status is its code (a QornC status,
    or a BMP_* status for the BMP calls), call its name, text the library's
    words for the status."""

    def __init__(self, call, status, text):
        super().__init__("%s: %s" % (call, text))
        self.call = call
        self.status = status
        self.text = text


def _check(call, status):
    if status != OK:
        raise QornError(call, status, _c.QornC_StatusText(status).decode())


def _call(name, *args):
    _check(name, getattr(_c, "QornC_" + name)(*args))


def _made(name, *args):
    handle = ctypes.c_void_p()
    _call(name, *args, ctypes.byref(handle))
    return handle


def _check_bmp(call, status):
    if status != BMP_OK:
        raise QornError(call, status, _bmp.QornBmp_Message(status).decode())


def _file_name(path):
    """A file name as the BMP calls take it: UTF-8 on every system."""
    if isinstance(path, bytes):
        return path
    return os.fsencode(path) if os.name != "nt" else os.fspath(path).encode("utf-8")


def read_bmp(path):
    """The BMP file at path as a new Image; path is a str, bytes or path object."""
    handle = ctypes.c_void_p()
    _check_bmp("ReadImage", _bmp.QornBmp_ReadImage(_file_name(path), ctypes.byref(handle)))
    return Image._adopt(handle)


def read_bmp_bytes(data):
    """A BMP file held in bytes as a new Image."""
    data = bytes(data)
    handle = ctypes.c_void_p()
    _check_bmp("ReadImageMemory", _bmp.QornBmp_ReadImageMemory(data, len(data), ctypes.byref(handle)))
    return Image._adopt(handle)


_library.declare_files(_bmp)


def _check_files(call, status):
    if status != BMP_OK:
        raise QornError(call, status, _bmp.QornFiles_Message(status).decode())


def read_file(path, page=0):
    """Page page (0 the first) of the BMP, TIFF or PNG file at path as a new
    Image; the format is told by the file's first bytes."""
    handle = ctypes.c_void_p()
    _check_files("ReadImage", _bmp.QornFiles_ReadImage(_file_name(path), page, ctypes.byref(handle)))
    return Image._adopt(handle)


def read_file_bytes(data, page=0):
    """A BMP, TIFF or PNG file held in bytes as a new Image."""
    data = bytes(data)
    handle = ctypes.c_void_p()
    _check_files("ReadImageMemory", _bmp.QornFiles_ReadImageMemory(data, len(data), page, ctypes.byref(handle)))
    return Image._adopt(handle)


def page_count(path):
    """The number of pages of the file at path (1 for BMP and PNG)."""
    pages = ctypes.c_int()
    _check_files("PageCount", _bmp.QornFiles_PageCount(_file_name(path), ctypes.byref(pages)))
    return pages.value


def write_tiff_pages(path, images, compression=FILES_DEFAULT):
    """Writes the images, in order, as the pages of one TIFF file, replacing
    a file of that name only once the new one is complete."""
    images = list(images)
    handles = (ctypes.c_void_p * max(len(images), 1))(*(image.handle for image in images))
    _check_files("WriteTiffImages", _bmp.QornFiles_WriteTiffImages(_file_name(path), handles, len(images), compression))


__all__ += ["read_file", "read_file_bytes", "page_count", "write_tiff_pages"]
__all__ += [name for name in dir() if name.startswith("FILES_")]


def _converter(name, source_bits, output_bytes, takes_palette):
    function = getattr(_c, "QornC_Conv_" + name)

    def convert(source, count, start=0, palette=None):
        source = bytes(source)
        needed = (start * source_bits + count * source_bits + 7) // 8 if source_bits < 8 else count * source_bits // 8
        if count < 0 or start < 0 or len(source) < needed:
            raise ValueError("%d bytes hold fewer than %d pixels from pixel %d" % (len(source), count, start))
        output = ctypes.create_string_buffer(max(count * output_bytes, 1))
        extra = []
        if takes_palette:
            size = 16 if name.startswith("4") else 256
            if palette is None or len(palette) != size:
                raise ValueError("convert_%s takes a palette of %d entries" % (name.lower(), size))
            extra = [_palette(palette)]
        _check("Conv_" + name, function(source, start, count, output, *extra))
        return output.raw[: count * output_bytes]

    convert.__name__ = "convert_" + name.lower()
    convert.__doc__ = "count pixels of source converted%s, as bytes (%d a pixel%s)." % (
        " with the source's palette of (red, green, blue) entries" if takes_palette else "",
        output_bytes,
        ", blue, green, red" if output_bytes == 3 else "",
    )
    return convert


for _name, _form in _library.CONVERTERS.items():
    globals()["convert_" + _name.lower()] = _converter(_name, *_form)
    __all__.append("convert_" + _name.lower())
__all__ += ["read_bmp", "read_bmp_bytes"] + [name for name in dir() if name.startswith("BMP_")]


def version():
    """The loaded library's version text, e.g. "0.1.0"."""
    text = ctypes.c_char_p()
    _call("GetVersion", None, None, None, ctypes.byref(text))
    return text.value.decode()


def _palette(palette):
    """A list of (red, green, blue) as the C interface's colours, or None."""
    if palette is None:
        return None
    colours = (_library.Color * len(palette))()
    for entry, (red, green, blue) in zip(colours, palette):
        entry.red, entry.green, entry.blue = red, green, blue
    return colours


Info = namedtuple("Info", "type width height bpp bytes_per_line band_size bands palette_size")
MemInfo = namedtuple("MemInfo", "bands page_bytes bands_with_page pages_alone pages_shared bytes_alone bytes_to_write")
DibBand = namedtuple("DibBand", "x y width height dib")
DibBand.__doc__ = """One band of a bilevel image as a packed DIB (header, two colours,
rows, as bytes) and the point (x, y) where its top-left corner is drawn, y
growing downward from the top of the picture."""


class _Handle:
    """A handle that is given back once, by close() or when collected."""

    _free = None

    def __init__(self, handle):
        self._handle = handle

    @property
    def handle(self):
        if not self._handle:
            raise ValueError("%s is closed" % type(self).__name__)
        return self._handle

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            _call(self._free, handle)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


class Image(_Handle):
    """An image of one of the five types, held band by band in pages that
    are made when first touched and shared between copies."""

    _free = "FreeImage"

    def __init__(self, type, width, height, palette=None, _handle=None):
        """A new image, all pixels 0; TYPE_4 and TYPE_8 take a palette of 16
        or 256 (red, green, blue) entries."""
        if _handle is None:
            _handle = _made("MakeImage", type, width, height, _palette(palette))
        super().__init__(_handle)
        self._info = None

    @classmethod
    def _adopt(cls, handle):
        return cls(None, 0, 0, _handle=handle)

    @classmethod
    def from_array(cls, array, type=None, palette=None):
        """An image of the array's pixels, laid out as to_array gives them.
        The type is TYPE_RGB for (rows, columns, 3), TYPE_1 for a boolean
        array and TYPE_GRAY for other (rows, columns) arrays, unless given."""
        array = numpy.asarray(array)
        if type is None:
            type = TYPE_RGB if array.ndim == 3 else TYPE_1 if array.dtype == bool else TYPE_GRAY
        image = cls(type, array.shape[1], array.shape[0], palette)
        image.put_array(array)
        return image

    @classmethod
    def from_bytes(cls, type, width, height, data, stride=None, bottom_up=False, palette=None):
        """An image of width x height pixels from rows packed as the image
        packs them, top row first unless bottom_up; stride is the bytes
        from one row to the next, by default the packed bytes of a row."""
        packed = (width * _BITS.get(type, 24) + 7) // 8
        stride = stride or packed
        if len(data) < stride * (height - 1) + packed:
            raise ValueError("%d bytes hold fewer than %d rows of %d pixels" % (len(data), height, width))
        buffer = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        rows = _library.Rows(ctypes.cast(buffer, ctypes.c_void_p), stride, int(bottom_up))
        return cls._adopt(_made("MakeImageFromRows", type, width, height, ctypes.byref(rows), _palette(palette)))

    @classmethod
    def from_dib(cls, dib):
        """An image of a packed DIB (BITMAPINFOHEADER, colours, rows)."""
        buffer = (ctypes.c_uint32 * ((len(dib) + 3) // 4))()
        ctypes.memmove(buffer, bytes(dib), len(dib))
        return cls._adopt(_made("MakeImageFromDIB", buffer, len(dib)))

    def copy(self):
        """A copy that shares every page of this image until one of them writes."""
        return Image._adopt(_made("CopyImage", self.handle))

    @property
    def info(self):
        if self._info is None:
            info = _library.Info()
            _call("GetInfo", self.handle, ctypes.byref(info))
            self._info = Info(*(getattr(info, name) for name, _ in info._fields_))
        return self._info

    type = property(lambda self: self.info.type)
    width = property(lambda self: self.info.width)
    height = property(lambda self: self.info.height)

    def memory(self):
        """What the image's pixel memory costs (MemInfo), making no page."""
        mem = _library.MemInfo()
        _call("GetMemInfo", self.handle, ctypes.byref(mem))
        return MemInfo(*(getattr(mem, name) for name, _ in mem._fields_))

    def __repr__(self):
        if not self._handle:
            return "<qorn.Image closed>"
        i = self.info
        return "<qorn.Image type %d, %d x %d, %d bands>" % (i.type, i.width, i.height, i.bands)

    # Pixels in and out.

    def _rectangle(self, x, y, cx, cy):
        info = self.info
        return x, y, info.width - x if cx is None else cx, info.height - y if cy is None else cy

    def _rows(self, name, x, y, cx, cy, buffer, stride, bottom_up):
        rows = _library.Rows(ctypes.cast(buffer, ctypes.c_void_p), stride, int(bottom_up))
        _call(name, self.handle, x, y, cx, cy, ctypes.byref(rows))

    def get_bytes(self, x=0, y=0, cx=None, cy=None, bottom_up=False):
        """The rectangle's rows as the image packs them, top row first
        unless bottom_up; the whole image by default."""
        x, y, cx, cy = self._rectangle(x, y, cx, cy)
        stride = (cx * self.info.bpp + 7) // 8
        buffer = ctypes.create_string_buffer(max(stride * cy, 1))
        self._rows("GetRows", x, y, cx, cy, buffer, stride, bottom_up)
        return buffer.raw[: stride * cy]

    def put_bytes(self, data, x=0, y=0, cx=None, cy=None, bottom_up=False):
        """Rows packed as get_bytes gives them into the rectangle."""
        x, y, cx, cy = self._rectangle(x, y, cx, cy)
        stride = (cx * self.info.bpp + 7) // 8 if cx > 0 else 0
        if len(data) < stride * cy:
            raise ValueError("%d bytes hold fewer than %d rows of %d bytes" % (len(data), cy, stride))
        buffer = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        self._rows("PutRows", x, y, cx, cy, buffer, stride, bottom_up)

    def to_array(self, x=0, y=0, cx=None, cy=None):
        """The rectangle's pixels as a new numpy array, top row first."""
        x, y, cx, cy = self._rectangle(x, y, cx, cy)
        packed = numpy.frombuffer(self.get_bytes(x, y, cx, cy), numpy.uint8).reshape(cy, -1)
        bpp = self.info.bpp
        if bpp == 1:
            return numpy.unpackbits(packed, axis=1)[:, :cx].copy()
        if bpp == 4:
            return numpy.stack([packed >> 4, packed & 15], axis=2).reshape(cy, -1)[:, :cx].copy()
        if bpp == 24:
            return packed.reshape(cy, cx, 3)[:, :, ::-1].copy()
        return packed.copy()

    def put_array(self, array, x=0, y=0):
        """An array laid out as to_array gives it into the rectangle at (x, y)
        of its size: its first row goes to row y + rows - 1."""
        array = numpy.asarray(array)
        bpp = self.info.bpp
        cy, cx = array.shape[:2]
        if bpp == 24:
            if array.ndim != 3 or array.shape[2] != 3:
                raise ValueError("a 24-bit image takes an array of (rows, columns, 3)")
            packed = array.astype(numpy.uint8)[:, :, ::-1]
        elif array.ndim != 2:
            raise ValueError("an image of %d bits takes an array of (rows, columns)" % bpp)
        elif bpp == 1:
            packed = numpy.packbits(array != 0, axis=1)
        elif bpp == 4:
            nibbles = array.astype(numpy.uint8) & 15
            if cx % 2:
                nibbles = numpy.pad(nibbles, ((0, 0), (0, 1)))
            packed = (nibbles[:, 0::2] << 4) | nibbles[:, 1::2]
        else:
            packed = array.astype(numpy.uint8)
        self.put_bytes(numpy.ascontiguousarray(packed).tobytes(), x, y, cx, cy)

    def to_dib(self):
        """The image as a packed bottom-up DIB (header, colours, rows)."""
        size = ctypes.c_size_t()
        _call("GetDIBSize", self.handle, ctypes.byref(size))
        buffer = (ctypes.c_uint32 * ((size.value + 3) // 4))()
        _call("GetDIB", self.handle, buffer, size.value)
        return bytes(buffer)[: size.value]

    def write_bmp(self, path):
        """Writes the image as a BMP file, replacing a file of that name only
        once the new one is complete."""
        _check_bmp("WriteImage", _bmp.QornBmp_WriteImage(_file_name(path), self.handle))

    def write_file(self, path, format, compression=FILES_DEFAULT):
        """Writes the image as a file of format (FILES_BMP, FILES_TIFF or
        FILES_PNG); compression is a FILES_ code for TIFF and FILES_DEFAULT
        for the others. A file of that name is replaced only once the new
        one is complete."""
        _check_files("WriteImage", _bmp.QornFiles_WriteImage(_file_name(path), self.handle, format, compression))

    def copy_rect(self, x, y, source, source_x, source_y, cx, cy, rop=ROP_SRC):
        """Copies the cx x cy rectangle at (source_x, source_y) of source to
        (x, y) of this image, clipped against both; bilevel pixels are
        combined by rop."""
        _call("Copy", self.handle, x, y, source.handle, source_x, source_y, cx, cy, rop)

    # The three views.

    def pixels(self, write=False):
        """A pixel accessor (Pixels), for writing when write is true."""
        return Pixels(self, write)

    def band(self, first, count, write=False):
        """A band window (Band) over rows first to first + count - 1."""
        return Band(self, first, count, write)

    def dib_view(self):
        """The DIB band view (DibView) of a bilevel image."""
        return DibView(self)


class Pixels(_Handle):
    """Single pixels: an index, a bit or a grey as an int, a 24-bit pixel as
    (red, green, blue)."""

    _free = "FreePixels"

    def __init__(self, image, write=False):
        super().__init__(_made("OpenPixels", image.handle, int(write)))
        self.image = image
        self._rgb = image.info.bpp == 24
        self._bytes_per_line = image.info.bytes_per_line

    def get(self, x, y):
        values = [ctypes.c_ubyte() for _ in range(3)]
        _call("GetPixel", self.handle, x, y, *(ctypes.byref(v) for v in values))
        return tuple(v.value for v in values) if self._rgb else values[0].value

    def set(self, x, y, value):
        red, green, blue = value if self._rgb else (value, 0, 0)
        _call("SetPixel", self.handle, x, y, red, green, blue)

    def row(self, y):
        """A copy of image row y, bytes_per_line bytes as the image packs it."""
        address = _library.UCP()
        _call("GetRow", self.handle, y, ctypes.byref(address))
        return ctypes.string_at(address, self._bytes_per_line)


class Band(_Handle):
    """A run of rows as one block: array is a numpy array of (count,
    bytes_per_line) bytes over the window's memory, bottom row first,
    writable in a writing window and valid until the window is closed. A
    writing window over a private copy writes its rows back when closed."""

    _free = "FreeBand"

    def __init__(self, image, first, count, write=False):
        super().__init__(_made("OpenBand", image.handle, first, count, int(write)))
        self.image = image
        self.first = first
        rows, stride, held = _library.UCP(), ctypes.c_int(), ctypes.c_int()
        _call("GetBandRows", self.handle, ctypes.byref(rows), ctypes.byref(stride), ctypes.byref(held))
        self.stride, self.count = stride.value, held.value
        memory = (ctypes.c_ubyte * (self.stride * self.count)).from_address(ctypes.addressof(rows.contents))
        self.array = numpy.ctypeslib.as_array(memory).reshape(self.count, self.stride)
        self.array.flags.writeable = bool(write)

    def close(self):
        self.array = None
        super().close()


class DibView(_Handle):
    """The bands of a bilevel image as packed DIBs, one at a time."""

    _free = "FreeDIB"

    def __init__(self, image):
        super().__init__(_made("OpenDIB", image.handle))
        self.image = image
        self.count = image.info.bands

    def band(self, b):
        """Band b as a DibBand (its packed DIB copied out)."""
        header, x, y = ctypes.POINTER(_library.DibHeader)(), ctypes.c_int(), ctypes.c_int()
        _call("GetDIBBand", self.handle, b, ctypes.byref(header), ctypes.byref(x), ctypes.byref(y))
        h = header.contents
        size = h.size + 8 + (h.width + 31) // 32 * 4 * h.height
        return DibBand(x.value, y.value, h.width, h.height, ctypes.string_at(header, size))

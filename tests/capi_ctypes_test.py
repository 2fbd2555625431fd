#!/usr/bin/env python3
"""capi_ctypes_test.py - Python through ctypes against the C interface of
libQorn.so, called with the records and signatures that the module qorn
declares: draws A4 pages at 300 dpi (2479 x 3508), bilevel and 24-bit, through
band windows and the pixel accessor, copies them, combines a rectangle into
each copy with QornC_Copy, and exports them through DIB bands, rows and packed
DIBs written as .bmp files, each checked byte for byte against a model of what
was drawn.

    QORN_LIBRARY=LIBRARY capi_ctypes_test.py [--out DIR]
"""
import argparse
import ctypes
import os
import struct
import sys
import tempfile
import unittest

from qorn import QornError, _library
from qorn._library import DibHeader, Info, MemInfo, Rows

W, H = 2479, 3508
OK, BAD_ARGUMENT, NO_MEMORY, OUTSIDE, WRONG_TYPE, READ_ONLY = range(6)
TYPE_1, TYPE_RGB = 1, 16
ROP_SRC, ROP_XOR = 12, 6


class Qorn:
    """The C interface as the module qorn declares it, each call raising
    QornError on a status other than OK."""

    def __init__(self):
        self.lib = _library.load()

    def text(self, status):
        return self.lib.QornC_StatusText(status).decode()

    def __getattr__(self, name):
        function = getattr(self.lib, "QornC_" + name)

        def call(*args):
            status = function(*args)
            if status != OK:
                raise QornError(name, status, self.text(status))
        return call

    def make(self, make_call, *args):
        """A new handle from a call whose last argument receives it."""
        handle = ctypes.c_void_p()
        getattr(self, make_call)(*args, ctypes.byref(handle))
        return handle

    def info(self, image):
        info = Info()
        self.GetInfo(image, ctypes.byref(info))
        return info

    def mem_info(self, image):
        mem = MemInfo()
        self.GetMemInfo(image, ctypes.byref(mem))
        return mem

    def band(self, image, first, count, write):
        """A band window, its rows as a ctypes array over the window's memory, and its stride."""
        band = self.make("OpenBand", image, first, count, write)
        rows, stride, held = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_int(), ctypes.c_int()
        self.GetBandRows(band, ctypes.byref(rows), ctypes.byref(stride), ctypes.byref(held))
        view = (ctypes.c_ubyte * (stride.value * held.value)).from_address(ctypes.addressof(rows.contents))
        return band, view, stride.value, held.value

    def dib(self, image):
        """The image as a packed DIB, in a buffer aligned for its header."""
        size = ctypes.c_size_t()
        self.GetDIBSize(image, ctypes.byref(size))
        buffer = (ctypes.c_uint32 * ((size.value + 3) // 4))()
        self.GetDIB(image, buffer, size.value)
        return bytes(buffer)[:size.value]


def bmp_file(dib):
    """A .bmp file of a packed DIB: the 14-byte file header, then the DIB."""
    header_size, _, _, _, bits, _, _, _, _, colours, _ = struct.unpack_from("<IiiHHIIiiII", dib)
    offset = 14 + header_size + 4 * (colours or (1 << bits if bits <= 8 else 0))
    return b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, offset) + dib


def aligned(data):
    """data in a ctypes buffer whose address suits a DIB header."""
    buffer = (ctypes.c_uint32 * ((len(data) + 3) // 4))()
    ctypes.memmove(buffer, data, len(data))
    return buffer


class Page(unittest.TestCase):
    qorn = None
    out = None

    def setUp(self):
        self.q = self.qorn

    def free_all(self, *images):
        for image in images:
            self.q.FreeImage(image)

    def test_bilevel_page(self):
        q = self.q
        page = q.make("MakeImage", TYPE_1, W, H, None)
        info = q.info(page)
        self.assertEqual((info.bytesPerLine, info.bandSize, info.bands), (312, 101, 35))
        stride = info.bytesPerLine

        # Drawn band by band through windows locked in place; the model holds
        # every byte of every row, the padding bits included.
        model = bytearray(b"".join(bytes(((y * 3) ^ (j * 5)) & 255 for j in range(stride)) for y in range(H)))
        for b in range(info.bands):
            band, view, band_stride, held = q.band(page, b * info.bandSize, info.bandSize, 1)
            self.assertEqual(band_stride, stride)
            first = b * info.bandSize
            ctypes.memmove(view, bytes(model[first * stride:(first + held) * stride]), held * stride)
            q.FreeBand(band)

        # A black frame through the pixel accessor.
        pen = q.make("OpenPixels", page, 1)
        frame = [(x, y) for x in range(W) for y in (0, H - 1)] + [(x, y) for y in range(H) for x in (0, W - 1)]
        for x, y in frame:
            q.SetPixel(pen, x, y, 0, 0, 0)
            model[y * stride + x // 8] &= ~(0x80 >> (x % 8)) & 255
        with self.assertRaises(QornError) as refused:
            q.SetPixel(pen, W, 0, 1, 0, 0)
        self.assertEqual(refused.exception.status, OUTSIDE)
        q.FreePixels(pen)

        # The copy shares every page; the XOR of a byte-aligned 800 x 600
        # rectangle gives it its own pages for bands 14 to 20 only.
        copy = q.make("CopyImage", page)
        q.Copy(copy, 1000, 1500, page, 200, 300, 800, 600, ROP_XOR)
        copy_model = bytearray(model)
        for y in range(1500, 2100):
            for j in range(100):
                copy_model[y * stride + 125 + j] ^= model[(y - 1200) * stride + 25 + j]
        mem = q.mem_info(copy)
        self.assertEqual((mem.bandsWithPage, mem.pagesAlone, mem.pagesShared), (35, 7, 28))

        # Out band by band as DIBs in place, each drawn at its point; the view
        # keeps the copy alive after its handle is freed.
        view = q.make("OpenDIB", copy)
        q.FreeImage(copy)
        for b in range(info.bands):
            header, x, y = ctypes.POINTER(DibHeader)(), ctypes.c_int(), ctypes.c_int()
            q.GetDIBBand(view, b, ctypes.byref(header), ctypes.byref(x), ctypes.byref(y))
            h = header.contents
            self.assertEqual((h.width, h.height, h.bitCount, x.value), (W, info.bandSize, 1, 0))
            self.assertEqual(y.value, H - b * info.bandSize - h.height)
            rows = min(h.height, H - b * info.bandSize)
            bits = ctypes.string_at(ctypes.addressof(h) + h.size + 8, rows * stride)
            first = b * info.bandSize
            self.assertEqual(bits, bytes(copy_model[first * stride:(first + rows) * stride]), f"band {b}")
        q.FreeDIB(view)

        # Out as a .bmp file; GetDIB clears the padding bits of each row.
        dib = q.dib(page)
        file = bmp_file(dib)
        if self.out:
            with open(os.path.join(self.out, "page-bilevel.bmp"), "wb") as f:
                f.write(file)
        padding = bytes([255] * 309 + [0xFE, 0, 0])
        bottom_up = bytes(a & m for a, m in zip(model, padding * H))
        self.assertEqual(file[:2], b"BM")
        self.assertEqual(len(file), 14 + 40 + 8 + H * stride)
        self.assertEqual(file[14 + 48:], bottom_up)

        # Back in from the file, and out again as top-down packed rows.
        again = q.make("MakeImageFromDIB", aligned(file[14:]), len(file) - 14)
        packed = (ctypes.c_ubyte * (310 * H))()
        q.GetRows(again, 0, 0, W, H, ctypes.byref(Rows(ctypes.addressof(packed), 310, 0)))
        top_down = b"".join(bottom_up[y * stride:y * stride + 310] for y in reversed(range(H)))
        self.assertEqual(bytes(packed), top_down)
        self.free_all(again, page)

    def test_rgb_page(self):
        q = self.q
        page = q.make("MakeImage", TYPE_RGB, W, H, None)
        info = q.info(page)
        self.assertEqual((info.bytesPerLine, info.bandSize, info.bands), (7440, 4, 877))
        packed = 3 * W

        # Row y of the picture: the bytes of a ramp, shifted by y.
        ramp = bytes(range(256)) * (packed // 256 + 2)
        model = bytearray(b"".join(ramp[y % 256:y % 256 + packed] for y in range(H)))
        # Windows of 10 rows across bands of 4: private copies written back.
        for first in range(0, H, 10):
            band, view, stride, held = q.band(page, first, 10, 1)
            self.assertEqual(held, min(10, H - first))
            for i in range(held):
                ctypes.memmove(ctypes.addressof(view) + i * stride,
                               bytes(model[(first + i) * packed:(first + i + 1) * packed]), packed)
            q.FreeBand(band)
        # A put of caller rows: a 100 x 50 grey patch at (2300, 10).
        patch = (ctypes.c_ubyte * (300 * 50))(*([200] * 300 * 50))
        q.PutRows(page, 2300, 10, 100, 50, ctypes.byref(Rows(ctypes.addressof(patch), 300, 1)))
        for y in range(10, 60):
            model[y * packed + 6900:y * packed + 7200] = bytes([200]) * 300

        copy = q.make("CopyImage", page)
        q.Copy(copy, 100, 100, page, 2000, 3000, 400, 400, ROP_SRC)
        copy_model = bytearray(model)
        for y in range(100, 500):
            copy_model[y * packed + 300:y * packed + 1500] = model[(y + 2900) * packed + 6000:
                                                                  (y + 2900) * packed + 7200]
        mem = q.mem_info(copy)
        self.assertEqual((mem.pagesAlone, mem.pagesShared), (100, 777))

        reader = q.make("OpenPixels", copy, 0)
        rgb = [ctypes.c_ubyte() for _ in range(3)]
        q.GetPixel(reader, 150, 150, *[ctypes.byref(v) for v in rgb])
        at = 150 * packed + 450
        self.assertEqual([v.value for v in rgb], list(reversed(copy_model[at:at + 3])))
        with self.assertRaises(QornError) as refused:
            q.SetPixel(reader, 0, 0, 1, 2, 3)
        self.assertEqual(refused.exception.status, READ_ONLY)
        q.FreePixels(reader)

        # Out as top-down packed rows, and as a .bmp file.
        rows = (ctypes.c_ubyte * (packed * H))()
        q.GetRows(copy, 0, 0, W, H, ctypes.byref(Rows(ctypes.addressof(rows), packed, 0)))
        top_down = b"".join(bytes(copy_model[y * packed:(y + 1) * packed]) for y in reversed(range(H)))
        self.assertEqual(bytes(rows), top_down)
        file = bmp_file(q.dib(copy))
        if self.out:
            with open(os.path.join(self.out, "copy-rgb.bmp"), "wb") as f:
                f.write(file)
        self.assertEqual(len(file), 14 + 40 + H * info.bytesPerLine)
        bottom_up = b"".join(bytes(copy_model[y * packed:(y + 1) * packed]) + b"\0\0\0" for y in range(H))
        self.assertEqual(file[14 + 40:], bottom_up)
        self.free_all(copy, page)

    def test_statuses_reach_python(self):
        q = self.q
        with self.assertRaises(QornError) as refused:
            q.make("MakeImage", TYPE_1, 0, 10, None)
        self.assertEqual(refused.exception.status, BAD_ARGUMENT)
        self.assertIn("bad argument", str(refused.exception))
        bilevel = q.make("MakeImage", TYPE_1, 10, 10, None)
        rgb = q.make("MakeImage", TYPE_RGB, 10, 10, None)
        with self.assertRaises(QornError) as refused:
            q.Copy(bilevel, 0, 0, rgb, 0, 0, 5, 5, ROP_SRC)
        self.assertEqual(refused.exception.status, WRONG_TYPE)
        with self.assertRaises(QornError) as refused:
            q.make("OpenDIB", rgb)
        self.assertEqual(refused.exception.status, WRONG_TYPE)
        # The image handle freed first: the window keeps its image.
        band, view, stride, held = q.band(rgb, 0, 10, 1)
        q.FreeImage(rgb)
        ctypes.memset(view, 7, stride * held)
        q.FreeBand(band)
        q.FreeImage(bilevel)
        major, minor, patch, text = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_char_p()
        q.GetVersion(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(patch), ctypes.byref(text))
        self.assertEqual(text.value.decode(), f"{major.value}.{minor.value}.{patch.value}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", help="directory for the exported .bmp files")
    args, rest = parser.parse_known_args()
    Page.qorn = Qorn()
    with tempfile.TemporaryDirectory() as scratch:
        Page.out = args.out or scratch
        os.makedirs(Page.out, exist_ok=True)
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

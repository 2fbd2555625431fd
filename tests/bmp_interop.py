#!/usr/bin/env python3
"""bmp_interop.py - the BMP companion against independent readers and writers.

Files that the companion writes, one of each image type, must be read by
Python's PIL and by ImageMagick as the same colours that the companion reads
back; files that PIL and ImageMagick write of the five types must be read by
the companion as the colours that those tools decode, and as the expected
image type. The companion's side is the program bmp_interop (write, dump).

    bmp_interop.py --tool BMP_INTEROP --convert CONVERT --identify IDENTIFY --dir DIR

Exits 0 when every file agrees, 1 on the first difference, and 77 (the test
is skipped) with a message naming what is missing when PIL or ImageMagick is
not installed.
"""
import argparse
import os
import shutil
import subprocess
import sys

SKIPPED = 77
WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB = 1, 2, 4, 8, 16


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def parse_ppm(data, what):
    """(width, height, rgb bytes) of a binary PPM with maxval 255."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at : at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        fail("%s: not an 8-bit binary PPM (%r)" % (what, fields))
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1 : at + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        fail("%s: PPM shorter than its size" % what)
    return width, height, pixels


def bit_count(path):
    with open(path, "rb") as f:
        head = f.read(30)
    size = int.from_bytes(head[14:18], "little")
    return int.from_bytes(head[24:26] if size == 12 else head[28:30], "little")


class Readers:
    def __init__(self, args, image_module):
        self.args = args
        self.Image = image_module

    def companion(self, path):
        ppm = path + ".qorn.ppm"
        run = subprocess.run([self.args.tool, "dump", path, ppm], capture_output=True, text=True)
        if run.returncode != 0:
            fail("the companion cannot read %s: %s" % (path, run.stderr.strip()))
        with open(ppm, "rb") as f:
            return int(run.stdout.strip()), parse_ppm(f.read(), ppm)

    def pil(self, path):
        with self.Image.open(path) as image:
            image.load()
            mode = image.mode
            rgb = image.convert("RGB")
            return mode, (rgb.width, rgb.height, rgb.tobytes())

    def magick(self, path):
        run = subprocess.run([self.args.convert, path, "-depth", "8", "ppm:-"], capture_output=True)
        if run.returncode != 0:
            fail("ImageMagick cannot read %s: %s" % (path, run.stderr.decode(errors="replace").strip()))
        size = subprocess.run(
            [self.args.identify, "-format", "%w %h", path], capture_output=True, text=True
        ).stdout.split()
        picture = parse_ppm(run.stdout, path)
        if [int(v) for v in size] != list(picture[:2]):
            fail("%s: identify tells %s, the decoded picture is %dx%d" % (path, size, *picture[:2]))
        return picture


def same(name, a, b, what):
    if a[:2] != b[:2]:
        fail("%s: %s sizes differ: %dx%d and %dx%d" % (name, what, a[0], a[1], b[0], b[1]))
    if a[2] != b[2]:
        first = next(i for i in range(len(a[2])) if a[2][i] != b[2][i]) // 3
        fail("%s: %s differ first at pixel (%d, %d) from the top" % (name, what, first % a[0], first // a[0]))


def companion_files(readers, work):
    """The companion writes; PIL and ImageMagick read."""
    run = subprocess.run([readers.args.tool, "write", work], capture_output=True, text=True)
    if run.returncode != 0:
        fail("bmp_interop write: " + run.stderr.strip())
    expected = {"1": ("1", 1), "4": ("P", 4), "8": ("P", 8), "gray": ("L", 8), "rgb": ("RGB", 24)}
    for name, (mode, bits) in expected.items():
        path = os.path.join(work, "qorn-%s.bmp" % name)
        if bit_count(path) != bits:
            fail("%s: written with %d bits, not %d" % (path, bit_count(path), bits))
        _, own = readers.companion(path)
        pil_mode, pil = readers.pil(path)
        if pil_mode != mode:
            fail("%s: PIL reads mode %s, not %s" % (path, pil_mode, mode))
        same(path, own, pil, "the companion's and PIL's colours")
        same(path, own, readers.magick(path), "the companion's and ImageMagick's colours")
        print("written %-9s %2d bits: PIL (mode %s) and ImageMagick read the same colours" % (name, bits, mode))


def tool_files(readers, work):
    """PIL and ImageMagick write; the companion reads."""
    Image = readers.Image
    width, height = 203, 91  # rows with padding in every format
    cells = [(x, y) for y in range(height) for x in range(width)]

    def rgb_of(index):
        return ((index * 37) & 255, 255 - index, index ^ 0x5A)

    files = []  # (file, type the companion makes, bits in the file)

    bilevel = Image.new("1", (width, height))
    bilevel.putdata([255 if (x * 3 + y * 5) // 7 % 2 else 0 for x, y in cells])
    files.append(("pil-1.bmp", bilevel, WA_TYPE_1, 1))
    grey = Image.new("L", (width, height))
    grey.putdata([(x * 7 + y * 13) & 255 for x, y in cells])
    files.append(("pil-grey.bmp", grey, WA_TYPE_GRAY, 8))
    palette = Image.new("P", (width, height))
    palette.putpalette([c for i in range(256) for c in rgb_of(i)])
    palette.putdata([(x * 7 + y * 13 + (x >> 3)) & 255 for x, y in cells])
    files.append(("pil-8.bmp", palette, WA_TYPE_8, 8))
    colour = Image.new("RGB", (width, height))
    colour.putdata([((x * 5) & 255, (y * 3) & 255, (x * y) & 255) for x, y in cells])
    files.append(("pil-rgb.bmp", colour, WA_TYPE_RGB, 24))
    for name, image, _, _ in files:
        image.save(os.path.join(work, name), format="BMP")

    # ImageMagick from PPM and PGM sources: 16 colours, two, 256 and grey
    # through its palette writer, and 24-bit with its older and newer headers.
    sixteen = Image.new("RGB", (width, height))
    sixteen.putdata([rgb_of(((x >> 2) + y) & 15) for x, y in cells])
    sixteen.save(os.path.join(work, "sixteen.ppm"))
    palette.convert("RGB").save(os.path.join(work, "many.ppm"))
    bilevel.convert("RGB").save(os.path.join(work, "two.ppm"))
    grey.save(os.path.join(work, "grey.pgm"))
    colour.save(os.path.join(work, "colour.ppm"))
    made = [
        ("sixteen.ppm", ["-type", "Palette", "-compress", "None"], "BMP3:im-4.bmp", WA_TYPE_4, 4),
        ("two.ppm", ["-type", "Palette", "-compress", "None"], "BMP3:im-1.bmp", WA_TYPE_1, 1),
        ("many.ppm", ["-type", "Palette", "-compress", "None"], "BMP3:im-8.bmp", WA_TYPE_8, 8),
        ("grey.pgm", ["-type", "Palette", "-compress", "None"], "BMP3:im-grey.bmp", WA_TYPE_GRAY, 8),
        ("colour.ppm", ["-type", "TrueColor", "-compress", "None"], "BMP3:im-rgb3.bmp", WA_TYPE_RGB, 24),
        ("colour.ppm", ["-type", "TrueColor", "-compress", "None"], "BMP:im-rgb.bmp", WA_TYPE_RGB, 24),
    ]
    for source, options, target, _, _ in made:
        run = subprocess.run([readers.args.convert, source] + options + [target], cwd=work, capture_output=True)
        if run.returncode != 0:
            fail("ImageMagick cannot write %s: %s" % (target, run.stderr.decode(errors="replace").strip()))
    files += [(target.split(":")[1], None, kind, bits) for _, _, target, kind, bits in made]

    for name, _, kind, bits in files:
        path = os.path.join(work, name)
        if bit_count(path) != bits:
            fail("%s: the tool wrote %d bits, not %d" % (path, bit_count(path), bits))
        own_type, own = readers.companion(path)
        if own_type != kind:
            fail("%s: the companion makes type %d, not %d" % (path, own_type, kind))
        same(path, own, readers.pil(path)[1], "the companion's and PIL's colours")
        same(path, own, readers.magick(path), "the companion's and ImageMagick's colours")
        print("read    %-13s %2d bits as type %2d: the same colours as PIL and ImageMagick" % (name, bits, own_type))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--convert", default="")
    parser.add_argument("--identify", default="")
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()

    missing = []
    try:
        from PIL import Image
    except ImportError:
        Image = None
        missing.append("Python's PIL (Debian package python3-pil) for %s" % sys.executable)
    if not all(p and os.access(p, os.X_OK) for p in (args.convert, args.identify)):
        missing.append("ImageMagick's convert and identify (Debian package imagemagick)")
    if missing:
        print("SKIPPED: not installed: " + "; ".join(missing))
        return SKIPPED

    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    readers = Readers(args, Image)
    companion_files(readers, args.dir)
    tool_files(readers, args.dir)
    print("every file agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())

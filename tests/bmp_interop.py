#!/usr/bin/env python3
"""bmp_interop.py - the BMP companion against independent readers and writers.

Files that the companion writes, one of each image type, must be read by
Python's PIL and by ImageMagick as the same colours that the companion reads
back; files that PIL and ImageMagick write of the five types, and the kinds
users meet beside them (32-bit with and without alpha, 16-bit 5-5-5 and
5-6-5, RLE8, RLE4, bfSize fields that disagree with the file), must be read
by the companion as the colours that those tools decode, and as the expected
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

sys.dont_write_bytecode = True  # nothing written beside the sources
from interop_util import SKIPPED, WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB  # noqa: E402
from interop_util import fail, parse_ppm, run, same  # noqa: E402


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
        done = run([self.args.tool, "dump", path, ppm], "the companion cannot read " + path)
        with open(ppm, "rb") as f:
            return int(done.stdout), parse_ppm(f.read(), ppm)

    def pil(self, path):
        with self.Image.open(path) as image:
            image.load()
            mode = image.mode
            rgb = image.convert("RGB")
            return mode, (rgb.width, rgb.height, rgb.tobytes())

    def magick(self, path):
        done = subprocess.run([self.args.convert, path, "-depth", "8", "ppm:-"], capture_output=True)
        # ImageMagick warns of a bfSize short of the file, and reads it.
        warned = b"length and filesize do not match" in done.stderr and done.stdout.startswith(b"P6")
        if done.returncode != 0 and not warned:
            fail("ImageMagick cannot read %s: %s" % (path, done.stderr.decode(errors="replace").strip()))
        size = subprocess.run(
            [self.args.identify, "-format", "%w %h", path], capture_output=True, text=True
        ).stdout.split()
        picture = parse_ppm(done.stdout, path)
        if [int(v) for v in size] != list(picture[:2]):
            fail("%s: identify tells %s, the decoded picture is %dx%d" % (path, size, *picture[:2]))
        return picture


def near(name, a, b, what):
    """As same, but each colour may differ by 1: ImageMagick widens 5 and 6
    bits by repeating their high bits, PIL (and the companion) as
    v x 255 / max rounded down."""
    if a[:2] != b[:2]:
        fail("%s: %s sizes differ: %dx%d and %dx%d" % (name, what, a[0], a[1], b[0], b[1]))
    for i in range(len(a[2])):
        if abs(a[2][i] - b[2][i]) > 1:
            fail("%s: %s differ first at pixel (%d, %d) from the top" % (name, what, i // 3 % a[0], i // 3 // a[0]))


def companion_files(readers, work):
    """The companion writes; PIL and ImageMagick read."""
    run([readers.args.tool, "write", work], "bmp_interop write")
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
        run([readers.args.convert, source] + options + [target], "ImageMagick cannot write " + target, cwd=work)
    files += [(target.split(":")[1], None, kind, bits) for _, _, target, kind, bits in made]
    files += user_files(readers, work, width, height, cells, sixteen, palette)

    for name, _, kind, bits in files:
        path = os.path.join(work, name)
        if bit_count(path) != bits:
            fail("%s: the tool wrote %d bits, not %d" % (path, bit_count(path), bits))
        own_type, own = readers.companion(path)
        if own_type != kind:
            fail("%s: the companion makes type %d, not %d" % (path, own_type, kind))
        # PIL misreads moves and odd RLE4 stretches; ImageMagick refuses a
        # bfSize past the file's end, where PIL reads the complete file.
        told = []
        if not name.startswith("delta"):
            same(path, own, readers.pil(path)[1], "the companion's and PIL's colours")
            told.append("PIL")
        if not name.endswith("-size-long.bmp"):
            (near if bits == 16 else same)(path, own, readers.magick(path), "the companion's and ImageMagick's colours")
            told.append("ImageMagick" + (" (to 1)" if bits == 16 else ""))
        print("read    %-19s %2d bits as type %2d: the same colours as %s" % (name, bits, own_type, " and ".join(told)))


def run_length(rows, nibbles, moves):
    """RLE8 or RLE4 codes of rows of indexes (bottom row first): runs for
    repeats, stretches of pixels one by one (an even count in RLE4 unless
    odd is asked for by moves), an end of row after each row and an end of
    bitmap. With moves, every row starts with a move of its first 2 pixels
    (which the picture then holds as 0), and RLE4 stretches have odd counts."""
    codes = bytearray()
    period = 2 if nibbles else 1
    for y, row in enumerate(rows):
        x = 0
        if moves and y % 2 == 0:
            codes += bytes([0, 2, 2, 0])
            x = 2
        while x < len(row):
            n = 1
            while x + n < len(row) and n < 255 and (n < period or row[x + n] == row[x + n - period]):
                n += 1
            if n >= 4 or len(row) - x < 4:
                n = min(n, len(row) - x)
                value = (row[x] << 4 | (row[x + 1] if x + 1 < len(row) else 0)) if nibbles else row[x]
                codes += bytes([n, value])
                x += n
                continue
            n = min(len(row) - x, 6 if nibbles and not moves else 5)
            if nibbles:
                packed = [(row[x + i] << 4) | (row[x + i + 1] if i + 1 < n else 0) for i in range(0, n, 2)]
            else:
                packed = row[x : x + n]
            codes += bytes([0, n]) + bytes(packed) + (b"\0" if len(packed) % 2 else b"")
            x += n
        codes += bytes([0, 0])
    return bytes(codes + bytes([0, 1]))


def bmp_file(width, height, bits, compression, palette, data, info=40):
    """A bottom-up file of a 40-byte info header (or a longer one, zero past
    40 bytes) with a palette of (r, g, b) entries."""
    table = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    offset = 14 + info + len(table)
    head = b"BM" + (offset + len(data)).to_bytes(4, "little") + bytes(4) + offset.to_bytes(4, "little")
    header = b"".join(
        v.to_bytes(n, "little", signed=True)
        for v, n in [(info, 4), (width, 4), (height, 4), (1, 2), (bits, 2), (compression, 4), (len(data), 4),
                     (2835, 4), (2835, 4), (len(palette), 4), (0, 4)]
    )
    return head + header + bytes(info - 40) + table + data


def user_files(readers, work, width, height, cells, sixteen, palette):
    """Files of the kinds users meet beyond the five types: (file, None, type, bits)."""
    Image = readers.Image
    convert = readers.args.convert
    files = []

    # 32 bits: PIL writes RGBA as BI_RGB; ImageMagick with alpha as
    # BI_BITFIELDS in a 124-byte header, and BI_RGB in BMP3.
    rgba = Image.new("RGBA", (width, height))
    rgba.putdata([((x * 5) & 255, (y * 3) & 255, (x * y) & 255, (x + y * 7) & 255) for x, y in cells])
    rgba.save(os.path.join(work, "pil-rgba.bmp"), format="BMP")
    rgba.save(os.path.join(work, "alpha.png"))
    files.append(("pil-rgba.bmp", None, WA_TYPE_RGB, 32))
    made = [
        (["alpha.png"], "BMP:im-argb.bmp", 32),
        (["alpha.png", "-define", "bmp3:alpha=true"], "BMP3:im3-argb.bmp", 32),
        (["colour.ppm", "-define", "bmp:subtype=RGB565"], "BMP:im-565.bmp", 16),
        (["colour.ppm", "-define", "bmp:subtype=RGB555"], "BMP:im-555.bmp", 16),
        (["many.ppm", "-type", "Palette", "-compress", "RLE"], "BMP3:im-rle8.bmp", 8),
        (["sixteen.ppm", "-type", "Palette", "-compress", "RLE"], "BMP3:im-rle8-16.bmp", 8),
    ]
    for arguments, target, bits in made:
        run([convert] + arguments + [target], "ImageMagick cannot write " + target, cwd=work)
        name = target.split(":")[1]
        with open(os.path.join(work, name), "rb") as f:
            head = f.read(34)
        compression = int.from_bytes(head[30:34], "little")
        if compression != {32: 3 if target.startswith("BMP:") else 0, 16: 3, 8: 1}[bits]:
            fail("%s: ImageMagick wrote compression %d" % (name, compression))
        files.append((name, None, WA_TYPE_8 if bits == 8 else WA_TYPE_RGB, bits))

    # Neither tool writes BI_RGB 16 (5-5-5) nor RLE4: made here, and read by
    # both. PIL reads no moves and no odd RLE4 stretches as the format
    # defines them, so the files with those are checked against ImageMagick.
    colours = [((x * 5) & 255, (y * 3) & 255, (x * y) & 255) for x, y in cells]
    stride = (width * 2 + 3) // 4 * 4
    data = bytearray(stride * height)
    for (x, y), (r, g, b) in zip(cells, colours):
        pixel = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
        at = (height - 1 - y) * stride + 2 * x
        data[at : at + 2] = pixel.to_bytes(2, "little")
    with open(os.path.join(work, "own-555.bmp"), "wb") as f:
        f.write(bmp_file(width, height, 16, 0, [], bytes(data), info=124))
    files.append(("own-555.bmp", None, WA_TYPE_RGB, 16))

    sixteen_palette = [tuple(sixteen.getpixel((0, 0)))] * 16
    indexes = sixteen.quantize(16, method=Image.Quantize.FASTOCTREE)
    flat = indexes.getpalette()[: 16 * 3]
    sixteen_palette = [tuple(flat[3 * i : 3 * i + 3]) for i in range(len(flat) // 3)]
    sixteen_palette += [(0, 0, 0)] * (16 - len(sixteen_palette))
    four = [[indexes.getpixel((x, height - 1 - y)) for x in range(width)] for y in range(height)]
    many = [[palette.getpixel((x, height - 1 - y)) for x in range(width)] for y in range(height)]
    many_palette = [tuple(palette.getpalette()[3 * i : 3 * i + 3]) for i in range(256)]
    for name, rows, table, nibbles, moves in [
        ("own-rle4.bmp", four, sixteen_palette, True, False),
        ("delta-rle4.bmp", four, sixteen_palette, True, True),
        ("delta-rle8.bmp", many, many_palette, False, True),
    ]:
        with open(os.path.join(work, name), "wb") as f:
            f.write(bmp_file(width, height, 4 if nibbles else 8, 2 if nibbles else 1, table, run_length(rows, nibbles, moves)))
        files.append((name, None, WA_TYPE_4 if nibbles else WA_TYPE_8, 4 if nibbles else 8))

    # bfSize that disagrees with the file: 0, short of the pixel data's end,
    # past the file's end.
    for source in ["pil-rgb.bmp", "im-rle8.bmp"]:
        with open(os.path.join(work, source), "rb") as f:
            whole = f.read()
        for told, size in [("zero", 0), ("short", len(whole) // 2), ("long", len(whole) + 4096)]:
            name = "%s-size-%s.bmp" % (source[:-4], told)
            with open(os.path.join(work, name), "wb") as f:
                f.write(whole[:2] + size.to_bytes(4, "little") + whole[6:])
            files.append((name, None, WA_TYPE_RGB if source == "pil-rgb.bmp" else WA_TYPE_8, bit_count(os.path.join(work, source))))
    return files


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

#!/usr/bin/env python3
"""files_interop.py - the TIFF and PNG companion against independent tools.

Files made by tools we did not write (Debian's libtiff tools, PIL,
ImageMagick, pngcrush) are read by the companion as the same colours that
libtiff and libpng decode (through PIL, from tiffcp's uncompressed copy of
each TIFF page); every file the companion writes is read as the same colours
by PIL (libtiff, and PIL's PNG decoder), by ImageMagick, and passes
tiffinfo or pngcheck without a complaint. The companion's side is the
program files_interop (write, dump, pages).

    files_interop.py --tool T --convert C --tiffcp T --tiffinfo T --pngcheck P --pngcrush P --dir DIR

Exits 0 when every file agrees, 1 on the first difference, and 77 (the test
is skipped) naming what is missing when a tool is not installed.
"""
import argparse
import os
import shutil
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from interop_util import SKIPPED, WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB  # noqa: E402
from interop_util import fail, parse_ppm, run, same  # noqa: E402

WIDTH, HEIGHT = 203, 91  # rows with padding in every layout, tiles cut at both edges


class Tools:
    def __init__(self, args, image_module):
        self.args = args
        self.Image = image_module

    def companion(self, path, page=0):
        """(type, (xdpi, ydpi), picture) as the companion reads page of path."""
        ppm = "%s.%d.qorn.ppm" % (path, page)
        done = run([self.args.tool, "dump", path, ppm, str(page)], "the companion reading %s" % path)
        fields = [int(v) for v in done.stdout.split()]
        with open(ppm, "rb") as f:
            return fields[0], tuple(fields[1:3]), parse_ppm(f.read(), ppm)

    def pil(self, path):
        with self.Image.open(path) as image:
            rgb = image.convert("RGB")
            return rgb.width, rgb.height, rgb.tobytes()

    def libtiff(self, path, page):
        """The page as libtiff decodes it: tiffcp's uncompressed copy, read by PIL."""
        plain = "%s.%d.plain.tif" % (path, page)
        run([self.args.tiffcp, "-c", "none", "-f", "msb2lsb", "-s", "%s,%d" % (path, page), plain], "tiffcp " + path)
        return self.pil(plain)

    def magick(self, path):
        done = run([self.args.convert, path, "-depth", "8", "ppm:-"], "ImageMagick reading " + path)
        return parse_ppm(done.stdout, path)


def base_pictures(Image):
    cells = [(x, y) for y in range(HEIGHT) for x in range(WIDTH)]
    palette = [c for i in range(256) for c in ((i * 37) & 255, 255 - i, i ^ 0x5A)]
    bilevel = Image.new("1", (WIDTH, HEIGHT))
    bilevel.putdata([255 if ((x // 3) ^ (y // 5)) % 3 else 0 for x, y in cells])
    grey = Image.new("L", (WIDTH, HEIGHT))
    grey.putdata([(x * 7 + y * 13) & 255 for x, y in cells])
    many = Image.new("P", (WIDTH, HEIGHT))
    many.putpalette(palette)
    many.putdata([(x * 7 + y * 13 + (x >> 3)) & 255 for x, y in cells])
    sixteen = Image.new("P", (WIDTH, HEIGHT))
    sixteen.putpalette(palette)
    sixteen.putdata([((x >> 2) + y) & 15 for x, y in cells])
    colour = Image.new("RGB", (WIDTH, HEIGHT))
    colour.putdata([((x * 5) & 255, (y * 3) & 255, (x * y) & 255) for x, y in cells])
    return bilevel, grey, many, sixteen, colour


def tool_tiffs(tools, work):
    """TIFFs made by PIL, ImageMagick and tiffcp; the companion reads them."""
    Image, a = tools.Image, tools.args
    bilevel, grey, many, sixteen, colour = base_pictures(Image)
    bases = {"bilevel": (bilevel, WA_TYPE_1), "grey": (grey, WA_TYPE_GRAY), "many": (many, WA_TYPE_8),
             "colour": (colour, WA_TYPE_RGB)}
    for name, (picture, _) in bases.items():
        picture.save(os.path.join(work, "%s.tif" % name))
    colour.convert("RGBA").save(os.path.join(work, "rgba.tif"))
    bases["rgba"] = (None, WA_TYPE_RGB)
    sixteen.save(os.path.join(work, "sixteen.png"), bits=4)
    grey.save(os.path.join(work, "grey.png"))
    made = [("sixteen.png", ["-type", "Palette", "-depth", "4"], "four.tif", WA_TYPE_4),
            ("grey.png", ["-type", "Grayscale", "-depth", "4"], "grey4.tif", WA_TYPE_4),
            ("grey.png", ["-define", "quantum:polarity=min-is-white"], "grey-white.tif", WA_TYPE_GRAY),
            ("grey.png", ["-threshold", "50%", "-monochrome", "-depth", "1", "-define",
                          "quantum:polarity=min-is-white"], "white.tif", WA_TYPE_1)]
    for source, options, target, kind in made:
        run([a.convert, source] + options + ["-compress", "none", target], "ImageMagick writing " + target, cwd=work)
        bases[target[:-4]] = (None, kind)

    variants = [("none", ["-c", "none"]), ("packbits", ["-c", "packbits"]), ("lzw", ["-c", "lzw"]),
                ("zip", ["-c", "zip"]), ("adobe", ["-c", "zip"]), ("strips7", ["-c", "lzw", "-r", "7"]),
                ("big", ["-B", "-c", "lzw"]), ("tiled", ["-c", "zip", "-t", "-w", "32", "-l", "16"]),
                ("tiledbig", ["-B", "-c", "none", "-t", "-w", "48", "-l", "32"]), ("lsb", ["-c", "packbits", "-f", "lsb2msb"])]
    differenced = [("lzw2", ["-c", "lzw:2"]), ("zip2", ["-c", "zip:2"]), ("lzw2big", ["-B", "-c", "lzw:2"])]
    fax = [("g3", ["-c", "g3"]), ("g32d", ["-c", "g3:2d"]), ("g3fill", ["-c", "g3:2d:fill"]), ("g4", ["-c", "g4"]),
           ("g4lsb", ["-c", "g4", "-f", "lsb2msb"]), ("g4big", ["-B", "-c", "g4", "-r", "20"]),
           ("g4tiled", ["-c", "g4", "-t", "-w", "64", "-l", "32"])]
    checked = 0
    for name, (_, kind) in bases.items():
        source = os.path.join(work, "%s.tif" % name)
        choices = list(variants)
        if kind in (WA_TYPE_GRAY, WA_TYPE_RGB, WA_TYPE_8):
            choices += differenced
        if kind == WA_TYPE_1 and a.fax:
            choices += fax
        for variant, options in choices:
            target = os.path.join(work, "%s-%s.tif" % (name, variant))
            run([a.tiffcp] + options + [source, target], "tiffcp %s %s" % (" ".join(options), target))
            if variant == "adobe":  # the older Deflate code, 32946, for the same data
                with open(target, "r+b") as f:
                    data = bytearray(f.read())
                    patch_compression(data, 8, 32946)
                    f.seek(0)
                    f.write(data)
            own_type, _, own = tools.companion(target)
            if own_type != kind:
                fail("%s: the companion makes type %d, not %d" % (target, own_type, kind))
            same(target, own, tools.libtiff(target, 0), "the companion's and libtiff's colours")
            checked += 1
    print("read %d TIFF files from tiffcp, PIL and ImageMagick: the same colours as libtiff" % checked)

    pages = os.path.join(work, "pages.tif")
    sources = [os.path.join(work, "%s-%s.tif" % (n, v)) for n, v in
               (("bilevel", "g4" if a.fax else "packbits"), ("grey", "lzw2"), ("four", "zip"), ("colour", "tiled"))]
    run([a.tiffcp] + sources + [pages], "tiffcp making pages")
    count = int(run([a.tool, "pages", pages], "page count").stdout)
    if count != len(sources):
        fail("%s: the companion counts %d pages, not %d" % (pages, count, len(sources)))
    for page in range(count):
        same(pages, tools.companion(pages, page)[2], tools.libtiff(pages, page), "page %d's colours" % page)
    print("read the %d pages of a multipage file from tiffcp: the same colours as libtiff" % count)


def patch_compression(data, old, new):
    """Sets the compression field of a little-endian file's first directory."""
    if data[:2] != b"II":
        fail("expected a little-endian file")
    ifd = int.from_bytes(data[4:8], "little")
    for i in range(int.from_bytes(data[ifd : ifd + 2], "little")):
        entry = ifd + 2 + 12 * i
        if int.from_bytes(data[entry : entry + 2], "little") == 259:
            if int.from_bytes(data[entry + 8 : entry + 10], "little") != old:
                fail("unexpected compression")
            data[entry + 8 : entry + 10] = new.to_bytes(2, "little")


def tool_pngs(tools, work):
    """PNGs made by PIL, ImageMagick and pngcrush; the companion reads them."""
    Image, a = tools.Image, tools.args
    bilevel, grey, many, sixteen, colour = base_pictures(Image)
    four = Image.new("P", (WIDTH, HEIGHT))
    four.putpalette([0, 0, 0, 200, 30, 30, 30, 200, 30, 250, 250, 250])
    four.putdata([((x >> 1) + y) & 3 for y in range(HEIGHT) for x in range(WIDTH)])
    two = four.point(lambda v: v & 1)
    two.putpalette([10, 20, 30, 240, 230, 220])
    files = [("bilevel.png", bilevel, {}, WA_TYPE_1), ("grey.png", grey, {}, WA_TYPE_GRAY),
             ("many.png", many, {}, WA_TYPE_8), ("sixteen.png", sixteen, {"bits": 4}, WA_TYPE_4),
             ("four.png", four, {"bits": 2}, WA_TYPE_4), ("two.png", two, {"bits": 1}, WA_TYPE_4),
             ("colour.png", colour, {}, WA_TYPE_RGB), ("rgba.png", colour.convert("RGBA"), {}, WA_TYPE_RGB),
             ("greya.png", grey.convert("LA"), {}, WA_TYPE_GRAY), ("dpi.png", grey, {"dpi": (150, 72)}, WA_TYPE_GRAY)]
    names = []
    for name, picture, options, kind in files:
        picture.save(os.path.join(work, name), **options)
        names.append((name, kind))
    made = [("grey.png", ["-depth", "2", "-type", "Grayscale"], "grey2.png", WA_TYPE_4),
            ("grey.png", ["-depth", "4", "-type", "Grayscale"], "grey4.png", WA_TYPE_4),
            ("colour.png", ["-interlace", "PNG"], "colour-interlaced.png", WA_TYPE_RGB),
            ("grey2.png", ["-interlace", "PNG"], "grey2-interlaced.png", WA_TYPE_4),
            ("bilevel.png", ["-interlace", "PNG"], "bilevel-interlaced.png", WA_TYPE_1)]
    for source, options, target, kind in made:
        run([a.convert, source] + options + [target], "ImageMagick writing " + target, cwd=work)
        names.append((target, kind))
    if a.pngcrush:
        for f in range(5):
            for source, kind in (("colour.png", WA_TYPE_RGB), ("greya.png", WA_TYPE_GRAY), ("grey2.png", WA_TYPE_4)):
                target = "%s-f%d.png" % (source[:-4], f)
                run([a.pngcrush, "-q", "-f", str(f), "-force", source, target], "pngcrush " + target, cwd=work)
                names.append((target, kind))
    for name, kind in names:
        path = os.path.join(work, name)
        own_type, dpi, own = tools.companion(path)
        if own_type != kind:
            fail("%s: the companion makes type %d, not %d" % (path, own_type, kind))
        if name == "dpi.png" and dpi != (150, 72):
            fail("%s: the companion reads %s dpi, not (150, 72)" % (path, dpi))
        same(path, own, tools.pil(path), "the companion's and PIL's colours")
    print("read %d PNG files from PIL, ImageMagick and pngcrush: the same colours as PIL" % len(names))


def companion_files(tools, work):
    """The companion writes; libtiff, PIL, ImageMagick and pngcheck read."""
    a = tools.args
    run([a.tool, "write", work, str(WIDTH), str(HEIGHT)], "files_interop write")
    written = sorted(n for n in os.listdir(work) if n.startswith("qorn-") and n.endswith((".tif", ".png")))
    if len(written) < 20:
        fail("the companion wrote only %s" % written)
    for name in written:
        path = os.path.join(work, name)
        if name.endswith(".png"):
            run([a.pngcheck, path], "pngcheck " + name)
        else:
            done = run([a.tiffinfo, "-D", path], "tiffinfo " + name)
            if b"Warning" in done.stderr or b"Error" in done.stderr:
                fail("tiffinfo %s: %s" % (name, done.stderr.decode(errors="replace")))
        pages = int(run([a.tool, "pages", path], "page count").stdout)
        for page in range(pages):
            own_type, dpi, own = tools.companion(path, page)
            if dpi != (200, 150):
                fail("%s page %d: read back with %s dpi, not (200, 150)" % (name, page, dpi))
            if name.endswith(".tif"):
                same(name, own, tools.libtiff(path, page), "the companion's and libtiff's colours of page %d" % page)
            if pages == 1:
                same(name, own, tools.pil(path), "the companion's and PIL's colours")
                same(name, own, tools.magick(path), "the companion's and ImageMagick's colours")
    print("wrote %d files: libtiff, PIL, ImageMagick, tiffinfo and pngcheck read them alike" % len(written))

    # Group 4 is a deterministic code: libtiff's strips of the same rows,
    # cut into the same strips, have the same bytes.
    if a.fax:
        ours = os.path.join(work, "qorn-1-g4.tif")
        with tools.Image.open(ours) as image:
            rows, counts = image.tag_v2[278], image.tag_v2[279]
        theirs = os.path.join(work, "libtiff-1-g4.tif")
        run([a.tiffcp, "-c", "g4", "-r", str(rows), os.path.join(work, "qorn-1-none.tif"), theirs], "tiffcp -c g4")
        with tools.Image.open(theirs) as image:
            their_counts = image.tag_v2[279]
        if tuple(counts) != tuple(their_counts):
            fail("Group 4 strips of %s bytes, libtiff's of %s" % (counts, their_counts))
        print("Group 4: the same strip sizes as libtiff's (%d bytes in %d strips)" % (sum(counts), len(counts)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("tool", "dir"):
        parser.add_argument("--" + option, required=True)
    for option in ("convert", "tiffcp", "tiffinfo", "pngcheck", "pngcrush"):
        parser.add_argument("--" + option, default="")
    parser.add_argument("--no-fax", dest="fax", action="store_false")
    args = parser.parse_args()
    args.pngcrush = args.pngcrush if args.pngcrush and os.access(args.pngcrush, os.X_OK) else ""

    missing = []
    try:
        from PIL import Image
    except ImportError:
        Image = None
        missing.append("Python's PIL (python3-pil) for %s" % sys.executable)
    for option, package in (("convert", "imagemagick"), ("tiffcp", "libtiff-tools"), ("tiffinfo", "libtiff-tools"),
                            ("pngcheck", "pngcheck")):
        path = getattr(args, option)
        if not (path and os.access(path, os.X_OK)):
            missing.append("%s (%s)" % (option, package))
    if missing:
        print("SKIPPED: not installed: " + "; ".join(missing))
        return SKIPPED

    if os.path.isdir(args.dir):
        shutil.rmtree(args.dir)
    tools = Tools(args, Image)
    for step, name in ((tool_tiffs, "tiff"), (tool_pngs, "png"), (companion_files, "written")):
        work = os.path.join(args.dir, name)
        os.makedirs(work)
        step(tools, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

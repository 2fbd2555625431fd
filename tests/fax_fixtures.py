#!/usr/bin/env python3
"""fax_fixtures.py - fax-coded strips made by tools we did not write, for
fax_test: a page of text drawn with PIL, coded by libtiff-tools' tiffcp (and
by PIL for the modified Huffman code), and the pixels libtiff decodes from
each file (tiffcp -c none).

  fax_fixtures.py --dir DIR            makes DIR/<case>.{txt,strips,pixels}
  fax_fixtures.py --dir DIR --check    decodes DIR/ours/*.tif, which fax_test
                                       wrote, with libtiff and compares them
                                       with the page

<case>.txt holds "code eolByteAligned lsbFirst width height rowsPerStrip" and
then the byte count of each strip; <case>.strips the strips one after the
other; <case>.pixels the rows, (width + 7) / 8 bytes each, 1 black.
Exits 77 (skipped) when tiffcp or PIL is missing.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys

SKIP = 77
PAGE_WIDTH, PAGE_HEIGHT = 1725, 900  # not a multiple of 8: the row's last byte is partial


def read_tiff(path):
    """The first page's tags (numbers only) and strips of a little- or big-endian file."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    sizes = {1: 1, 3: 2, 4: 4}
    codes = {1: "B", 3: "H", 4: "I"}
    tags = {}
    for k in range(count):
        tag, kind, n, value = struct.unpack(order + "HHII", data[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
        if kind not in sizes:
            continue
        raw = data[ifd + 10 + 12 * k:ifd + 14 + 12 * k] if sizes[kind] * n <= 4 else data[value:value + sizes[kind] * n]
        tags[tag] = list(struct.unpack(order + codes[kind] * n, raw[:sizes[kind] * n]))
    strips = [data[o:o + c] for o, c in zip(tags[273], tags[279])]
    return tags, strips


def write_plain_tiff(path, width, height, rows):
    """One strip, no compression, WhiteIsZero, the first pixel in each byte's highest bit."""
    pixels = b"".join(rows)
    entries = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 1), (262, 3, 0),
               (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(pixels))]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8 + len(pixels)) + pixels + ifd)


def draw_page(width, height):
    from PIL import Image, ImageDraw, ImageFont
    rnd = random.Random(21)
    page = Image.new("1", (width, height), 0)  # 1 is black here, as in the strips
    draw = ImageDraw.Draw(page)
    try:
        font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 34)
    except OSError:
        font = ImageFont.load_default()
    words = "fax group code run pixel line page row strip white black mode pass vertical horizontal".split()
    y = 40
    while y < height - 200:
        line = " ".join(rnd.choice(words) for _ in range(14))
        draw.text((60, y), line, fill=1, font=font)
        y += 48
    draw.rectangle([0, height - 180, width - 1, height - 170], fill=1)  # a full-width rule
    draw.rectangle([300, height - 150, 2 * width // 3, height - 60], fill=1)
    for x in range(0, width, 2):  # the most changes a row can have
        draw.line([x, height - 40, x, height - 30], fill=1)
    draw.line([0, 0, 0, height - 1], fill=1)  # the first and last columns
    draw.line([width - 1, 0, width - 1, height - 1], fill=1)
    stride = (width + 7) // 8
    raw = page.tobytes()  # mode "1": rows of packed bits, 1 for the fill colour
    return [raw[r * stride:(r + 1) * stride] for r in range(height)]


def code_of(tags):
    compression = tags[259][0]
    options = tags.get(292, [0])[0]
    if compression == 2:
        return "mh", False
    if compression == 3:
        return ("g3_2d" if options & 1 else "g3_1d"), bool(options & 4)
    if compression == 4:
        return "g4", False
    raise ValueError(f"compression {compression}")


def make(directory):
    tiffcp = shutil.which("tiffcp", path="/usr/bin:" + os.environ.get("PATH", ""))
    try:
        from PIL import Image
    except ImportError:
        Image = None
    if not tiffcp or Image is None:
        print("fax_fixtures: tiffcp (libtiff-tools) or PIL (python3-pil) is missing")
        return SKIP
    os.makedirs(os.path.join(directory, "ours"), exist_ok=True)
    rows = draw_page(PAGE_WIDTH, PAGE_HEIGHT)
    source = os.path.join(directory, "page.tif")
    write_plain_tiff(source, PAGE_WIDTH, PAGE_HEIGHT, rows)
    with open(os.path.join(directory, "page.pixels"), "wb") as f:
        f.write(b"".join(rows))
    with open(os.path.join(directory, "page.txt"), "w") as f:
        f.write(f"{PAGE_WIDTH} {PAGE_HEIGHT}\n")

    cases = {
        "g4": ["-c", "g4"],
        "g4_lsb": ["-c", "g4", "-f", "lsb2msb"],
        "g4_strips": ["-c", "g4", "-r", "37"],
        "g3": ["-c", "g3"],
        "g3_lsb": ["-c", "g3", "-f", "lsb2msb"],
        "g3_fill": ["-c", "g3:fill"],
        "g3_2d": ["-c", "g3:2d"],
        "g3_2d_fill": ["-c", "g3:2d:fill"],
        "g3_2d_strips": ["-c", "g3:2d", "-r", "50"],
    }
    for name, args in cases.items():
        if "-r" not in args:
            args = [*args, "-r", str(PAGE_HEIGHT)]
        subprocess.run([tiffcp, *args, source, os.path.join(directory, name + ".tif")], check=True)
    # The modified Huffman code, which tiffcp does not write, by PIL (over libtiff).
    Image.open(source).save(os.path.join(directory, "mh.tif"), compression="tiff_ccitt")
    for name in [*cases, "mh"]:
        coded = os.path.join(directory, name + ".tif")
        plain = os.path.join(directory, name + "-plain.tif")
        subprocess.run([tiffcp, "-c", "none", "-f", "msb2lsb", "-r", str(PAGE_HEIGHT), coded, plain], check=True)
        tags, strips = read_tiff(coded)
        code, aligned = code_of(tags)
        lsb = tags.get(266, [1])[0] == 2
        rows_per_strip = tags.get(278, [PAGE_HEIGHT])[0]
        with open(os.path.join(directory, name + ".txt"), "w") as f:
            f.write(f"{code} {int(aligned)} {int(lsb)} {tags[256][0]} {tags[257][0]} {rows_per_strip}\n")
            f.write(" ".join(str(len(s)) for s in strips) + "\n")
        with open(os.path.join(directory, name + ".strips"), "wb") as f:
            f.write(b"".join(strips))
        _, plain_strips = read_tiff(plain)
        with open(os.path.join(directory, name + ".pixels"), "wb") as f:
            f.write(b"".join(plain_strips))
    print(f"fax_fixtures: {len(cases) + 1} coded files in {directory}")
    return 0


def check(directory):
    """Every file fax_test wrote, decoded by libtiff, must be the page."""
    tiffcp = shutil.which("tiffcp", path="/usr/bin:" + os.environ.get("PATH", ""))
    if not tiffcp:
        return SKIP
    ours = os.path.join(directory, "ours")
    page = open(os.path.join(directory, "page.pixels"), "rb").read()
    files = sorted(f for f in os.listdir(ours) if f.endswith(".tif")) if os.path.isdir(ours) else []
    if not files:
        print(f"fax_fixtures: no files of ours in {ours}")
        return 1
    failed = 0
    for name in files:
        plain = os.path.join(ours, name[:-4] + "-plain.out")
        result = subprocess.run([tiffcp, "-c", "none", "-f", "msb2lsb", "-r", str(PAGE_HEIGHT),
                                 os.path.join(ours, name), plain], capture_output=True, text=True)
        pixels = b"".join(read_tiff(plain)[1]) if result.returncode == 0 else b""
        # libtiff warns on stderr about a damaged row, and still decodes the rest
        ok = result.returncode == 0 and pixels == page and not result.stderr.strip()
        print(f"fax_fixtures: {name}: {'same pixels as the page' if ok else 'DIFFERS'} {result.stderr.strip()}")
        failed += not ok
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    return check(args.dir) if args.check else make(args.dir)


if __name__ == "__main__":
    sys.exit(main())

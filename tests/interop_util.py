"""interop_util.py - what the interop scripts of the companions share: the
status that skips a test, the image type codes, failing with a message,
running a tool, reading a binary PPM and comparing two pictures exactly.

A picture is (width, height, rgb bytes), rows from the top.
"""
import subprocess
import sys

SKIPPED = 77
WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB = 1, 2, 4, 8, 16


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, what, cwd=None):
    done = subprocess.run(args, capture_output=True, cwd=cwd)
    if done.returncode != 0:
        fail("%s: %s" % (what, (done.stderr or done.stdout).decode(errors="replace").strip()))
    return done


def parse_ppm(data, what):
    """The picture of a binary PPM with maxval 255."""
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


def same(name, a, b, what):
    if a[:2] != b[:2]:
        fail("%s: %s sizes differ: %dx%d and %dx%d" % (name, what, a[0], a[1], b[0], b[1]))
    if a[2] != b[2]:
        first = next(i for i in range(len(a[2])) if a[2][i] != b[2][i]) // 3
        fail("%s: %s differ first at pixel (%d, %d) from the top" % (name, what, first % a[0], first // a[0]))

"""python_module_test.py - the qorn Python module (python/qorn) against the
library it loads: arrays and bytes in and out of every type, the copies and
the rectangle copy, the three views and the errors. Pixels put in through
one way are checked through another (arrays against the pixel accessor,
bytes against arrays), so that a fault of orientation or packing in one
shows. Files of every format go round trips, and files that PIL writes are
read as PIL reads them.

    QORN_LIBRARY=build/native/bin/libQorn.so PYTHONPATH=python \
        /usr/bin/python3 -m pytest tests/python_module_test.py
"""
import doctest
import pathlib

import numpy
import pytest
from PIL import Image as PilImage

import qorn

PALETTE_16 = [(i * 16, 255 - i * 16, i * 5) for i in range(16)]
PALETTE_256 = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
TYPES = [
    (qorn.TYPE_1, None, 2),
    (qorn.TYPE_4, PALETTE_16, 16),
    (qorn.TYPE_8, PALETTE_256, 256),
    (qorn.TYPE_GRAY, None, 256),
    (qorn.TYPE_RGB, None, 256),
]


def pattern(type, rows, columns, values):
    """A seeded array of the shape the type takes."""
    generator = numpy.random.default_rng(type * 1000 + rows)
    shape = (rows, columns, 3) if type == qorn.TYPE_RGB else (rows, columns)
    return generator.integers(0, values, shape, dtype=numpy.uint8)


@pytest.mark.parametrize("type,palette,values", TYPES)
def test_arrays_round_trip_top_row_first(type, palette, values):
    # 1000 rows cross bands of every type; x = 13 is not byte-aligned.
    image = qorn.Image(type, 777, 1000, palette)
    x, y, cy, cx = 13, 5, 990, 731
    picture = pattern(type, cy, cx, values)
    image.put_array(picture, x, y)
    assert numpy.array_equal(image.to_array(x, y, cx, cy), picture)
    # Array row 0 is the rectangle's top row, image row y + cy - 1.
    with image.pixels() as pixels:
        for row, column in [(0, 0), (cy - 1, cx - 1), (17, 400)]:
            expected = picture[row, column]
            got = pixels.get(x + column, y + cy - 1 - row)
            assert got == (tuple(expected) if type == qorn.TYPE_RGB else expected)
    # Outside the rectangle the pixels stay 0.
    assert not image.to_array(0, 0, x, 1000).any()
    assert image.info.bpp == {1: 1, 2: 4, 4: 8, 8: 8, 16: 24}[type]


@pytest.mark.parametrize("type,palette,values", TYPES)
def test_bytes_are_the_image_packing(type, palette, values):
    picture = pattern(type, 9, 21, values)
    image = qorn.Image.from_array(picture, type, palette)
    data = image.get_bytes()
    if type == qorn.TYPE_1:
        assert data == numpy.packbits(picture, axis=1).tobytes()
    elif type == qorn.TYPE_RGB:
        assert data == picture[:, :, ::-1].tobytes()  # blue, green, red
    elif type != qorn.TYPE_4:
        assert data == picture.tobytes()
    # From bytes, bottom-up and with a wider stride, the same picture.
    bottom_up = image.get_bytes(bottom_up=True)
    packed = len(data) // 9
    wide = b"".join(bottom_up[r * packed : (r + 1) * packed] + b"\xee" * 3 for r in range(9))
    again = qorn.Image.from_bytes(type, 21, 9, wide, stride=packed + 3, bottom_up=True, palette=palette)
    assert numpy.array_equal(again.to_array(), picture)
    assert numpy.array_equal(qorn.Image.from_dib(image.to_dib()).to_array(), picture)


def test_copies_share_pages_and_copy_rect_combines_bits():
    page = qorn.Image.from_array(pattern(qorn.TYPE_1, 500, 300, 2).astype(bool))
    copy = page.copy()
    assert copy.memory().pages_shared == page.info.bands
    stamp = qorn.Image.from_array(pattern(qorn.TYPE_1, 40, 64, 2).astype(bool))
    copy.copy_rect(100, 200, stamp, 0, 0, 64, 40, qorn.ROP_XOR)
    expected = page.to_array()
    rows = slice(500 - 240, 500 - 200)  # image rows 200 to 239, top row first
    expected[rows, 100:164] ^= stamp.to_array()
    assert numpy.array_equal(copy.to_array(), expected)
    assert copy.memory().pages_alone == 1  # only the band written was duplicated
    assert numpy.array_equal(page.to_array(), expected ^ numpy.pad(stamp.to_array(), ((260, 200), (100, 136))))
    with pytest.raises(qorn.QornError) as refused:
        copy.copy_rect(0, 0, qorn.Image(qorn.TYPE_GRAY, 8, 8), 0, 0, 8, 8)
    assert refused.value.status == qorn.WRONG_TYPE


def test_pixel_accessor_and_band_window():
    image = qorn.Image(qorn.TYPE_GRAY, 50, 2000)
    with image.pixels(write=True) as pen:
        pen.set(3, 1999, 200)
        assert pen.row(1999)[3] == 200
    with image.pixels() as reader:
        assert reader.get(3, 1999) == 200
        with pytest.raises(qorn.QornError) as refused:
            reader.set(0, 0, 1)
        assert refused.value.status == qorn.READ_ONLY
        with pytest.raises(qorn.QornError) as outside:
            reader.get(50, 0)
        assert outside.value.status == qorn.OUTSIDE

    # A window across a band boundary works on a copy and writes it back.
    band_size = image.info.band_size
    with image.band(band_size - 2, 4, write=True) as band:
        assert (band.count, band.stride) == (4, image.info.bytes_per_line)
        band.array[:, :50] = numpy.arange(4, dtype=numpy.uint8)[:, None] + 1
    column = image.to_array(0, band_size - 2, 1, 4)[:, 0]
    assert list(column) == [4, 3, 2, 1]  # top row first
    with image.band(0, 1) as reading:
        assert not reading.array.flags.writeable


def test_dib_view_hands_out_each_band():
    height = 5000
    picture = pattern(qorn.TYPE_1, height, 100, 2).astype(bool)
    image = qorn.Image.from_array(picture)
    with image.dib_view() as view:
        assert view.count == image.info.bands > 1
        bands = [view.band(b) for b in range(view.count)]
    band_size = image.info.band_size
    for b, band in enumerate(bands):
        assert band.x == 0 and band.y == height - (b + 1) * band_size
        stride = (100 + 31) // 32 * 4
        rows = numpy.frombuffer(band.dib[48:], numpy.uint8).reshape(band.height, stride)
        first = b * band_size
        last = min(first + band.height, height)
        # The DIB's rows run bottom-up from image row first.
        bits = numpy.unpackbits(rows[: last - first], axis=1)[:, :100][::-1]
        assert numpy.array_equal(bits, picture[height - last : height - first])
    with pytest.raises(qorn.QornError) as refused:
        qorn.Image(qorn.TYPE_GRAY, 8, 8).dib_view()
    assert refused.value.status == qorn.WRONG_TYPE


def test_errors_carry_status_and_text():
    with pytest.raises(qorn.QornError) as refused:
        qorn.Image(3, 10, 10)
    assert refused.value.status == qorn.BAD_ARGUMENT
    assert refused.value.call == "MakeImage"
    assert str(refused.value).startswith("MakeImage: ") and refused.value.text
    with pytest.raises(qorn.QornError):
        qorn.Image(qorn.TYPE_4, 10, 10)  # no palette
    image = qorn.Image(qorn.TYPE_RGB, 10, 10)
    with pytest.raises(ValueError):
        image.put_array(numpy.zeros((2, 2), numpy.uint8))
    with pytest.raises(qorn.QornError) as outside:
        image.put_array(numpy.zeros((2, 2, 3), numpy.uint8), 9, 9)
    assert outside.value.status == qorn.BAD_ARGUMENT
    image.close()
    image.close()
    with pytest.raises(ValueError):
        image.copy()
    assert qorn.version().count(".") == 2


@pytest.mark.parametrize("type,palette,values", TYPES)
def test_bmp_files_round_trip_by_any_name(tmp_path, type, palette, values):
    picture = pattern(type, 300, 203, values)
    image = qorn.Image.from_array(picture, type, palette)
    path = tmp_path / "Ärger-Rechnung-αβγ-中文.bmp"
    image.write_bmp(path)
    back = qorn.read_bmp(str(path))
    # 8-bit images of another palette than the grey ramp read back as TYPE_8.
    assert back.type == type
    assert numpy.array_equal(back.to_array(), picture)
    assert numpy.array_equal(qorn.read_bmp_bytes(path.read_bytes()).to_array(), picture)


def test_bmp_errors_carry_the_file_status(tmp_path):
    with pytest.raises(qorn.QornError) as missing:
        qorn.read_bmp(tmp_path / "none.bmp")
    assert missing.value.status == qorn.BMP_ERR_OPEN and missing.value.call == "ReadImage"
    image = qorn.Image(qorn.TYPE_GRAY, 40, 40)
    image.write_bmp(tmp_path / "grey.bmp")
    whole = (tmp_path / "grey.bmp").read_bytes()
    with pytest.raises(qorn.QornError) as cut:
        qorn.read_bmp_bytes(whole[:-1])
    assert cut.value.status == qorn.BMP_ERR_TRUNCATED
    assert "ends before" in cut.value.text


def test_converters_match_the_pixels_they_convert():
    bits = numpy.array([1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1], numpy.uint8)
    packed = numpy.packbits(bits).tobytes()
    # From pixel 3 on: the start counts in pixels of a packed source.
    assert qorn.convert_1_to_8(packed, 8, start=3) == bytes(bits[3:])
    assert qorn.convert_1_to_rgb(packed, 2) == b"\xff" * 3 + b"\x00" * 3
    nibbles = bytes([0x1F, 0x80])
    assert qorn.convert_4_to_rgb(nibbles, 3, palette=PALETTE_16) == b"".join(
        bytes(PALETTE_16[i][::-1]) for i in (1, 15, 8)
    )
    rgb = bytes([10, 20, 31, 255, 255, 254])  # blue, green, red
    assert qorn.convert_rgb_to_gray(rgb, 2) == bytes([(10 + 20 + 31 + 1) // 3, (255 + 255 + 254 + 1) // 3])
    assert qorn.convert_8_to_gray(bytes([3]), 1, palette=PALETTE_256) == bytes([(3 + 252 + 21 + 1) // 3])
    with pytest.raises(ValueError):
        qorn.convert_gray_to_rgb(b"\x00\x01", 3)  # a short source is refused before the call
    with pytest.raises(ValueError):
        qorn.convert_4_to_gray(nibbles, 2)  # no palette


def test_readme_example_runs_as_shown(tmp_path, monkeypatch):
    # The README's five lines, against the picture they describe: an RGB page
    # of 850 x 1100 whose pixel in column c, r rows from the top, is
    # (c % 256, r % 256, 128).
    columns, rows = numpy.meshgrid(numpy.arange(850), numpy.arange(1100))
    scan = numpy.stack([columns % 256, rows % 256, numpy.full_like(rows, 128)], axis=2).astype(numpy.uint8)
    qorn.Image.from_array(scan).write_bmp(tmp_path / "scan.bmp")
    readme = (pathlib.Path(__file__).parent.parent / "README.md").read_text()
    example = readme.split("```pycon\n", 1)[1].split("```", 1)[0]
    assert example.count(">>> ") == 5
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(example, {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0
    inverted = qorn.read_bmp(tmp_path / "inverted.bmp").to_array()
    expected = scan.copy()
    expected[1100 - 350 : 1100 - 200, 100:400] ^= 255
    assert numpy.array_equal(inverted, expected)


# Every TIFF compression written for each type, and PNG, which takes only
# the default.
TIFF_BILEVEL = [qorn.FILES_DEFAULT, qorn.FILES_NONE, qorn.FILES_CCITT_MH, qorn.FILES_CCITT_G3, qorn.FILES_CCITT_G4,
                qorn.FILES_LZW, qorn.FILES_PACKBITS]  # fmt: skip
TIFF_OTHERS = [qorn.FILES_DEFAULT, qorn.FILES_NONE, qorn.FILES_LZW, qorn.FILES_DEFLATE, qorn.FILES_PACKBITS]
FILE_CASES = [
    (type, palette, values, format, compression)
    for type, palette, values in TYPES
    for format, compression in [(qorn.FILES_TIFF, c) for c in (TIFF_BILEVEL if type == qorn.TYPE_1 else TIFF_OTHERS)]
    + [(qorn.FILES_PNG, qorn.FILES_DEFAULT), (qorn.FILES_BMP, qorn.FILES_DEFAULT)]
]


@pytest.mark.parametrize("type,palette,values,format,compression", FILE_CASES)
def test_files_round_trip_in_each_format_and_compression(tmp_path, type, palette, values, format, compression):
    # 1300 rows cross bands of every type; 203 columns leave a part byte.
    picture = pattern(type, 1300, 203, values)
    path = tmp_path / "page-Ärger.file"
    qorn.Image.from_array(picture, type, palette).write_file(path, format, compression)
    assert qorn.page_count(path) == 1
    for back in (qorn.read_file(path), qorn.read_file_bytes(path.read_bytes())):
        assert back.type == type
        assert numpy.array_equal(back.to_array(), picture)


def test_several_images_are_the_pages_of_one_tiff(tmp_path):
    pages = [(type, palette, pattern(type, 70 + type, 50 + type, values)) for type, palette, values in TYPES]
    path = tmp_path / "pages.tif"
    qorn.write_tiff_pages(path, [qorn.Image.from_array(p, t, palette) for t, palette, p in pages], qorn.FILES_LZW)
    assert qorn.page_count(path) == len(pages)
    data = path.read_bytes()
    for index, (type, _, picture) in enumerate(pages):
        for back in (qorn.read_file(path, index), qorn.read_file_bytes(data, index)):
            assert back.type == type and numpy.array_equal(back.to_array(), picture)
    with pytest.raises(qorn.QornError) as missing:
        qorn.read_file(path, len(pages))
    assert missing.value.status == qorn.FILES_ERR_PAGE


# Files that PIL writes: (mode, file name, PIL's save options).
PIL_FILES = [
    ("1", "g4.tif", {"compression": "group4"}),
    ("1", "g3.tif", {"compression": "group3"}),
    ("1", "bits.png", {}),
    ("L", "grey.tif", {"compression": "tiff_adobe_deflate"}),
    ("L", "grey.png", {}),
    ("P", "palette.tif", {"compression": "packbits"}),
    ("P", "palette.png", {}),
    ("RGB", "rgb.tif", {"compression": "tiff_lzw"}),
    ("RGB", "rgb-interlaced.png", {"interlace": 1}),
]  # fmt: skip


@pytest.mark.parametrize("mode,name,options", PIL_FILES)
def test_files_pil_writes_read_as_pil_reads_them(tmp_path, mode, name, options):
    rgb = PilImage.fromarray(pattern(qorn.TYPE_RGB, 211, 157, 256))
    path = tmp_path / name
    (rgb.quantize(200) if mode == "P" else rgb.convert(mode)).save(path, **options)
    ours = qorn.read_file(path)
    with PilImage.open(path) as theirs:
        assert ours.type == {"1": qorn.TYPE_1, "L": qorn.TYPE_GRAY, "P": qorn.TYPE_8, "RGB": qorn.TYPE_RGB}[mode]
        # PIL's bilevel pixels are True for white, as ours are 1.
        assert numpy.array_equal(ours.to_array(), numpy.asarray(theirs).astype(numpy.uint8))
        if mode == "P":
            # The colour table of the image's DIB (blue, green, red, 0) is the file's.
            table = numpy.frombuffer(ours.to_dib()[40 : 40 + 4 * 256], numpy.uint8).reshape(256, 4)
            used = numpy.asarray(theirs).max() + 1
            assert numpy.array_equal(table[:used, 2::-1], numpy.array(theirs.getpalette()[: 3 * used]).reshape(-1, 3))


def test_file_errors_carry_the_status_and_its_text(tmp_path):
    image = qorn.Image.from_array(pattern(qorn.TYPE_GRAY, 40, 30, 256))
    image.write_file(tmp_path / "grey.tif", qorn.FILES_TIFF, qorn.FILES_DEFLATE)
    image.write_file(tmp_path / "grey.png", qorn.FILES_PNG)
    tiff, png = (tmp_path / "grey.tif").read_bytes(), (tmp_path / "grey.png").read_bytes()
    for data, status in [
        (tiff[: len(tiff) // 2], qorn.BMP_ERR_TRUNCATED),
        (png[:-1], qorn.BMP_ERR_TRUNCATED),
        (b"GIF89a" + bytes(40), qorn.FILES_ERR_FORMAT),
    ]:
        with pytest.raises(qorn.QornError) as refused:
            qorn.read_file_bytes(data)
        assert (refused.value.call, refused.value.status) == ("ReadImageMemory", status)
        assert refused.value.text and str(refused.value) == "ReadImageMemory: " + refused.value.text
    for format, compression in [(qorn.FILES_TIFF, qorn.FILES_CCITT_G4), (qorn.FILES_PNG, qorn.FILES_LZW)]:
        with pytest.raises(qorn.QornError) as refused:
            image.write_file(tmp_path / "refused.file", format, compression)
        assert refused.value.status == qorn.FILES_ERR_COMPRESSION
    assert not (tmp_path / "refused.file").exists()
    with pytest.raises(qorn.QornError) as missing:
        qorn.page_count(tmp_path / "none.tif")
    assert missing.value.status == qorn.BMP_ERR_OPEN and "open" in missing.value.text

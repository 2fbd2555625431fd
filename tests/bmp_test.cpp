// bmp_test.cpp - the BMP companion: every type written and read back across
// bands, the variants of the format a reader meets (top-down, 12- and
// 124-byte headers, palettes that choose the type), hostile header fields,
// every truncation, and exhausted memory at every failure point; the calls
// on C handles; names in other scripts than Latin; and a write that keeps
// what the user owns (links, mode, owner, names up to the longest legal).
// Pixels are set and compared through the pixel accessor, not through the
// rows calls that the companion itself uses.
#include "bmp_pattern.h"
#include "checked.h"
#include "file_util.h"

#include "QornBmp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Bmp = Checked;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Set16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}

/* Field offsets in a file with a 40-byte info header. */
enum : std::size_t {
    kType = 0,
    kFileSize = 2,
    kOffBits = 10,
    kInfoSize = 14,
    kWidth = 18,
    kHeight = 22,
    kPlanes = 26,
    kBitCount = 28,
    kCompression = 30,
    kSizeImage = 34,
    kPelsX = 38,
    kPelsY = 42,
    kClrUsed = 46,
    kPalette = 54
};

int ReadBytes(const Bytes& bytes, Held& out) { return QornBmp_ReadMemory(bytes.data(), bytes.size(), &out.image); }

/* The bytes of a file that the writer makes of a patterned image. */
Bytes Written(int type, int width, int height, const std::string& name) {
    WA* image = MakePatterned(type, width, height);
    const std::string path = TempPath(name);
    const int status = QornBmp_Write(path.c_str(), image);
    image->Release();
    EXPECT_EQ(status, QORNBMP_OK) << QornBmp_Message(status);
    Bytes bytes = FileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Sizes cross band boundaries (the last band partial), reach the widest rows
// of each type, and leave padding in the last byte and the last word.
TEST_F(Bmp, EveryTypeRoundTripsAcrossBands) {
    struct Case {
        int type, width, height;
    };
    const Case cases[] = {
        {WA_TYPE_1, 2480, 350},  {WA_TYPE_1, 1, 1},       {WA_TYPE_1, 253504, 3},   {WA_TYPE_4, 333, 200},
        {WA_TYPE_4, 63376, 2},   {WA_TYPE_8, 1001, 70},   {WA_TYPE_GRAY, 31688, 3}, {WA_TYPE_GRAY, 5, 20001},
        {WA_TYPE_RGB, 10562, 5}, {WA_TYPE_RGB, 37, 1000},
    };
    const std::string path = TempPath("roundtrip.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.width << " x " << c.height);
        WA* original = MakePatterned(c.type, c.width, c.height);
        original->SetDPI(0x00C80190);  // 400 across, 200 down
        ASSERT_EQ(QornBmp_Write(path.c_str(), original), QORNBMP_OK);
        const Bytes file = FileBytes(path);
        const std::size_t rows = static_cast<std::size_t>(original->GetBPLine()) * c.height;
        EXPECT_EQ(file.size(), kPalette + 4 * original->GetPaletteSize() + rows);
        EXPECT_EQ(Get32(file, kFileSize), file.size());

        Held back;
        ASSERT_EQ(QornBmp_Read(path.c_str(), &back.image), QORNBMP_OK);
        EXPECT_EQ(back.image->GetType(), c.type);
        ASSERT_EQ(back.image->GetW(), c.width);
        ASSERT_EQ(back.image->GetH(), c.height);
        EXPECT_EQ(back.image->GetDPI(), 0x00C80190u);
        EXPECT_TRUE(SamePalette(*original, *back.image));
        EXPECT_EQ(DifferentPixels(*original, *back.image), 0);
        original->Release();
    }
    std::remove(path.c_str());
}

// The bits and nibbles past the width are 0 in the file, whatever the
// image's pages hold there.
TEST_F(Bmp, RowPaddingIsWrittenAsZero) {
    WA* image = new WA(WA_TYPE_1, 13, 3, nullptr);
    {
        WAPIX pen(image, 1);
        for (int y = 0; y < 3; ++y) std::memset(pen.GetAccessToRow(y), 0xFF, image->GetBPLine());
    }
    const std::string path = TempPath("padding.bmp");
    ASSERT_EQ(QornBmp_Write(path.c_str(), image), QORNBMP_OK);
    image->Release();
    const Bytes file = FileBytes(path);
    std::remove(path.c_str());
    ASSERT_EQ(file.size(), 62u + 3 * 4);
    for (int y = 0; y < 3; ++y) {
        const unsigned char expected[4] = {0xFF, 0xF8, 0, 0};
        EXPECT_EQ(std::memcmp(&file[62 + 4 * y], expected, 4), 0) << "row " << y;
    }
}

// Writing an image that was never written makes none of its pages: its rows
// go out as zeros.
TEST_F(Bmp, BlankImageIsWrittenWithoutPages) {
    WA* image = new WA(WA_TYPE_RGB, 7000, 300, nullptr);  // 300 bands
    const std::string path = TempPath("blank.bmp");
    ASSERT_EQ(QornBmp_Write(path.c_str(), image), QORNBMP_OK);
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
    image->Release();
    const Bytes file = FileBytes(path);
    std::remove(path.c_str());
    ASSERT_EQ(file.size(), 54u + 21000u * 300u);
    EXPECT_EQ(std::count(file.begin() + 54, file.end(), 0), 21000 * 300);
}

/* The file turned top-down: negative height, rows in the other order. */
Bytes TopDown(const Bytes& file) {
    Bytes out = file;
    const std::int32_t height = static_cast<std::int32_t>(Get32(file, kHeight));
    const std::size_t offset = Get32(file, kOffBits);
    const std::size_t stride = (file.size() - offset) / height;
    Set32(out, kHeight, static_cast<std::uint32_t>(-height));
    for (std::int32_t r = 0; r < height; ++r)
        std::memcpy(&out[offset + r * stride], &file[offset + (height - 1 - r) * stride], stride);
    return out;
}

/* The file with a 12-byte core header and three-byte palette entries. */
Bytes CoreHeader(const Bytes& file) {
    const std::size_t offset = Get32(file, kOffBits), entries = (offset - kPalette) / 4;
    Bytes out(14 + 12);
    std::memcpy(out.data(), file.data(), 14);
    Set32(out, kInfoSize, 12);
    Set16(out, 18, Get32(file, kWidth));
    Set16(out, 20, Get32(file, kHeight));
    Set16(out, 22, 1);
    Set16(out, 24, file[kBitCount]);
    for (std::size_t i = 0; i < entries; ++i)
        out.insert(out.end(), &file[kPalette + 4 * i], &file[kPalette + 4 * i + 3]);
    Set32(out, kOffBits, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), file.begin() + offset, file.end());
    Set32(out, kFileSize, static_cast<std::uint32_t>(out.size()));
    return out;
}

/* The file with a 124-byte header (the later fields zero) and a gap of
 * other bytes between the palette and the rows. */
Bytes LongHeaderWithGap(const Bytes& file) {
    const std::size_t offset = Get32(file, kOffBits);
    Bytes out(file.begin(), file.begin() + kPalette);
    Set32(out, kInfoSize, 124);
    out.insert(out.end(), 124 - 40, 0);
    out.insert(out.end(), file.begin() + kPalette, file.begin() + offset);
    out.insert(out.end(), 10, 0xEE);
    Set32(out, kOffBits, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), file.begin() + offset, file.end());
    Set32(out, kFileSize, static_cast<std::uint32_t>(out.size()));
    return out;
}

// A top-down file is read band by band from its top band down; each variant
// gives the picture of the bottom-up file, row 0 at the bottom.
TEST_F(Bmp, FileVariantsReadAsTheSamePicture) {
    for (int type : {int(WA_TYPE_1), int(WA_TYPE_4), int(WA_TYPE_8), int(WA_TYPE_RGB)}) {
        SCOPED_TRACE(type);
        const int width = 251, height = 1111;  // several bands, the last one partial
        const Bytes file = Written(type, width, height, "variants.bmp");
        Held reference;
        ASSERT_EQ(ReadBytes(file, reference), QORNBMP_OK);
        const Bytes variants[] = {TopDown(file), CoreHeader(file), LongHeaderWithGap(file),
                                  TopDown(LongHeaderWithGap(file))};
        for (const Bytes& variant : variants) {
            Held image;
            ASSERT_EQ(ReadBytes(variant, image), QORNBMP_OK);
            EXPECT_EQ(image.image->GetType(), type);
            EXPECT_TRUE(SamePalette(*reference.image, *image.image));
            EXPECT_EQ(DifferentPixels(*reference.image, *image.image), 0);
        }
    }
}

// A 1-bit file's darker entry becomes black, so a white-first palette reads
// with its bits inverted; an 8-bit file is grey only with the full ramp;
// entries the file leaves out are black; a resolution the file leaves at 0
// stays 300.
TEST_F(Bmp, PaletteChoosesTheType) {
    const Bytes bilevel = Written(WA_TYPE_1, 70, 40, "bilevel.bmp");
    Held plain;
    ASSERT_EQ(ReadBytes(bilevel, plain), QORNBMP_OK);
    struct TwoColours {
        unsigned first, second;  // 0xRRGGBB
        bool inverted;
    };
    for (const TwoColours& c : {TwoColours{0xFFFFFF, 0x000000, true}, TwoColours{0x102030, 0xF0E0D0, false},
                                TwoColours{0xFF0000, 0x000080, true}, TwoColours{0x808080, 0x808080, false}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.first << " " << c.second);
        Bytes file = bilevel;
        Set32(file, kPalette, c.first);
        Set32(file, kPalette + 4, c.second);
        Held image;
        ASSERT_EQ(ReadBytes(file, image), QORNBMP_OK);
        EXPECT_EQ(image.image->GetType(), WA_TYPE_1);
        EXPECT_EQ(DifferentPixels(*plain.image, *image.image, c.inverted), 0);
    }

    Bytes grey = Written(WA_TYPE_GRAY, 9, 9, "grey.bmp");
    {
        Held image;
        ASSERT_EQ(ReadBytes(grey, image), QORNBMP_OK);
        EXPECT_EQ(image.image->GetType(), WA_TYPE_GRAY);
    }
    grey[kPalette + 4 * 77] ^= 1;  // one entry off the ramp
    {
        Held image;
        ASSERT_EQ(ReadBytes(grey, image), QORNBMP_OK);
        EXPECT_EQ(image.image->GetType(), WA_TYPE_8);
        PALETTEENTRY entry{};
        image.image->GetPaletteEntries(77, 1, &entry);
        EXPECT_EQ(entry.peBlue, 76);
        EXPECT_EQ(entry.peRed, 77);
    }

    Bytes few = Written(WA_TYPE_4, 9, 9, "few.bmp");
    Set32(few, kClrUsed, 3);  // the table keeps its 16 slots; only 3 count
    Set32(few, kPelsX, 0);
    Set32(few, kPelsY, 3937);  // 100 dpi
    Held image;
    ASSERT_EQ(ReadBytes(few, image), QORNBMP_OK);
    ASSERT_EQ(image.image->GetType(), WA_TYPE_4);
    const std::vector<PALETTEENTRY> palette = PaletteOf(*image.image), given = PatternPalette();
    EXPECT_EQ(std::memcmp(palette.data(), given.data(), 3 * sizeof(PALETTEENTRY)), 0);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(palette[i].peRed | palette[i].peGreen | palette[i].peBlue, 0) << i;
    EXPECT_EQ(image.image->GetDPI(), (100u << 16) | 300u);
}

// Each field set to a value that breaks it, on an 8-bit file of 33 x 17
// (36-byte rows) or a 24-bit one: the status that names the fault, no image,
// and (by the fixture) no block left.
TEST_F(Bmp, HostileHeaderFieldsAreRefused) {
    const Bytes eight = Written(WA_TYPE_8, 33, 17, "eight.bmp");
    const Bytes rgb = Written(WA_TYPE_RGB, 33, 17, "rgb.bmp");
    const std::uint32_t size8 = static_cast<std::uint32_t>(eight.size());
    struct Case {
        const char* what;
        bool onRgb;
        std::size_t at;
        int bytes;
        std::uint32_t value;
        int status;
    };
    const Case cases[] = {
        {"signature", false, kType, 2, 0x4E42, QORNBMP_ERR_NOT_BMP},
        {"info size 0", false, kInfoSize, 4, 0, QORNBMP_ERR_HEADER},
        {"info size 11", false, kInfoSize, 4, 11, QORNBMP_ERR_HEADER},
        {"info size 64", false, kInfoSize, 4, 64, QORNBMP_ERR_UNSUPPORTED},
        {"info size past the file", false, kInfoSize, 4, 0xFFFFFFFF, QORNBMP_ERR_UNSUPPORTED},
        {"planes 0", false, kPlanes, 2, 0, QORNBMP_ERR_HEADER},
        {"planes 2", false, kPlanes, 2, 2, QORNBMP_ERR_HEADER},
        {"16 bits, image size below its rows", false, kBitCount, 2, 16, QORNBMP_ERR_HEADER},
        {"32 bits, image size below its rows", true, kBitCount, 2, 32, QORNBMP_ERR_HEADER},
        {"0 bits", false, kBitCount, 2, 0, QORNBMP_ERR_UNSUPPORTED},
        {"2 bits", false, kBitCount, 2, 2, QORNBMP_ERR_HEADER},
        {"65535 bits", false, kBitCount, 2, 65535, QORNBMP_ERR_HEADER},
        {"RLE8 of 24 bits", true, kCompression, 4, 1, QORNBMP_ERR_HEADER},
        {"RLE4 of 8 bits", false, kCompression, 4, 2, QORNBMP_ERR_HEADER},
        {"bit fields of 8 bits", false, kCompression, 4, 3, QORNBMP_ERR_HEADER},
        {"bit fields of 24 bits", true, kCompression, 4, 3, QORNBMP_ERR_HEADER},
        {"JPEG inside", false, kCompression, 4, 4, QORNBMP_ERR_UNSUPPORTED},
        {"alpha bit fields", true, kCompression, 4, 6, QORNBMP_ERR_UNSUPPORTED},
        {"compression 99", false, kCompression, 4, 99, QORNBMP_ERR_HEADER},
        {"width 0", false, kWidth, 4, 0, QORNBMP_ERR_HEADER},
        {"width -1", false, kWidth, 4, 0xFFFFFFFF, QORNBMP_ERR_HEADER},
        {"width INT_MIN", false, kWidth, 4, 0x80000000, QORNBMP_ERR_HEADER},
        {"row of 31689 bytes", false, kWidth, 4, 31689, QORNBMP_ERR_TOO_LARGE},
        {"width x 8 wraps 32 bits", false, kWidth, 4, 0x20000001, QORNBMP_ERR_TOO_LARGE},
        {"width x 24 wraps 32 bits", true, kWidth, 4, 0x55555556, QORNBMP_ERR_TOO_LARGE},
        {"width INT_MAX", true, kWidth, 4, 0x7FFFFFFF, QORNBMP_ERR_TOO_LARGE},
        {"height 0", false, kHeight, 4, 0, QORNBMP_ERR_HEADER},
        {"height INT_MIN", false, kHeight, 4, 0x80000000, QORNBMP_ERR_HEADER},
        {"65537 bands", false, kHeight, 4, 65536u * 880 + 1, QORNBMP_ERR_TOO_LARGE},
        {"65537 bands top-down", false, kHeight, 4, 0u - (65536u * 880 + 1), QORNBMP_ERR_TOO_LARGE},
        {"65536 bands past the image size", false, kHeight, 4, 65536u * 880, QORNBMP_ERR_HEADER},
        {"height INT_MAX", false, kHeight, 4, 0x7FFFFFFF, QORNBMP_ERR_TOO_LARGE},
        {"one row more than the image size", false, kHeight, 4, 18, QORNBMP_ERR_HEADER},
        {"image size below the rows", false, kSizeImage, 4, 36 * 17 - 1, QORNBMP_ERR_HEADER},
        {"image size past the rows", false, kSizeImage, 4, 0xFFFFFFFF, QORNBMP_OK},
        {"257 colours", false, kClrUsed, 4, 257, QORNBMP_ERR_HEADER},
        {"2^32-1 colours", false, kClrUsed, 4, 0xFFFFFFFF, QORNBMP_ERR_HEADER},
        {"16 colours of 256 slots", false, kClrUsed, 4, 16, QORNBMP_OK},
        {"24-bit table past the rows", true, kClrUsed, 4, 1, QORNBMP_ERR_HEADER},
        {"24-bit table of 2^32-1", true, kClrUsed, 4, 0xFFFFFFFF, QORNBMP_ERR_HEADER},
        {"rows at 0", false, kOffBits, 4, 0, QORNBMP_ERR_HEADER},
        {"rows inside the palette", false, kOffBits, 4, kPalette + 1020, QORNBMP_ERR_HEADER},
        {"rows past the file", false, kOffBits, 4, size8, QORNBMP_ERR_TRUNCATED},
        {"rows at 2^32-1", false, kOffBits, 4, 0xFFFFFFFF, QORNBMP_ERR_TRUNCATED},
        // bfSize is not read, whatever it says.
        {"file size below the rows' end", false, kFileSize, 4, size8 - 1, QORNBMP_OK},
        {"file size past the file", false, kFileSize, 4, size8 + 1, QORNBMP_OK},
        {"file size 0", false, kFileSize, 4, 0, QORNBMP_OK},
        {"file size 2^32-1", false, kFileSize, 4, 0xFFFFFFFF, QORNBMP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.onRgb ? rgb : eight;
        if (c.bytes == 2) {
            Set16(file, c.at, c.value);
        } else {
            Set32(file, c.at, c.value);
        }
        Held image;
        const int status = ReadBytes(file, image);
        EXPECT_EQ(status, c.status) << QornBmp_Message(status);
        EXPECT_EQ(image.image != nullptr, c.status == QORNBMP_OK);
    }
}

/* A file of the given headers around the given pixel data: masks go after a
 * 40-byte info header or into a longer one; height is negative for a
 * top-down file. */
Bytes Headed(std::uint32_t infoSize, int width, int height, int bits, std::uint32_t compression,
             const std::vector<std::uint32_t>& masks, const std::vector<PALETTEENTRY>& palette, const Bytes& data) {
    Bytes file(14 + infoSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    Set32(file, kInfoSize, infoSize);
    Set32(file, kWidth, static_cast<std::uint32_t>(width));
    Set32(file, kHeight, static_cast<std::uint32_t>(height));
    Set16(file, kPlanes, 1);
    Set16(file, kBitCount, static_cast<std::uint32_t>(bits));
    Set32(file, kCompression, compression);
    Set32(file, kSizeImage, static_cast<std::uint32_t>(data.size()));
    Set32(file, kClrUsed, static_cast<std::uint32_t>(palette.size()));
    if (infoSize == 40) file.resize(file.size() + 4 * masks.size());
    for (std::size_t i = 0; i < masks.size(); ++i) Set32(file, kPalette + 4 * i, masks[i]);
    for (const PALETTEENTRY& e : palette) file.insert(file.end(), {e.peBlue, e.peGreen, e.peRed, 0});
    Set32(file, kOffBits, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), data.begin(), data.end());
    Set32(file, kFileSize, static_cast<std::uint32_t>(file.size()));
    return file;
}

struct Mask {
    int shift, bits;
};
Mask MaskOf(std::uint32_t mask) {
    Mask m{0, 0};
    while (!((mask >> m.shift) & 1)) ++m.shift;
    while ((std::uint64_t{mask} >> (m.shift + m.bits)) & 1) ++m.bits;
    return m;
}
/* An 8-bit colour as a colour of m.bits bits, and what a reader makes of
 * that again: v x 255 / (2^bits - 1), rounded down. */
std::uint32_t Narrowed(unsigned c, Mask m) {
    return m.bits <= 8 ? c >> (8 - m.bits) : (c << (m.bits - 8)) | (c >> (16 - m.bits));
}
unsigned Widened(std::uint32_t v, Mask m) {
    return static_cast<unsigned>(std::uint64_t{v} * 255 / ((std::uint64_t{1} << m.bits) - 1));
}

// 16- and 32-bit files read as 24-bit colour under their masks, with the
// bits outside the masks (alpha, unused) ignored: BI_RGB's fixed masks and
// BI_BITFIELDS' after a 40-byte header or inside a longer one, top-down too,
// in rows wider than the reader's chunk of file bytes and across bands.
TEST_F(Bmp, MaskedPixelsReadAsColour) {
    struct Case {
        const char* what;
        int bits;
        std::uint32_t infoSize, compression, red, green, blue;
        int width, height;
        bool topDown;
    };
    const Case cases[] = {
        {"BI_RGB 32, widest rows", 32, 40, 0, 0xFF0000, 0xFF00, 0xFF, 10562, 3, false},
        {"BI_RGB 32 top-down, bands", 32, 124, 0, 0xFF0000, 0xFF00, 0xFF, 251, 300, true},
        {"bit fields 32, red low", 32, 124, 3, 0xFF, 0xFF00, 0xFF0000, 251, 300, false},
        {"bit fields 32 after the header, 10 bits", 32, 40, 3, 0x3FF00000, 0xFFC00, 0x3FF, 37, 5, true},
        {"bit fields 32 in a 56-byte header", 32, 56, 3, 0xFF00, 0xFF0000, 0xFF000000, 37, 5, false},
        {"BI_RGB 16 (5-5-5), bands", 16, 40, 0, 0x7C00, 0x3E0, 0x1F, 203, 301, false},
        {"bit fields 5-6-5, widest rows", 16, 40, 3, 0xF800, 0x7E0, 0x1F, 10562, 2, true},
        {"bit fields 4-4-4 in a 108-byte header", 16, 108, 3, 0xF00, 0xF0, 0xF, 9, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mask masks[3] = {MaskOf(c.red), MaskOf(c.green), MaskOf(c.blue)};
        const std::uint32_t used = c.red | c.green | c.blue;
        const std::size_t pixelBytes = c.bits / 8, stride = (c.width * pixelBytes + 3) / 4 * 4;
        Bytes data(stride * c.height, 0);
        for (int r = 0; r < c.height; ++r) {
            const int y = c.topDown ? c.height - 1 - r : r;
            for (int x = 0; x < c.width; ++x) {
                const unsigned rgb = PatternValue(WA_TYPE_RGB, x, y),
                               channel[3] = {rgb >> 16, (rgb >> 8) & 255, rgb & 255};
                std::uint32_t pixel = ~used & (x * 0x9E3779B9u);  // bits no mask reads
                for (int i = 0; i < 3; ++i) pixel |= Narrowed(channel[i], masks[i]) << masks[i].shift;
                for (std::size_t b = 0; b < pixelBytes; ++b)
                    data[r * stride + x * pixelBytes + b] = static_cast<unsigned char>(pixel >> (8 * b));
            }
        }
        const std::vector<std::uint32_t> fields =
            c.compression == 3 ? std::vector<std::uint32_t>{c.red, c.green, c.blue} : std::vector<std::uint32_t>{};
        Held image;
        ASSERT_EQ(ReadBytes(Headed(c.infoSize, c.width, c.topDown ? -c.height : c.height, c.bits, c.compression, fields,
                                   {}, data),
                            image),
                  QORNBMP_OK);
        ASSERT_EQ(image.image->GetType(), WA_TYPE_RGB);
        ASSERT_EQ(image.image->GetW(), c.width);
        ASSERT_EQ(image.image->GetH(), c.height);
        long differ = 0;
        WAPIX pix(image.image, 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const unsigned rgb = PatternValue(WA_TYPE_RGB, x, y),
                               channel[3] = {rgb >> 16, (rgb >> 8) & 255, rgb & 255};
                char got[3] = {};
                pix.GetPixel(x, y, &got[0], &got[1], &got[2]);
                for (int i = 0; i < 3; ++i)
                    if (static_cast<unsigned char>(got[i]) != Widened(Narrowed(channel[i], masks[i]), masks[i]))
                        ++differ;
            }
        EXPECT_EQ(differ, 0);
    }

    // 5 bits of 4 read as 32, of 31 as 255: rounded down, as PIL reads them.
    EXPECT_EQ(Widened(4, Mask{0, 5}), 32u);
    EXPECT_EQ(Widened(31, Mask{0, 5}), 255u);

    struct Refused {
        const char* what;
        int bits;
        std::uint32_t infoSize, red, green, blue;
        int status;
    };
    const Refused refused[] = {
        {"a mask of no bits", 32, 40, 0xFF0000, 0, 0xFF, QORNBMP_ERR_HEADER},
        {"a mask in two pieces", 16, 40, 0xF00F, 0x0F0, 0x100, QORNBMP_ERR_HEADER},
        {"a mask past 16 bits", 16, 124, 0x1F0000, 0x7E0, 0x1F, QORNBMP_ERR_HEADER},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        Held image;
        EXPECT_EQ(ReadBytes(Headed(c.infoSize, 4, 4, c.bits, 3, {c.red, c.green, c.blue}, {}, Bytes(64, 0)), image),
                  c.status);
    }
    // Masks announced but missing: the rows begin where the masks should be.
    Bytes missing = Headed(40, 4, 4, 16, 3, {}, {}, Bytes(32, 0));
    Held none;
    EXPECT_EQ(ReadBytes(missing, none), QORNBMP_ERR_HEADER);
    Bytes core = CoreHeader(Written(WA_TYPE_RGB, 4, 4, "core16.bmp"));
    Set16(core, 24, 16);
    EXPECT_EQ(ReadBytes(core, none), QORNBMP_ERR_HEADER);
}

/* Indexes of a picture with runs and stretches of changing pixels: rows[y][x]. */
using Indexes = std::vector<std::vector<unsigned char>>;
Indexes RunsPicture(int width, int height, int mask) {
    Indexes rows(height, std::vector<unsigned char>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[y][x] = static_cast<unsigned char>(
                ((x / 9 + y) % 5 == 0 ? PatternValue(WA_TYPE_8, x, y) : x / 9 + y / 4) & mask);
    return rows;
}

/* Run-length codes of the picture, bottom row first: a run for 3 or more
 * pixels that repeat (one index, or in RLE4 two in turn), pixels one by one
 * for 3 or more others, short stretches as runs of 1 or 2; each row ends
 * with an end-of-row code, the picture with an end-of-bitmap code. */
Bytes RunLength(const Indexes& rows, bool nibbles) {
    Bytes codes;
    for (const std::vector<unsigned char>& row : rows) {
        const int width = static_cast<int>(row.size());
        const auto repeats = [&](int at) {  // pixels from at that one run can give
            const int period = nibbles ? 2 : 1;
            int n = 1;
            while (at + n < width && n < 255 && (n < period || row[at + n] == row[at + n - period])) ++n;
            return n;
        };
        int x = 0;
        while (x < width) {
            if (repeats(x) >= 3 || width - x < 3) {
                const int n = std::min(repeats(x), width - x);
                const unsigned char value =
                    nibbles ? static_cast<unsigned char>(row[x] << 4 | (x + 1 < width ? row[x + 1] : 0)) : row[x];
                codes.insert(codes.end(), {static_cast<unsigned char>(n), value});
                x += n;
                continue;
            }
            int n = 0;
            while (x + n < width && n < 255 && (n < 3 || repeats(x + n) < 3)) ++n;
            codes.insert(codes.end(), {0, static_cast<unsigned char>(n)});
            Bytes bytes;
            for (int i = 0; i < n; ++i) {
                if (!nibbles) {
                    bytes.push_back(row[x + i]);
                } else if (i % 2 == 0) {
                    bytes.push_back(static_cast<unsigned char>(row[x + i] << 4));
                } else {
                    bytes.back() |= row[x + i];
                }
            }
            if (bytes.size() % 2) bytes.push_back(0);
            codes.insert(codes.end(), bytes.begin(), bytes.end());
            x += n;
        }
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    return codes;
}

/* RLE4 codes of 2000 x 100: two pixels in row 0, a move to row 90, then
 * moves along it to its last pixel. */
Bytes FarCodes() {
    Bytes codes = {2, 0x99, 0, 2, 248, 90};
    for (int i = 0; i < 6; ++i) codes.insert(codes.end(), {0, 2, 250, 0});
    codes.insert(codes.end(), {0, 2, 249, 0, 1, 0x30, 0, 1});
    return codes;
}

/* Counts pixels of the image whose index differs from rows[y][x]. */
long DifferentIndexes(WA& image, const Indexes& rows) {
    long differ = 0;
    WAPIX pix(&image, 0);
    for (int y = 0; y < image.GetH(); ++y)
        for (int x = 0; x < image.GetW(); ++x) {
            char index = 0;
            pix.GetPixel(x, y, &index, nullptr, nullptr);
            if (static_cast<unsigned char>(index) != rows[y][x]) ++differ;
        }
    return differ;
}

Bytes RunLengthFile(int width, const Indexes& rows, bool nibbles, const Bytes& codes) {
    std::vector<PALETTEENTRY> palette = PatternPalette();
    palette.resize(nibbles ? 16 : 256);
    return Headed(40, width, static_cast<int>(rows.size()), nibbles ? 4 : 8, nibbles ? 2 : 1, {}, palette, codes);
}

// Run-length files of many bands read as the picture their codes draw;
// the escapes (end of row, moves within a row and across bands, pixels one
// by one with and without padding, an early end of the picture) leave the
// pixels they pass over at index 0; pixels run into a row's padding are
// dropped.
TEST_F(Bmp, RunLengthFilesReadAsTheirPicture) {
    for (bool nibbles : {false, true}) {
        SCOPED_TRACE(nibbles ? "RLE4" : "RLE8");
        const int width = 1001, height = 157;  // bands of 31 or 63 rows
        const Indexes rows = RunsPicture(width, height, nibbles ? 15 : 255);
        Held image;
        ASSERT_EQ(ReadBytes(RunLengthFile(width, rows, nibbles, RunLength(rows, nibbles)), image), QORNBMP_OK);
        EXPECT_EQ(image.image->GetType(), nibbles ? WA_TYPE_4 : WA_TYPE_8);
        EXPECT_EQ(DifferentIndexes(*image.image, rows), 0);
    }

    struct Fixture {
        const char* what;
        bool nibbles;
        int width;
        Bytes codes;
        Indexes rows;  // bottom row first
    };
    Indexes distant(100, std::vector<unsigned char>(2000, 0));  // 4 bands of 31 rows in RLE4
    distant[0][0] = distant[0][1] = 9;
    distant[90][1999] = 3;
    const Fixture fixtures[] = {
        {"RLE8 escapes",
         false,
         8,
         {3, 5, 0, 2, 2, 1, 0, 3, 7, 8, 9, 0, 0, 0, 0, 0, 2, 6, 0, 1},
         {{5, 5, 5, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0}, {6, 6, 0, 0, 0, 0, 0, 0}}},
        {"RLE4 escapes",
         true,
         10,
         {5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 3, 0, 1, 0xF0, 0, 1},
         {{1, 2, 1, 2, 1, 3, 4, 5, 6, 7}, {0, 0, 0, 0xF, 0, 0, 0, 0, 0, 0}}},
        {"a move across bands, then the end", true, 2000, FarCodes(), distant},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        Held image;
        ASSERT_EQ(ReadBytes(RunLengthFile(f.width, f.rows, f.nibbles, f.codes), image), QORNBMP_OK);
        EXPECT_EQ(DifferentIndexes(*image.image, f.rows), 0);
    }

    // Bands that no code reaches get no page: of the move across bands, only
    // bands 0 and 2 have pixels; a large picture that ends at once has none.
    {
        Held image;
        ASSERT_EQ(ReadBytes(RunLengthFile(2000, distant, true, FarCodes()), image), QORNBMP_OK);
        EXPECT_EQ(QornTest_LivePageBlocks(), 2);
    }
    Held empty;
    ASSERT_EQ(ReadBytes(Headed(40, 31688, 60000, 8, 1, {}, PatternPalette(), {0, 1}), empty), QORNBMP_OK);
    EXPECT_EQ(empty.image->GetH(), 60000);
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
}

// Codes that leave a row with its padding, or the picture, are corrupt data, also in a later band once
// earlier bands have their pages (the fixture finds no block left); data that
// ends before the last row is done is a truncated file, at every length.
TEST_F(Bmp, HostileRunLengthDataIsRefused) {
    const Indexes blank(4, std::vector<unsigned char>(6, 0));  // rows of 8 bytes with their padding
    struct Case {
        const char* what;
        Bytes codes;
        int status;
    };
    const Case cases[] = {
        {"a run past the row's padding", {9, 1, 0, 1}, QORNBMP_ERR_DATA},
        {"a run after a full row", {8, 1, 1, 1, 0, 1}, QORNBMP_ERR_DATA},
        {"pixels one by one past the row", {6, 1, 0, 3, 1, 2, 3, 0, 0, 1}, QORNBMP_ERR_DATA},
        {"a move past the right edge", {0, 2, 9, 0, 0, 1}, QORNBMP_ERR_DATA},
        {"a move past the top", {0, 2, 0, 5, 0, 1}, QORNBMP_ERR_DATA},
        {"a move to the top, then the end", {0, 2, 8, 4, 0, 1}, QORNBMP_OK},
        {"codes after the last row", {0, 0, 0, 0, 0, 0, 0, 0, 200, 1}, QORNBMP_OK},
        {"the end inside a move", {0, 2, 1}, QORNBMP_ERR_TRUNCATED},
        {"the end inside pixels one by one", {0, 5, 1, 2}, QORNBMP_ERR_TRUNCATED},
        {"the end inside the padding", {0, 3, 1, 2, 3}, QORNBMP_ERR_TRUNCATED},
        {"no codes", {}, QORNBMP_ERR_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Held image;
        const int status = ReadBytes(RunLengthFile(6, blank, false, c.codes), image);
        EXPECT_EQ(status, c.status) << QornBmp_Message(status);
        EXPECT_EQ(image.image != nullptr, c.status == QORNBMP_OK);
    }

    const int width = 1001, height = 157;
    const Indexes rows = RunsPicture(width, height, 255);
    Bytes codes = RunLength(rows, false);
    Bytes late = codes;
    late.insert(late.end() - 4, {255, 1});  // the last row is full: a run past its end
    Held image;
    EXPECT_EQ(ReadBytes(RunLengthFile(width, rows, false, late), image), QORNBMP_ERR_DATA);
    Bytes topDown = RunLengthFile(width, rows, false, codes);
    Set32(topDown, kHeight, static_cast<std::uint32_t>(-height));
    EXPECT_EQ(ReadBytes(topDown, image), QORNBMP_ERR_HEADER);

    // The last row is done with its end-of-row code, before the end of
    // bitmap; each cut before it is truncated (every 7th length and each of
    // the last ones).
    const Indexes small = RunsPicture(300, 120, 255);  // 2 bands
    const Bytes file = RunLengthFile(300, small, false, RunLength(small, false));
    const std::size_t rowsDone = file.size() - 2;
    for (std::size_t length = Get32(file, kOffBits); length < file.size(); length += length + 40 < rowsDone ? 7 : 1) {
        Held cut;
        const int status = ReadBytes(Bytes(file.begin(), file.begin() + length), cut);
        ASSERT_EQ(status, length < rowsDone ? QORNBMP_ERR_TRUNCATED : QORNBMP_OK) << length;
    }
}

// Every prefix of a file is refused, through memory and, for a cut in each
// part of the file, through a file as well.
TEST_F(Bmp, EveryTruncationIsRefused) {
    const Bytes file = Written(WA_TYPE_4, 300, 500, "whole.bmp");  // 152-byte rows, 208 a band
    for (std::size_t length = 0; length < file.size(); ++length) {
        Held image;
        const Bytes cut(file.begin(), file.begin() + length);
        const int status = ReadBytes(cut, image);
        ASSERT_EQ(status, length < 2 ? QORNBMP_ERR_NOT_BMP : QORNBMP_ERR_TRUNCATED) << length;
        ASSERT_EQ(image.image, nullptr);
    }
    const std::string path = TempPath("cut.bmp");
    for (std::size_t length : {std::size_t{1}, std::size_t{20}, std::size_t{100}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(length);
        PutFile(path, Bytes(file.begin(), file.begin() + length));
        Held image;
        EXPECT_EQ(QornBmp_Read(path.c_str(), &image.image), length < 2 ? QORNBMP_ERR_NOT_BMP : QORNBMP_ERR_TRUNCATED);
        EXPECT_EQ(image.image, nullptr);
    }
    std::remove(path.c_str());
}

// Reading (uncompressed and run-length) fails at each allocation and lock
// in turn: each gives the memory status, no image and no block left; writing likewise, and the file begun
// is removed.
TEST_F(Bmp, ExhaustedMemoryAtEveryPointLeavesNothing) {
    const Bytes file = Written(WA_TYPE_RGB, 200, 130, "memory.bmp");  // 600-byte rows, 52 a band: 3 bands
    const Indexes runs = RunsPicture(1001, 157, 255);                 // 6 bands
    for (const Bytes& read : {file, RunLengthFile(1001, runs, false, RunLength(runs, false))})
        ASSERT_NO_FATAL_FAILURE(
            ExpectEveryReadFailureLeavesNothing([&](Held& image) { return ReadBytes(read, image); }, 3));

    Held image;
    ASSERT_EQ(ReadBytes(file, image), QORNBMP_OK);
    const std::string path = TempPath("memory-out.bmp");
    const Bytes older = Written(WA_TYPE_1, 9, 9, "memory-out.bmp");  // what a failed write must leave
    ExpectEveryWriteFailureKeepsOlder([&] { return QornBmp_Write(path.c_str(), image.image); }, path,
                                      ::testing::TempDir(), older, file, 3);
    std::remove(path.c_str());
}

TEST_F(Bmp, ArgumentsAndPathsThatCannotServe) {
    WA* image = nullptr;
    EXPECT_EQ(QornBmp_Read(nullptr, &image), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornBmp_Read("x.bmp", nullptr), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornBmp_ReadMemory(nullptr, 10, &image), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornBmp_ReadMemory(nullptr, 0, &image), QORNBMP_ERR_NOT_BMP);
    EXPECT_EQ(QornBmp_Read(TempPath("no-such-file.bmp").c_str(), &image), QORNBMP_ERR_OPEN);
    EXPECT_EQ(image, nullptr);

    WA odd(3, 8, 8, nullptr);  // a type code outside the five
    WA fine(WA_TYPE_GRAY, 8, 8, nullptr);
    const std::string path = TempPath("refused.bmp");
    EXPECT_EQ(QornBmp_Write(path.c_str(), &odd), QORNBMP_ERR_ARGUMENT);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(QornBmp_Write(nullptr, &fine), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornBmp_Write(path.c_str(), nullptr), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornBmp_Write(TempPath("no-such-dir/x.bmp").c_str(), &fine), QORNBMP_ERR_OPEN);

    std::vector<std::string> messages;
    for (int status = QORNBMP_OK; status <= QORNBMP_ERR_DATA; ++status) {
        const std::string message = QornBmp_Message(status);
        EXPECT_FALSE(message.empty());
        for (const std::string& earlier : messages) EXPECT_NE(message, earlier);
        messages.push_back(message);
    }
    EXPECT_STREQ(QornBmp_Message(-1), QornBmp_Message(QORNBMP_ERR_DATA + 1));
}

// The calls on C handles: a handle read from memory writes the same file,
// and a handle of another kind, or none, is refused before a file is made.
TEST_F(Bmp, CHandlesReadAndWrite) {
    const Bytes file = Written(WA_TYPE_8, 77, 300, "handles.bmp");
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornBmp_ReadImageMemory(file.data(), file.size(), &image), QORNBMP_OK);
    const std::string path = TempPath("handles-out.bmp");
    EXPECT_EQ(QornBmp_WriteImage(path.c_str(), image), QORNBMP_OK);
    EXPECT_EQ(FileBytes(path), file);
    QORNC_IMAGE* again = nullptr;
    ASSERT_EQ(QornBmp_ReadImage(path.c_str(), &again), QORNBMP_OK);
    QORNC_INFO info;
    ASSERT_EQ(QornC_GetInfo(again, &info), QORNC_OK);
    EXPECT_EQ(info.type, QORNC_TYPE_8);
    EXPECT_EQ(info.width, 77);
    EXPECT_EQ(QornC_FreeImage(again), QORNC_OK);
    std::remove(path.c_str());

    QORNC_PIXELS* pixels = nullptr;
    ASSERT_EQ(QornC_OpenPixels(image, 0, &pixels), QORNC_OK);
    EXPECT_EQ(QornBmp_WriteImage(path.c_str(), reinterpret_cast<QORNC_IMAGE*>(pixels)), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornBmp_WriteImage(path.c_str(), nullptr), QORNBMP_ERR_ARGUMENT);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(QornC_FreePixels(pixels), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);

    // Memory fails at each point of a read in turn, the handle's own record last.
    long calls;
    {
        FaultScope count(QORN_FAULT_ALL, 0);
        ASSERT_EQ(QornBmp_ReadImageMemory(file.data(), file.size(), &image), QORNBMP_OK);
        calls = QornTest_FaultCalls();
        EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
    }
    for (long n = 1; n <= calls; ++n) {
        int status;
        {
            FaultScope fail(QORN_FAULT_ALL, n);
            status = QornBmp_ReadImageMemory(file.data(), file.size(), &image);
        }
        EXPECT_EQ(status, QORNBMP_ERR_MEMORY) << "failure point " << n;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0) << "failure point " << n;
        EXPECT_EQ(QornTest_LivePageBlocks(), 0) << "failure point " << n;
    }

    image = reinterpret_cast<QORNC_IMAGE*>(&image);  // must be set to NULL
    EXPECT_EQ(QornBmp_ReadImageMemory(file.data(), 10, &image), QORNBMP_ERR_TRUNCATED);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(QornBmp_ReadImage(TempPath("no-such-file.bmp").c_str(), &image), QORNBMP_ERR_OPEN);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(QornBmp_ReadImage(path.c_str(), nullptr), QORNBMP_ERR_ARGUMENT);
}

// Names in Greek, Chinese and German, given as UTF-8, are the files' names:
// read back by the same name and, on Windows, found by the system's wide
// calls under the same characters and read by the wide variants.
TEST_F(Bmp, NamesInEveryScriptAreKept) {
    struct Named {
        const char* utf8;
        const wchar_t* wide;
    };
    // In a folder of their own (relative, so that the wide names need no
    // conversion of the folder), where no other test writes.
    const Named names[] = {
        {u8"bmp-names/\u00c4rger-Rechnung.bmp", L"bmp-names/\u00c4rger-Rechnung.bmp"},
        {u8"bmp-names/\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1.bmp",
         L"bmp-names/\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1.bmp"},
        {u8"bmp-names/\u4e2d\u6587\u6587\u4ef6.bmp", L"bmp-names/\u4e2d\u6587\u6587\u4ef6.bmp"},
    };
    std::filesystem::remove_all("bmp-names");
    ASSERT_TRUE(std::filesystem::create_directory("bmp-names"));
    const Bytes file = Written(WA_TYPE_RGB, 31, 70, "script.bmp");
    for (const Named& name : names) {
        SCOPED_TRACE(name.utf8);
        Held image;
        ASSERT_EQ(ReadBytes(file, image), QORNBMP_OK);
        ASSERT_EQ(QornBmp_Write(name.utf8, image.image), QORNBMP_OK);
        Held back;
        ASSERT_EQ(QornBmp_Read(name.utf8, &back.image), QORNBMP_OK);
        EXPECT_EQ(DifferentPixels(*image.image, *back.image), 0);
#if defined(_WIN32)
        HANDLE opened = CreateFileW(name.wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(opened, INVALID_HANDLE_VALUE) << "the wide name finds the file";
        Bytes got(file.size() + 1);
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(opened, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
        CloseHandle(opened);
        got.resize(read);
        EXPECT_EQ(got, file);
        // The system's own BMP reader finds and reads it by the wide name too.
        HBITMAP loaded = static_cast<HBITMAP>(LoadImageW(nullptr, name.wide, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        ASSERT_NE(loaded, nullptr);
        BITMAP shape = {};
        EXPECT_EQ(GetObjectW(loaded, sizeof shape, &shape), static_cast<int>(sizeof shape));
        EXPECT_EQ(shape.bmWidth, 31);
        EXPECT_EQ(shape.bmHeight, 70);
        DeleteObject(loaded);
        Held wide;
        EXPECT_EQ(QornBmp_ReadW(name.wide, &wide.image), QORNBMP_OK);
        EXPECT_EQ(QornBmp_WriteW(name.wide, wide.image), QORNBMP_OK);
        QORNC_IMAGE* handle = nullptr;
        ASSERT_EQ(QornBmp_ReadImageW(name.wide, &handle), QORNBMP_OK);
        EXPECT_EQ(QornBmp_WriteImageW(name.wide, handle), QORNBMP_OK);
        EXPECT_EQ(QornC_FreeImage(handle), QORNC_OK);
        EXPECT_TRUE(DeleteFileW(name.wide));
#else
        EXPECT_EQ(FileBytes(name.utf8), file);
        std::remove(name.utf8);
#endif
    }
#if defined(_WIN32)
    Held image;
    ASSERT_EQ(ReadBytes(file, image), QORNBMP_OK);
    EXPECT_EQ(QornBmp_Write("bmp-names/\xC4rger.bmp", image.image), QORNBMP_ERR_OPEN) << "a Latin-1 byte is no UTF-8";
#endif
    EXPECT_EQ(StrayTemporaries("bmp-names"), 0);
    EXPECT_TRUE(std::filesystem::is_empty("bmp-names"));
    std::filesystem::remove_all("bmp-names");
}

#if defined(_WIN32)
// The replace keeps the attributes of the file it replaces.
TEST_F(Bmp, WritingKeepsTheFilesAttributes) {
    const Bytes older = Written(WA_TYPE_1, 9, 9, "older.bmp"), newer = Written(WA_TYPE_GRAY, 40, 70, "newer.bmp");
    const std::string path = TempPath("attributes.bmp");
    PutFile(path, older);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    Held image;
    ASSERT_EQ(ReadBytes(newer, image), QORNBMP_OK);
    ASSERT_EQ(QornBmp_Write(path.c_str(), image.image), QORNBMP_OK);
    EXPECT_EQ(FileBytes(path), newer);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::remove(path.c_str());
    EXPECT_EQ(StrayTemporaries(::testing::TempDir()), 0);
}
#else
// What the user owns stays: a link is written through to its file (also
// into another folder, and to a file not there yet), the file's mode and,
// for a process that may give files away, its owner; the longest legal name
// is written; and no temporary file is left behind.
TEST_F(Bmp, WritingKeepsLinksModesOwnersAndLongNames) {
    const std::string root = TempPath("owned/"), other = TempPath("owned-other/");
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(other);
    ASSERT_TRUE(std::filesystem::create_directory(root));
    ASSERT_TRUE(std::filesystem::create_directory(other));
    const Bytes older = Written(WA_TYPE_1, 9, 9, "older.bmp"), newer = Written(WA_TYPE_GRAY, 40, 70, "newer.bmp");
    Held image;
    ASSERT_EQ(ReadBytes(newer, image), QORNBMP_OK);
    auto write = [&](const std::string& path) { return QornBmp_Write(path.c_str(), image.image); };

    struct Linked {
        const char* link;
        std::string to;   /* as the link holds it */
        std::string file; /* the file it leads to */
        bool fileExists;
    };
    const Linked links[] = {
        {"near.bmp", "target.bmp", root + "target.bmp", true},
        {"far.bmp", other + "far-target.bmp", other + "far-target.bmp", true},
        {"chain.bmp", "near.bmp", root + "target.bmp", true},
        {"dangling.bmp", "not-yet.bmp", root + "not-yet.bmp", false},
    };
    for (const Linked& c : links) {
        SCOPED_TRACE(c.link);
        if (c.fileExists) PutFile(c.file, older);
        const std::string link = root + c.link;
        ASSERT_EQ(symlink(c.to.c_str(), link.c_str()), 0);
        ASSERT_EQ(write(link), QORNBMP_OK);
        struct stat status;
        ASSERT_EQ(lstat(link.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
        EXPECT_EQ(FileBytes(c.file), newer);
    }

    for (const mode_t mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(mode);
        const std::string path = root + "mode.bmp";
        PutFile(path, older);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(write(path), QORNBMP_OK);
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(FileBytes(path), newer);
    }
    {
        // A new file takes the mode that the process gives any new file.
        const std::string made = root + "plain", written = root + "fresh.bmp";
        PutFile(made, older);
        ASSERT_EQ(write(written), QORNBMP_OK);
        struct stat plain, fresh;
        ASSERT_EQ(stat(made.c_str(), &plain), 0);
        ASSERT_EQ(stat(written.c_str(), &fresh), 0);
        EXPECT_EQ(fresh.st_mode & 07777, plain.st_mode & 07777);
    }
    if (geteuid() == 0) {
        const std::string path = root + "owner.bmp";
        PutFile(path, older);
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
        ASSERT_EQ(write(path), QORNBMP_OK);
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 4322u);
    }

    for (std::size_t length : {std::size_t{248}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string path = root + std::string(length - 4, 'n') + ".bmp";
        PutFile(path, older);
        ASSERT_EQ(write(path), QORNBMP_OK);
        EXPECT_EQ(FileBytes(path), newer);
    }
    EXPECT_EQ(write(root + std::string(252, 'n') + ".bmp"), QORNBMP_ERR_OPEN) << "256 characters: no legal name";

    EXPECT_EQ(StrayTemporaries(root), 0);
    EXPECT_EQ(StrayTemporaries(other), 0);
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(other);
}
#endif

}  // namespace

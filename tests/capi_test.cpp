// C interface: the statuses each call gives for what it refuses, pixels of
// every type, band windows and DIB bands seen through handles, images that
// live on while their views do, and memory exhausted at every failure point
// of a program written against the C interface: every call then reports
// QORNC_NO_MEMORY, no page stays locked and nothing leaks.
#include "QornC.h"
#include "checked.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

using CInterface = Checked;

// The argument is cut to a byte, so the callers' 0 to 255 come through unchanged; red, green and
// blue get the same value and the fourth member is 0.
QORNC_COLOR Grey(int i) { return QORNC_COLOR{(unsigned char)i, (unsigned char)i, (unsigned char)i, 0}; }

// A grey ramp running backwards: entry 0 is 255 (white) and entry 255 is 0 (black). It has 256
// entries, so the same pointer serves both the 4-bit and the 8-bit images below. It is built once,
// before the tests run.
const std::vector<QORNC_COLOR> kPalette = [] {
    std::vector<QORNC_COLOR> entries;
    for (int i = 0; i < 256; ++i) entries.push_back(Grey(255 - i));
    return entries;
}();

// One MakeImage call and its status. With palette false the call gets a null palette, which is
// what makes the QORNC_TYPE_8 row without one a refusal.
struct MakeCase {
    int type, width, height;
    bool palette;
    QORNC_STATUS expected;
};

// The accepted widths all come to rows of 31688 bytes once padded to a multiple of 4: 253504 / 8 =
// 31688, 10562 x 3 = 31686 padded to 31688, and 31688 grey bytes. One pixel more pads to 31692 and
// is refused. At such a width a band holds a single row, so the pair 65536 and 65537 tries the
// limit on the number of bands.
TEST_F(CInterface, MakeImageRefusesWhatTheStoreCannotHold) {
    const MakeCase cases[] = {
        {QORNC_TYPE_1, 253504, 10, false, QORNC_OK},
        {QORNC_TYPE_1, 253505, 10, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_RGB, 10562, 5, false, QORNC_OK},
        {QORNC_TYPE_RGB, 10563, 5, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_1, 0, 10, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_1, 10, 0, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_1, -8, 10, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_GRAY, 10, -1, false, QORNC_BAD_ARGUMENT},
        {3, 10, 10, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_8, 10, 10, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_4, 10, 10, true, QORNC_OK},
        {QORNC_TYPE_8, 10, 10, true, QORNC_OK},
        {QORNC_TYPE_1, 253504, 65536, false, QORNC_OK},
        {QORNC_TYPE_1, 253504, 65537, false, QORNC_BAD_ARGUMENT},
        {QORNC_TYPE_GRAY, 31688, 1, false, QORNC_OK},
        {QORNC_TYPE_GRAY, 31689, 1, false, QORNC_BAD_ARGUMENT},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.width << " x " << c.height);
        QORNC_IMAGE* image = reinterpret_cast<QORNC_IMAGE*>(&image);  // must be overwritten
        EXPECT_EQ(QornC_MakeImage(c.type, c.width, c.height, c.palette ? kPalette.data() : nullptr, &image),
                  c.expected);
        // A refusal must replace the preset value with null, and success must give a handle. That
        // also lets the free below run for both outcomes, since freeing null returns QORNC_OK.
        EXPECT_EQ(image != nullptr, c.expected == QORNC_OK);
        EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
    }
    // With nowhere to store the handle the call is refused, although its other arguments are good.
    EXPECT_EQ(QornC_MakeImage(QORNC_TYPE_1, 10, 10, nullptr, nullptr), QORNC_BAD_ARGUMENT);
}

// The expected layout follows from the row size. 2479 bilevel pixels need 310 bytes, padded to
// 312, and 3508 rows in bands of 101 make 35 bands, the last one partly filled. In 24-bit, 2479 x
// 3 = 7437 is padded to 7440, and 3508 / 4 gives exactly 877 bands.
TEST_F(CInterface, InfoOfA4PagesAndTheirMemory) {
    QORNC_IMAGE* page = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_1, 2479, 3508, nullptr, &page), QORNC_OK);
    QORNC_INFO info;
    ASSERT_EQ(QornC_GetInfo(page, &info), QORNC_OK);
    EXPECT_EQ(info.type, QORNC_TYPE_1);
    EXPECT_EQ(info.width, 2479);
    EXPECT_EQ(info.height, 3508);
    EXPECT_EQ(info.bpp, 1);
    EXPECT_EQ(info.bytesPerLine, 312);
    EXPECT_EQ(info.bandSize, 101);
    EXPECT_EQ(info.bands, 35);
    EXPECT_EQ(info.paletteSize, 2);

    QORNC_IMAGE* rgb = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_RGB, 2479, 3508, nullptr, &rgb), QORNC_OK);
    ASSERT_EQ(QornC_GetInfo(rgb, &info), QORNC_OK);
    EXPECT_EQ(info.bytesPerLine, 7440);
    EXPECT_EQ(info.bandSize, 4);
    EXPECT_EQ(info.bands, 877);
    EXPECT_EQ(info.paletteSize, 0);

    // Two bands written, then a copy that rewrites one of them.
    QORNC_PIXELS* pen = nullptr;
    ASSERT_EQ(QornC_OpenPixels(page, 1, &pen), QORNC_OK);
    EXPECT_EQ(QornC_SetPixel(pen, 0, 0, 1, 0, 0), QORNC_OK);
    // Row 101 is the first row of band 1, as band 0 holds rows 0 to 100. The two pixels therefore
    // give pages to two different bands.
    EXPECT_EQ(QornC_SetPixel(pen, 0, 101, 1, 0, 0), QORNC_OK);
    EXPECT_EQ(QornC_FreePixels(pen), QORNC_OK);
    QORNC_IMAGE* copy = nullptr;
    ASSERT_EQ(QornC_CopyImage(page, &copy), QORNC_OK);
    // Source and destination are the same image here: ten pixels of row 0 go to row 101. Band 0 is
    // read and band 1 is written, so band 1 alone gets a page of the copy's own while band 0 stays
    // shared with the original.
    EXPECT_EQ(QornC_Copy(copy, 0, 101, copy, 0, 0, 10, 1, 12), QORNC_OK);
    QORNC_MEMINFO mem;
    ASSERT_EQ(QornC_GetMemInfo(copy, &mem), QORNC_OK);
    EXPECT_EQ(mem.bands, 35u);
    EXPECT_EQ(mem.pageBytes, 31568u);
    EXPECT_EQ(mem.bandsWithPage, 2u);
    EXPECT_EQ(mem.pagesAlone, 1u);
    EXPECT_EQ(mem.pagesShared, 1u);
    EXPECT_EQ(mem.bytesAlone, 31568u);
    // What the copy would still have to allocate if each of its bands were written: 35 bands less
    // the one page it already has alone. The 34 are the 33 bands without a page and the one shared
    // page.
    EXPECT_EQ(mem.bytesToWrite, 34u * 31568u);

    // A missing image and a missing output structure are both refused.
    EXPECT_EQ(QornC_GetInfo(nullptr, &info), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_GetMemInfo(copy, nullptr), QORNC_BAD_ARGUMENT);
    for (QORNC_IMAGE* image : {page, rgb, copy}) EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
}

// A value set through the accessor, what reading it back gives, and the raw bytes it leaves in the
// row, so that both the masking of values and the packing of pixels are pinned down.
struct PixelCase {
    int type;
    int x;
    unsigned char set[3];
    unsigned char got[3];    // for the types but 24-bit, only got[0]
    int byte;                // offset in the row of the byte that holds the pixel
    unsigned char bytes[3];  // that byte (and the next two for 24-bit) afterwards
};

TEST_F(CInterface, PixelsOfEveryTypeThroughAnAccessor) {
    // In the bilevel case pixel 9 is bit 6 of byte 1, hence 0x40, and the value 2 is stored as 1.
    // In 4-bit, pixel 4 is the high half of byte 2 and pixel 5 the low half; 0x1F and 0x1A lose
    // their upper four bits. In 24-bit, pixel 2 starts at byte 6 and is stored blue, green, red,
    // so 10, 20, 30 becomes 30, 20, 10.
    const PixelCase cases[] = {
        {QORNC_TYPE_1, 9, {2, 0, 0}, {1}, 1, {0x40}},
        {QORNC_TYPE_4, 4, {0x1F, 0, 0}, {0x0F}, 2, {0xF0}},
        {QORNC_TYPE_4, 5, {0x1A, 0, 0}, {0x0A}, 2, {0x0A}},
        {QORNC_TYPE_8, 3, {200, 0, 0}, {200}, 3, {200}},
        {QORNC_TYPE_GRAY, 3, {7, 9, 9}, {7}, 3, {7}},
        {QORNC_TYPE_RGB, 2, {10, 20, 30}, {10, 20, 30}, 6, {30, 20, 10}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", x " << c.x);
        QORNC_IMAGE* image = nullptr;
        // The palette is passed for each type, so this also shows that the grey, bilevel and
        // 24-bit types accept one.
        ASSERT_EQ(QornC_MakeImage(c.type, 40, 30, kPalette.data(), &image), QORNC_OK);
        QORNC_PIXELS* pen = nullptr;
        ASSERT_EQ(QornC_OpenPixels(image, 1, &pen), QORNC_OK);
        EXPECT_EQ(QornC_SetPixel(pen, c.x, 17, c.set[0], c.set[1], c.set[2]), QORNC_OK);
        // The filler 0xEE shows which outputs were written: for types with a single value the
        // second and third must still hold it after the call.
        unsigned char got[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(QornC_GetPixel(pen, c.x, 17, &got[0], &got[1], &got[2]), QORNC_OK);
        const int values = c.type == QORNC_TYPE_RGB ? 3 : 1;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], i < values ? c.got[i] : 0xEE) << "value " << i;
        unsigned char* row = nullptr;
        ASSERT_EQ(QornC_GetRow(pen, 17, &row), QORNC_OK);
        for (int i = 0; i < values; ++i) EXPECT_EQ(row[c.byte + i], c.bytes[i]) << "byte " << c.byte + i;
        // Types with one value per pixel accept null for the other two outputs; a 24-bit image
        // refuses that, as CallsRefuseMissingHandlesAndPointers checks.
        if (values == 1) EXPECT_EQ(QornC_GetPixel(pen, c.x, 17, &got[0], nullptr, nullptr), QORNC_OK);

        // Outside the image nothing is read or written, by either accessor.
        for (int xy : {-1, 40}) {
            // The image is 40 x 30. Writing is tried at x = -1 and x = 40, reading at y = -1 and y
            // = 30, so each axis is probed just past both of its ends.
            EXPECT_EQ(QornC_SetPixel(pen, xy, 0, 1, 1, 1), QORNC_OUTSIDE);
            EXPECT_EQ(QornC_GetPixel(pen, 0, xy < 0 ? xy : 30, &got[0], &got[1], &got[2]), QORNC_OUTSIDE);
        }
        EXPECT_EQ(QornC_GetRow(pen, 30, &row), QORNC_OUTSIDE);
        EXPECT_EQ(QornC_FreePixels(pen), QORNC_OK);

        QORNC_PIXELS* reader = nullptr;
        ASSERT_EQ(QornC_OpenPixels(image, 0, &reader), QORNC_OK);
        EXPECT_EQ(QornC_SetPixel(reader, c.x, 17, 0, 0, 0), QORNC_READ_ONLY);
        // The point lies outside as well, yet the answer is QORNC_READ_ONLY: the kind of accessor
        // is checked before the coordinates.
        EXPECT_EQ(QornC_SetPixel(reader, -1, 17, 0, 0, 0), QORNC_READ_ONLY);
        EXPECT_EQ(QornC_GetPixel(reader, c.x, 17, &got[0], &got[1], &got[2]), QORNC_OK);
        EXPECT_EQ(got[0], c.got[0]) << "the reading accessor changed nothing";
        EXPECT_EQ(QornC_FreePixels(reader), QORNC_OK);
        EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
    }
}

// Each output handle starts with a value that is not null, so finding null after a refusal proves
// that the call stored it. The real handles stay in rgb and pen, because image and pixels are
// overwritten and could no longer be used for the frees at the end.
TEST_F(CInterface, CallsRefuseMissingHandlesAndPointers) {
    QORNC_IMAGE* rgb = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_RGB, 10, 10, nullptr, &rgb), QORNC_OK);
    QORNC_PIXELS* pen = nullptr;
    ASSERT_EQ(QornC_OpenPixels(rgb, 1, &pen), QORNC_OK);
    unsigned char v = 0;
    unsigned char* address = nullptr;
    int n = 0;
    QORNC_DIBHEADER* header = nullptr;
    QORNC_IMAGE* image = rgb;
    QORNC_PIXELS* pixels = pen;
    QORNC_BAND* band = reinterpret_cast<QORNC_BAND*>(&band);
    QORNC_DIB* dib = reinterpret_cast<QORNC_DIB*>(&dib);
    EXPECT_EQ(QornC_CopyImage(nullptr, &image), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(image, nullptr) << "a handle not made is NULL";
    EXPECT_EQ(QornC_OpenPixels(nullptr, 1, &pixels), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(QornC_OpenBand(nullptr, 0, 1, 0, &band), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(band, nullptr);
    EXPECT_EQ(QornC_OpenDIB(nullptr, &dib), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(dib, nullptr);
    EXPECT_EQ(QornC_CopyImage(rgb, nullptr), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_GetPixel(nullptr, 0, 0, &v, &v, &v), QORNC_BAD_ARGUMENT);
    // The image is 24-bit and the coordinates are good, so the null green output is the one reason
    // for the refusal.
    EXPECT_EQ(QornC_GetPixel(pen, 0, 0, &v, nullptr, &v), QORNC_BAD_ARGUMENT) << "24-bit needs three outputs";
    EXPECT_EQ(QornC_GetRow(pen, 0, nullptr), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_SetPixel(nullptr, 0, 0, 0, 0, 0), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_GetBandRows(nullptr, &address, &n, &n), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_GetDIBBand(nullptr, 0, &header, &n, &n), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_Copy(nullptr, 0, 0, rgb, 0, 0, 1, 1, 12), QORNC_BAD_ARGUMENT);
    // Freeing null succeeds for the four kinds of handle, which lets cleanup code free handles
    // that were never made.
    for (auto free :
         {QornC_FreeBand(nullptr), QornC_FreeDIB(nullptr), QornC_FreePixels(nullptr), QornC_FreeImage(nullptr)})
        EXPECT_EQ(free, QORNC_OK);
    EXPECT_EQ(QornC_FreePixels(pen), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(rgb), QORNC_OK);

    // The loop goes one value past QORNC_BAD_HANDLE, so a status beyond that one must give a
    // readable text too, never null.
    for (int s = QORNC_OK; s <= QORNC_BAD_HANDLE + 1; ++s) {
        const char* text = QornC_StatusText(static_cast<QORNC_STATUS>(s));
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 5u);
    }
    EXPECT_STRNE(QornC_StatusText(QORNC_NO_MEMORY), QornC_StatusText(QORNC_BAD_ARGUMENT));
}

// Starting from -1 and null, a value the call failed to store would not match the header's
// constants. Each output may be left out: the last call passes four nulls and still succeeds.
TEST_F(CInterface, VersionIsTheHeaders) {
    int major = -1, minor = -1, patch = -1;
    const char* text = nullptr;
    ASSERT_EQ(QornC_GetVersion(&major, &minor, &patch, &text), QORNC_OK);
    EXPECT_EQ(major, QORN_VERSION_MAJOR);
    EXPECT_EQ(minor, QORN_VERSION_MINOR);
    EXPECT_EQ(patch, QORN_VERSION_PATCH);
    EXPECT_STREQ(text, QORN_VERSION_STRING);
    EXPECT_EQ(QornC_GetVersion(nullptr, nullptr, nullptr, nullptr), QORNC_OK);
}

// A window asked for by first row and row count, with the number of rows it really gets and
// whether it works directly in a page.
struct BandCase {
    int first, count;
    int rows;    // what the window holds
    int locked;  // pages locked while it is open: 1 in place, 0 buffered
};

// Grey 1000 x 100: 1000-byte rows, 31 rows a band, bands 0 to 3.
TEST_F(CInterface, BandWindowsHoldTheirRowsAndWriteThemBack) {
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_GRAY, 1000, 100, nullptr, &image), QORNC_OK);
    // In place means the window covers exactly the picture rows of one band: 31 to 61 are band 1,
    // and 93 to 99 are what the picture has of band 3. Rows 62 to 99 span two bands, after 200 has
    // been clipped to 38, and 20 to 49 span bands 0 and 1. Row 99 lies inside band 3 without
    // covering it, so it is buffered as well.
    const BandCase cases[] = {{31, 31, 31, 1}, {62, 200, 38, 0}, {93, 7, 7, 1}, {20, 30, 30, 0}, {99, 1, 1, 0}};
    int mark = 1;
    for (const BandCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.first << " + " << c.count);
        // Writing comes first: that window must find zeros and leaves the mark, which the reading
        // window opened next must then find.
        for (int write : {1, 0}) {
            QORNC_BAND* band = nullptr;
            ASSERT_EQ(QornC_OpenBand(image, c.first, c.count, write, &band), QORNC_OK);
            // The lock count tells the two kinds of window apart: one locked page for a window in
            // place, none for a buffered one, whose rows are a copy.
            EXPECT_EQ(QornTest_LockedPageBlocks(), c.locked);
            unsigned char* rows = nullptr;
            int stride = 0, count = 0;
            ASSERT_EQ(QornC_GetBandRows(band, &rows, &stride, &count), QORNC_OK);
            EXPECT_EQ(stride, 1000);
            ASSERT_EQ(count, c.rows);
            // Byte 999 is the last of a 1000-byte row, so a wrong stride or row length shows here.
            for (int i = 0; i < count; ++i) ASSERT_EQ(rows[i * stride + 999], write ? 0 : mark) << "row " << i;
            // A buffered reading window's changes are dropped; an in-place
            // one works in the page itself, which is not for writing.
            if (write || !c.locked)
                for (int i = 0; i < count; ++i) rows[i * stride + 999] = (unsigned char)(write ? mark : 0xEE);
            // Freeing is what carries a buffered writing window's rows into the image, so the
            // pixels are read back after this call.
            EXPECT_EQ(QornC_FreeBand(band), QORNC_OK);
        }
        // Rows of the window hold the writing window's mark, the others not.
        QORNC_PIXELS* reader = nullptr;
        ASSERT_EQ(QornC_OpenPixels(image, 0, &reader), QORNC_OK);
        for (int y = 0; y < 100; ++y) {
            unsigned char v = 0;
            ASSERT_EQ(QornC_GetPixel(reader, 999, y, &v, nullptr, nullptr), QORNC_OK);
            // The bound uses the rows the window got, not the count asked for: for 62 + 200 the
            // marked rows are 62 to 99.
            const bool inside = y >= c.first && y < c.first + c.rows;
            if (inside) ASSERT_EQ(v, mark) << "row " << y;
            if (!inside) ASSERT_NE(v, mark) << "row " << y;
        }
        EXPECT_EQ(QornC_FreePixels(reader), QORNC_OK);
        // Clear the marks again for the next case.
        QORNC_BAND* all = nullptr;
        // The window spans all four bands, so it is buffered, and the zeros reach the image when
        // it is freed. Without this step the next case would not find the zeros its writing window
        // expects.
        ASSERT_EQ(QornC_OpenBand(image, 0, 100, 1, &all), QORNC_OK);
        unsigned char* rows = nullptr;
        int stride = 0, count = 0;
        ASSERT_EQ(QornC_GetBandRows(all, &rows, &stride, &count), QORNC_OK);
        std::memset(rows, 0, static_cast<size_t>(stride) * count);
        EXPECT_EQ(QornC_FreeBand(all), QORNC_OK);
        // A new mark for each case keeps one left over from an earlier case from passing as the
        // current one.
        ++mark;
    }
    QORNC_BAND* band = reinterpret_cast<QORNC_BAND*>(&band);
    // The first row must lie in 0 to 99 and the count must be at least 1. A count that reaches
    // past the last row is clipped instead, as the case 62 + 200 shows.
    const std::pair<int, int> refused[] = {{-1, 1}, {100, 1}, {0, 0}, {0, -1}};
    for (auto [first, count] : refused) {
        EXPECT_EQ(QornC_OpenBand(image, first, count, 0, &band), QORNC_BAD_ARGUMENT) << first << " + " << count;
        EXPECT_EQ(band, nullptr);
    }
    EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
}

// Bilevel 8256 x 100: 1032-byte rows, 30 rows a band, so bands 0 to 3 and a
// last band of 10 rows that reaches 20 rows above the picture.
TEST_F(CInterface, DIBBandsWithTheirPoints) {
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_1, 8256, 100, nullptr, &image), QORNC_OK);
    QORNC_BAND* all = nullptr;  // every band gets a page, which the copy shares
    ASSERT_EQ(QornC_OpenBand(image, 0, 100, 1, &all), QORNC_OK);
    ASSERT_EQ(QornC_FreeBand(all), QORNC_OK);
    QORNC_IMAGE* copy = nullptr;
    ASSERT_EQ(QornC_CopyImage(image, &copy), QORNC_OK);
    QORNC_DIB* dib = nullptr;
    ASSERT_EQ(QornC_OpenDIB(copy, &dib), QORNC_OK);
    const int points[] = {70, 40, 10, -20};
    for (int b = 0; b < 4; ++b) {
        QORNC_DIBHEADER* header = nullptr;
        int x = -1, y = -1;
        ASSERT_EQ(QornC_GetDIBBand(dib, b, &header, &x, &y), QORNC_OK);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, points[b]) << "band " << b;
        EXPECT_EQ(header->size, 40u);
        EXPECT_EQ(header->width, 8256);
        EXPECT_EQ(header->height, 30);
        EXPECT_EQ(header->bitCount, 1);
        // The two colours follow the 40-byte header at four bytes each, so bytes 4 to 6 are the
        // components of colour 1, and white makes them add up to 765.
        const unsigned char* colors = reinterpret_cast<unsigned char*>(header) + 40;
        EXPECT_EQ(colors[4] + colors[5] + colors[6], 3 * 255) << "colour 1 is white";
        // The count stays at 1 through the whole loop: asking for the next band unlocks the one
        // before. A header pointer is therefore good until the next GetDIBBand call or the free.
        EXPECT_EQ(QornTest_LockedPageBlocks(), 1);
        // Offset 48 is the 40-byte header plus two colours of 4 bytes. The byte written covers
        // pixels 0 to 7 of image row 30 x b.
        reinterpret_cast<unsigned char*>(header)[48] = 0xFF;  // the band's first row
    }
    QORNC_DIBHEADER* header = nullptr;
    int x = 0, y = 0;
    // Bands run from 0 to 3; 4 and -1 are the nearest numbers outside. The refusals leave the view
    // usable, and freeing it must release the last lock.
    EXPECT_EQ(QornC_GetDIBBand(dib, 4, &header, &x, &y), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_GetDIBBand(dib, -1, &header, &x, &y), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_FreeDIB(dib), QORNC_OK);
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);

    // The drawing reached the copy's own pages only.
    QORNC_PIXELS* inCopy = nullptr;
    QORNC_PIXELS* inImage = nullptr;
    ASSERT_EQ(QornC_OpenPixels(copy, 0, &inCopy), QORNC_OK);
    ASSERT_EQ(QornC_OpenPixels(image, 0, &inImage), QORNC_OK);
    // These are the first rows of the four bands, where the loop above wrote 0xFF. Pixel 7 is the
    // lowest bit of that byte: 1 in the copy and still 0 in the original, so each shared page was
    // duplicated before it was handed out for drawing.
    for (int row : {0, 30, 60, 90}) {
        unsigned char a = 9, b = 9;
        EXPECT_EQ(QornC_GetPixel(inCopy, 7, row, &a, nullptr, nullptr), QORNC_OK);
        EXPECT_EQ(QornC_GetPixel(inImage, 7, row, &b, nullptr, nullptr), QORNC_OK);
        EXPECT_EQ(a, 1) << "row " << row;
        EXPECT_EQ(b, 0) << "row " << row;
    }
    EXPECT_EQ(QornC_FreePixels(inCopy), QORNC_OK);
    EXPECT_EQ(QornC_FreePixels(inImage), QORNC_OK);

    QORNC_IMAGE* grey = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_GRAY, 10, 10, nullptr, &grey), QORNC_OK);
    // Preset to a value that is not null, so the check below proves that the refusal for a grey
    // image cleared the handle.
    dib = reinterpret_cast<QORNC_DIB*>(&dib);
    EXPECT_EQ(QornC_OpenDIB(grey, &dib), QORNC_WRONG_TYPE);
    EXPECT_EQ(dib, nullptr);
    for (QORNC_IMAGE* each : {image, copy, grey}) EXPECT_EQ(QornC_FreeImage(each), QORNC_OK);
}

// One marked pixel, 77 at (2, 3) of the source, is enough to see where a copy lands. Refusals and
// copies clipped to nothing come first, while the destination still has no page, so that the
// memory report can show they made none.
TEST_F(CInterface, CopyStatuses) {
    QORNC_IMAGE* a = nullptr;
    QORNC_IMAGE* b = nullptr;
    QORNC_IMAGE* grey = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_8, 20, 20, kPalette.data(), &a), QORNC_OK);
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_8, 20, 20, kPalette.data(), &b), QORNC_OK);
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_GRAY, 20, 20, nullptr, &grey), QORNC_OK);
    QORNC_PIXELS* pen = nullptr;
    ASSERT_EQ(QornC_OpenPixels(a, 1, &pen), QORNC_OK);
    ASSERT_EQ(QornC_SetPixel(pen, 2, 3, 77, 0, 0), QORNC_OK);
    ASSERT_EQ(QornC_FreePixels(pen), QORNC_OK);

    // Both images store 8 bits per pixel, but the type decides, not the pixel size.
    EXPECT_EQ(QornC_Copy(b, 0, 0, grey, 0, 0, 5, 5, 12), QORNC_WRONG_TYPE) << "8-bit and grey differ";
    EXPECT_EQ(QornC_Copy(b, 0, 0, a, 0, 0, 0, 5, 12), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_Copy(b, 0, 0, a, 0, 0, 5, -1, 12), QORNC_BAD_ARGUMENT);
    // A display raster operation (SRCCOPY) is no four-bit table: refused, not cleared.
    for (int rop : {0x00CC0020, 16, -1}) EXPECT_EQ(QornC_Copy(b, 0, 0, a, 0, 0, 5, 5, rop), QORNC_BAD_ARGUMENT) << rop;
    // The destination is 20 wide, so x = 20 is just past its right edge. A rectangle clipped away
    // completely is a success, unlike one whose own width is 0 or whose height is negative.
    EXPECT_EQ(QornC_Copy(b, 20, 0, a, 0, 0, 5, 5, 12), QORNC_OK) << "nothing left after clipping";
    QORNC_MEMINFO mem;
    ASSERT_EQ(QornC_GetMemInfo(b, &mem), QORNC_OK);
    EXPECT_EQ(mem.bandsWithPage, 0u) << "refused and clipped copies touch nothing";
    // A source point of (-5, -5): only its part inside the source is copied.
    EXPECT_EQ(QornC_Copy(b, 0, 0, a, -5, -5, 10, 10, 12), QORNC_OK);
    ASSERT_EQ(QornC_OpenPixels(b, 0, &pen), QORNC_OK);
    unsigned char v = 0;
    EXPECT_EQ(QornC_GetPixel(pen, 7, 8, &v, nullptr, nullptr), QORNC_OK);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(QornC_FreePixels(pen), QORNC_OK);
    for (QORNC_IMAGE* each : {a, b, grey}) EXPECT_EQ(QornC_FreeImage(each), QORNC_OK);
}

// Grey 50 x 40 from top-down rows, read back bottom-up, a rectangle put in,
// then the image as a DIB and a new image made of that DIB.
TEST_F(CInterface, RowsAndDIBsInAndOut) {
    std::vector<unsigned char> top(50 * 40);
    for (size_t i = 0; i < top.size(); ++i) top[i] = static_cast<unsigned char>(i * 7);
    const QORNC_ROWS topDown = {top.data(), 50, 0};
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImageFromRows(QORNC_TYPE_GRAY, 50, 40, &topDown, nullptr, &image), QORNC_OK);
    std::vector<unsigned char> bottom(64 * 40, 0xEE);  // a wider stride: its padding stays
    // The third member set to 1 asks for the bottom row first. Buffer row k starts at byte 64 x k
    // and must equal input row 39 - k.
    const QORNC_ROWS bottomUp = {bottom.data(), 64, 1};
    ASSERT_EQ(QornC_GetRows(image, 0, 0, 50, 40, &bottomUp), QORNC_OK);
    for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(std::memcmp(&bottom[k * 64], &top[(39 - k) * 50], 50), 0) << "buffer row " << k;
        ASSERT_EQ(bottom[k * 64 + 50], 0xEE);
    }
    const unsigned char patch[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2, bottom row first
    const QORNC_ROWS patchRows = {const_cast<unsigned char*>(patch), 3, 1};
    // The rectangle covers columns 47 to 49 and rows 38 and 39, which is the top right corner.
    // With the bottom row first, 1, 2, 3 go to row 38 and 4, 5, 6 to row 39, so the picture's last
    // pixel in its top row becomes 6.
    ASSERT_EQ(QornC_PutRows(image, 47, 38, 3, 2, &patchRows), QORNC_OK);

    size_t bytes = 0;
    ASSERT_EQ(QornC_GetDIBSize(image, &bytes), QORNC_OK);
    // A 40-byte header, 256 colours of 4 bytes, and 40 rows of 50 bytes padded to 52: 3144 bytes.
    ASSERT_EQ(bytes, 40u + 256 * 4 + 40 * 52);
    std::vector<unsigned int> dib(bytes / 4 + 1);  // aligned as the header needs
    ASSERT_EQ(QornC_GetDIB(image, dib.data(), bytes), QORNC_OK);
    const auto* header = reinterpret_cast<const QORNC_DIBHEADER*>(dib.data());
    EXPECT_EQ(header->height, 40);
    EXPECT_EQ(header->bitCount, 8);
    const auto* bits = reinterpret_cast<const unsigned char*>(dib.data()) + 40 + 256 * 4;
    // Row 39 of the bitmap is the top of the picture, and column 49 in it is the last value of the
    // rectangle put in above.
    EXPECT_EQ(bits[39 * 52 + 49], 6) << "the top row, last pixel";
    EXPECT_EQ(bits[0], top[39 * 50]) << "the bottom row comes first";

    QORNC_IMAGE* again = nullptr;
    ASSERT_EQ(QornC_MakeImageFromDIB(dib.data(), bytes, &again), QORNC_OK);
    QORNC_INFO info;
    ASSERT_EQ(QornC_GetInfo(again, &info), QORNC_OK);
    // The DIB itself only says 8 bits with a palette. The type is decided from the colours, so the
    // image does not come back as QORNC_TYPE_8.
    EXPECT_EQ(info.type, QORNC_TYPE_GRAY) << "a grey ramp makes a grey image";
    std::vector<unsigned char> first(50 * 40), second(50 * 40);
    const QORNC_ROWS a = {first.data(), 50, 1}, b = {second.data(), 50, 1};
    ASSERT_EQ(QornC_GetRows(image, 0, 0, 50, 40, &a), QORNC_OK);
    ASSERT_EQ(QornC_GetRows(again, 0, 0, 50, 40, &b), QORNC_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(QornC_FreeImage(again), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
}

// What the row and DIB calls refuse: BAD_ARGUMENT, and nothing is made or
// touched (the image keeps no page).
TEST_F(CInterface, RowsAndDIBsRefused) {
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_1, 100, 50, nullptr, &image), QORNC_OK);
    std::vector<unsigned int> words(8192);
    auto* buffer = reinterpret_cast<unsigned char*>(words.data());
    // 100 bilevel pixels take 12.5 bytes, so 13 is the smallest stride that holds a row and 12 is
    // one too few.
    const QORNC_ROWS fine = {buffer, 13, 1}, narrow = {buffer, 12, 1}, none = {nullptr, 13, 1};
    struct Rect {
        int x, y, cx, cy;
        const QORNC_ROWS* rows;
    };
    // A rectangle must lie wholly inside the 100 x 50 image: moved by 1 in x or y, the full size
    // no longer fits and is refused, not clipped as QornC_Copy does it.
    const Rect refused[] = {{0, 0, 100, 50, &narrow}, {0, 0, 100, 50, &none}, {0, 0, 100, 50, nullptr},
                            {1, 0, 100, 50, &fine},   {0, 1, 100, 50, &fine}, {-1, 0, 10, 10, &fine},
                            {0, 0, 0, 10, &fine},     {0, 0, 10, -1, &fine}};
    for (const Rect& r : refused) {
        SCOPED_TRACE(testing::Message() << r.x << ", " << r.y << ", " << r.cx << " x " << r.cy);
        EXPECT_EQ(QornC_PutRows(image, r.x, r.y, r.cx, r.cy, r.rows), QORNC_BAD_ARGUMENT);
        EXPECT_EQ(QornC_GetRows(image, r.x, r.y, r.cx, r.cy, r.rows), QORNC_BAD_ARGUMENT);
    }
    EXPECT_EQ(QornC_PutRows(nullptr, 0, 0, 1, 1, &fine), QORNC_BAD_ARGUMENT);

    QORNC_IMAGE* made = reinterpret_cast<QORNC_IMAGE*>(&made);
    // Refused in turn: a type that does not exist, an 8-bit image without a palette, a width of 0,
    // a row wider than a page holds, and a stride too short for 100 pixels.
    EXPECT_EQ(QornC_MakeImageFromRows(3, 10, 10, &fine, nullptr, &made), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(QornC_MakeImageFromRows(QORNC_TYPE_8, 10, 10, &fine, nullptr, &made), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_MakeImageFromRows(QORNC_TYPE_1, 0, 10, &fine, nullptr, &made), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_MakeImageFromRows(QORNC_TYPE_1, 253505, 1, &fine, nullptr, &made), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_MakeImageFromRows(QORNC_TYPE_1, 100, 50, &narrow, nullptr, &made), QORNC_BAD_ARGUMENT);

    size_t bytes = 0;
    ASSERT_EQ(QornC_GetDIBSize(image, &bytes), QORNC_OK);
    // Rows of 13 bytes are padded to 16, so the DIB takes 40 + 8 + 800 = 848 bytes. One byte less
    // is refused when writing the DIB and when reading it.
    ASSERT_EQ(bytes, 40u + 8 + 50 * 16);
    EXPECT_EQ(QornC_GetDIB(image, words.data(), bytes - 1), QORNC_BAD_ARGUMENT);
    // The buffer has 32768 bytes, so there is room at offset 2; the address is refused because it
    // is not a multiple of 4.
    EXPECT_EQ(QornC_GetDIB(image, buffer + 2, bytes), QORNC_BAD_ARGUMENT) << "a header off its alignment";
    EXPECT_EQ(QornC_GetDIB(image, nullptr, bytes), QORNC_BAD_ARGUMENT);
    QORNC_MEMINFO mem;
    ASSERT_EQ(QornC_GetMemInfo(image, &mem), QORNC_OK);
    EXPECT_EQ(mem.bandsWithPage, 0u);

    // This good DIB is the starting point for the refusals below. Each one changes a single
    // property, which is put back before the next, so that no earlier fault explains a later
    // status.
    ASSERT_EQ(QornC_GetDIB(image, words.data(), bytes), QORNC_OK);
    EXPECT_EQ(QornC_MakeImageFromDIB(words.data(), bytes, &made), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(made), QORNC_OK);
    EXPECT_EQ(QornC_MakeImageFromDIB(words.data(), bytes - 1, &made), QORNC_BAD_ARGUMENT) << "rows cut short";
    // The two ranges overlap, which memmove allows and memcpy does not. The move back afterwards
    // restores the good DIB.
    std::memmove(buffer + 2, buffer, bytes);
    EXPECT_EQ(QornC_MakeImageFromDIB(buffer + 2, bytes, &made), QORNC_BAD_ARGUMENT) << "a header off its alignment";
    std::memmove(buffer, buffer + 2, bytes);
    auto* header = reinterpret_cast<QORNC_DIBHEADER*>(words.data());
    header->bitCount = 16;
    EXPECT_EQ(QornC_MakeImageFromDIB(words.data(), bytes, &made), QORNC_BAD_ARGUMENT);
    header->bitCount = 1;
    header->width = 253505;  // rows of 31692 bytes, over what a page holds
    header->height = 1;
    // The old size of the rows no longer fits the new width. Zero is allowed for uncompressed
    // rows, so the field cannot be what causes the refusal.
    header->sizeImage = 0;
    // 253505 pixels need 31689 bytes, padded to 31692. The size passed, 31740 bytes, covers the
    // whole row and lies within the buffer, so the width is refused and not a lack of data.
    EXPECT_EQ(QornC_MakeImageFromDIB(words.data(), 40 + 8 + 31692, &made), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_MakeImageFromDIB(nullptr, bytes, &made), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
}

// Each view keeps its image alive after the image handle is freed, and the
// last view freed takes the image with it (the fixture sees nothing leak).
TEST_F(CInterface, ViewsOutliveTheImageHandle) {
    // Taken before the image exists, so that coming back to this number at the end proves that the
    // image and its three views are all gone.
    const long before = QornTest_LiveHeapBlocks();
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_1, 2479, 3508, nullptr, &image), QORNC_OK);
    QORNC_PIXELS* pen = nullptr;
    QORNC_BAND* band = nullptr;
    QORNC_DIB* dib = nullptr;
    ASSERT_EQ(QornC_OpenPixels(image, 1, &pen), QORNC_OK);
    // Rows 150 to 249 reach from band 1 (101 to 201) into band 2 (202 to 302), so the window is
    // buffered and needs the image when it is freed to write its rows back.
    ASSERT_EQ(QornC_OpenBand(image, 150, 100, 1, &band), QORNC_OK);
    ASSERT_EQ(QornC_OpenDIB(image, &dib), QORNC_OK);
    ASSERT_EQ(QornC_FreeImage(image), QORNC_OK);

    unsigned char* rows = nullptr;
    int stride = 0, count = 0;
    ASSERT_EQ(QornC_GetBandRows(band, &rows, &stride, &count), QORNC_OK);
    std::memset(rows, 0xFF, static_cast<size_t>(stride) * count);
    ASSERT_EQ(QornC_FreeBand(band), QORNC_OK);  // written back into the image that lives on
    QORNC_DIBHEADER* header = nullptr;
    int x = 0, y = 0;
    // Band 2 starts at row 202, which lies inside the window, so its first byte must be the 0xFF
    // that was written back after the image handle had been freed.
    ASSERT_EQ(QornC_GetDIBBand(dib, 2, &header, &x, &y), QORNC_OK);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(header)[48], 0xFF) << "row 202 came back from the window";
    ASSERT_EQ(QornC_FreeDIB(dib), QORNC_OK);
    unsigned char v = 0;
    // Row 249 is the last row of the window. The accessor was opened before the window was written
    // back and still sees the new pixels.
    EXPECT_EQ(QornC_GetPixel(pen, 5, 249, &v, nullptr, nullptr), QORNC_OK);
    EXPECT_EQ(v, 1);
    EXPECT_GT(QornTest_LiveHeapBlocks(), before) << "the accessor still holds the image";
    ASSERT_EQ(QornC_FreePixels(pen), QORNC_OK);
    EXPECT_EQ(QornTest_LiveHeapBlocks(), before);
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
}

// The write-back of a buffered window over rows 3 to 8 of a copy (bands 0
// and 1 of a 24-bit image 2000 wide, 5 rows a band) duplicates both bands;
// the second duplicate cannot be made.
TEST_F(CInterface, FreeBandReportsAFailedWriteBack) {
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_RGB, 2000, 20, nullptr, &image), QORNC_OK);
    QORNC_BAND* fill = nullptr;
    ASSERT_EQ(QornC_OpenBand(image, 0, 20, 1, &fill), QORNC_OK);
    unsigned char* rows = nullptr;
    int stride = 0, count = 0;
    ASSERT_EQ(QornC_GetBandRows(fill, &rows, &stride, &count), QORNC_OK);
    std::memset(rows, 0x11, static_cast<size_t>(stride) * count);
    ASSERT_EQ(QornC_FreeBand(fill), QORNC_OK);
    QORNC_IMAGE* copy = nullptr;
    ASSERT_EQ(QornC_CopyImage(image, &copy), QORNC_OK);

    // Counted before the window is opened, so the same number after the failed free means the
    // window itself is gone: a failure does not leave it open for a second try.
    const long heap = QornTest_LiveHeapBlocks();
    QORNC_BAND* band = nullptr;
    ASSERT_EQ(QornC_OpenBand(copy, 3, 6, 1, &band), QORNC_OK);
    ASSERT_EQ(QornC_GetBandRows(band, &rows, &stride, &count), QORNC_OK);
    ASSERT_EQ(count, 6);
    std::memset(rows, 0x22, static_cast<size_t>(stride) * count);
    {
        // The window is already open when the fault is set, so the page allocations it meets are
        // those of the write-back: the first duplicates band 0 and succeeds, the second, for band
        // 1, fails.
        FaultScope fault(QORN_FAULT_PAGE_ALLOC, 2);
        EXPECT_EQ(QornC_FreeBand(band), QORNC_NO_MEMORY);
    }
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    EXPECT_EQ(QornTest_LiveHeapBlocks(), heap) << "the window's record and buffer are freed";

    QORNC_PIXELS* inCopy = nullptr;
    QORNC_PIXELS* inImage = nullptr;
    ASSERT_EQ(QornC_OpenPixels(copy, 0, &inCopy), QORNC_OK);
    ASSERT_EQ(QornC_OpenPixels(image, 0, &inImage), QORNC_OK);
    for (int y = 0; y < 10; ++y) {
        unsigned char* row = nullptr;
        ASSERT_EQ(QornC_GetRow(inCopy, y, &row), QORNC_OK);
        // A failed write-back is not undone. Rows 3 and 4 had reached the copy before the failure
        // and stay there, while rows 5 to 8 keep their old bytes.
        EXPECT_EQ(row[100], y == 3 || y == 4 ? 0x22 : 0x11) << "copy row " << y;
        ASSERT_EQ(QornC_GetRow(inImage, y, &row), QORNC_OK);
        EXPECT_EQ(row[100], 0x11) << "image row " << y;
    }
    EXPECT_EQ(QornC_FreePixels(inCopy), QORNC_OK);
    EXPECT_EQ(QornC_FreePixels(inImage), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(copy), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);
}

// A program against the C interface, its statuses kept by call. Handles that
// a failed call did not make are skipped by the calls that would use them.
class Program {
public:
    // Sets, because a call made several times in one run, such as SetPixel, may give both success
    // and failure.
    std::map<std::string, std::set<QORNC_STATUS>> seen;
    long calls = 0;  // failure points passed before the images are freed

    // Each step runs when the handle it needs was made, so one failure does not stop the rest of
    // the program from being tried. If the first image cannot be made the run ends at once with
    // calls still 0 and the fault still armed; the caller disarms it.
    void Run() {
        QORNC_IMAGE* image = nullptr;
        Note("MakeImage", QornC_MakeImage(QORNC_TYPE_RGB, 2000, 20, nullptr, &image));
        if (!image) return;
        QORNC_PIXELS* pen = nullptr;
        Note("OpenPixels", QornC_OpenPixels(image, 1, &pen));
        if (pen) {
            // With 5 rows a band, rows 0, 7 and 12 lie in bands 0, 1 and 2, so each write needs a
            // page that the new image does not have yet.
            for (int y : {0, 7, 12}) Note("SetPixel", QornC_SetPixel(pen, 5, y, 1, 2, 3));
            QornC_FreePixels(pen);
        }
        QORNC_IMAGE* copy = nullptr;
        Note("CopyImage", QornC_CopyImage(image, &copy));
        if (copy) {
            QORNC_BAND* band = nullptr;
            // Rows 3 to 8 cross from band 0 into band 1, so the window is buffered, and freeing it
            // writes to two pages shared with the original.
            Note("OpenBand", QornC_OpenBand(copy, 3, 6, 1, &band));
            if (band) {
                unsigned char* rows = nullptr;
                int stride = 0, count = 0;
                Note("GetBandRows", QornC_GetBandRows(band, &rows, &stride, &count));
                std::memset(rows, 0x5A, static_cast<size_t>(stride) * count);
                Note("FreeBand", QornC_FreeBand(band));
            }
            // Rows 10 to 14 are exactly band 2 of the original, rows 0 to 4 exactly band 0 of the
            // copy.
            Note("Copy", QornC_Copy(copy, 0, 0, image, 0, 10, 2000, 5, 12));
            QORNC_MEMINFO mem;
            Note("GetMemInfo", QornC_GetMemInfo(copy, &mem));
            QORNC_PIXELS* reader = nullptr;
            Note("OpenPixels", QornC_OpenPixels(copy, 0, &reader));
            if (reader) {
                unsigned char rgb[3];
                unsigned char* row = nullptr;
                Note("GetPixel", QornC_GetPixel(reader, 5, 7, &rgb[0], &rgb[1], &rgb[2]));
                // Row 17 is in band 3, which none of the writes above touched, so this asks for
                // the address of a row in a band that was still blank.
                Note("GetRow", QornC_GetRow(reader, 17, &row));
                QornC_FreePixels(reader);
            }
        }
        std::vector<unsigned char> flat(6000 * 20, 0x3C);
        const QORNC_ROWS rows = {flat.data(), 6000, 1};
        QORNC_IMAGE* fromRows = nullptr;
        Note("MakeImageFromRows", QornC_MakeImageFromRows(QORNC_TYPE_RGB, 2000, 20, &rows, nullptr, &fromRows));
        if (fromRows) {
            // Rows 4 to 6 cross from band 0 into band 1, and the read below covers rows 8 to 17 in
            // bands 1 to 3, so both calls work through more than one page.
            Note("PutRows", QornC_PutRows(fromRows, 0, 4, 2000, 3, &rows));
            Note("GetRows", QornC_GetRows(fromRows, 0, 8, 2000, 10, &rows));
        }
        QORNC_IMAGE* bilevel = nullptr;
        QORNC_IMAGE* fromDib = nullptr;
        Note("MakeImage", QornC_MakeImage(QORNC_TYPE_1, 8256, 100, nullptr, &bilevel));
        if (bilevel) {
            QORNC_DIB* dib = nullptr;
            Note("OpenDIB", QornC_OpenDIB(bilevel, &dib));
            if (dib) {
                QORNC_DIBHEADER* header = nullptr;
                int x = 0, y = 0;
                // The first and the last of the four bands; moving to the second one also releases
                // the lock on the first.
                for (int b : {0, 3}) Note("GetDIBBand", QornC_GetDIBBand(dib, b, &header, &x, &y));
                QornC_FreeDIB(dib);
            }
            // The header, two colours and 100 rows of 1032 bytes make 103248 bytes, exactly 25812
            // words. Words and not bytes, because the header must be aligned.
            std::vector<unsigned int> dib32((40 + 8 + 100 * 1032) / 4);
            Note("GetDIB", QornC_GetDIB(bilevel, dib32.data(), dib32.size() * 4));
            Note("MakeImageFromDIB", QornC_MakeImageFromDIB(dib32.data(), dib32.size() * 4, &fromDib));
        }
        // The images go unarmed.
        calls = QornTest_FaultCalls();
        QornTest_DisarmFault();
        for (QORNC_IMAGE* each : {image, copy, fromRows, bilevel, fromDib}) QornC_FreeImage(each);
    }

private:
    void Note(const char* call, QORNC_STATUS status) { seen[call].insert(status); }
};

// Reading a blank image makes none of its pages.
TEST_F(CInterface, ReadingABlankImageMakesNoPage) {
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_GRAY, 2000, 500, nullptr, &image), QORNC_OK);  // 32 bands
    size_t bytes = 0;
    ASSERT_EQ(QornC_GetDIBSize(image, &bytes), QORNC_OK);
    std::vector<unsigned int> dib(bytes / 4, 0xFFFFFFFFu);
    ASSERT_EQ(QornC_GetDIB(image, dib.data(), bytes), QORNC_OK);
    std::vector<unsigned char> row(2000, 0xFF);
    QORNC_ROWS one{row.data(), 2000, 1};
    ASSERT_EQ(QornC_GetRows(image, 0, 499, 2000, 1, &one), QORNC_OK);
    // Checked after the whole image has been read as a DIB and one row on its own: both calls gave
    // zeros for bands that have no page.
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
    EXPECT_EQ(std::count(row.begin(), row.end(), 0), 2000);
    EXPECT_EQ(dib.back(), 0u);
    QornC_FreeImage(image);
}

TEST_F(CInterface, EveryFailurePointGivesNoMemoryAndLeavesNothingBehind) {
    Program clean;
    // Armed with 0 the fault never strikes but still counts, which gives the number of failure
    // points to go through.
    QornTest_ArmFault(QORN_FAULT_ALL, 0, 0);
    clean.Run();
    const long points = clean.calls;
    // If the count were 0 the loop below would do nothing and the test would pass without testing
    // anything.
    ASSERT_GT(points, 20);
    for (const auto& [call, statuses] : clean.seen)
        EXPECT_EQ(statuses, std::set<QORNC_STATUS>{QORNC_OK}) << call << " without a failure";

    std::map<std::string, std::set<QORNC_STATUS>> seen;
    // Points are numbered from 1, and each run is a new program with a failure at point k.
    for (long k = 1; k <= points; ++k) {
        SCOPED_TRACE(testing::Message() << "failure point " << k << " of " << points);
        Program program;
        QornTest_ArmFault(QORN_FAULT_ALL, k, 0);
        program.Run();
        // Run disarms the fault itself unless it ended early because its first image could not be
        // made.
        QornTest_DisarmFault();
        ASSERT_EQ(QornTest_LockedPageBlocks(), 0);
        ASSERT_EQ(QornTest_LivePageBlocks(), 0);
        // The maps of this test are alive at this point, so a count of 0 shows that it covers the
        // library's blocks and not the test's own.
        ASSERT_EQ(QornTest_LiveHeapBlocks(), 0);
        // Merged over all runs: the check after the loop asks whether a call ever ran out of
        // memory, not in which run.
        for (const auto& [call, statuses] : program.seen) seen[call].insert(statuses.begin(), statuses.end());
    }
    for (const auto& [call, statuses] : seen) {
        SCOPED_TRACE(call);
        for (QORNC_STATUS s : statuses) EXPECT_TRUE(s == QORNC_OK || s == QORNC_NO_MEMORY) << "status " << s;
        // Every call that makes or locks pages can run out of memory; the
        // memory report reads share counts without a lock.
        if (call != "GetBandRows" && call != "GetMemInfo") EXPECT_EQ(statuses.count(QORNC_NO_MEMORY), 1u);
    }
}

// Every call checks the kind of each handle: a handle of another kind and
// one already freed are BAD_HANDLE, and nothing is done with them.
TEST_F(CInterface, HandlesOfAnotherKindOrFreedAreRefused) {
    QORNC_IMAGE* image = nullptr;
    ASSERT_EQ(QornC_MakeImage(QORNC_TYPE_1, 64, 300, nullptr, &image), QORNC_OK);
    QORNC_PIXELS* pixels = nullptr;
    QORNC_BAND* band = nullptr;
    QORNC_DIB* dib = nullptr;
    ASSERT_EQ(QornC_OpenPixels(image, 1, &pixels), QORNC_OK);
    ASSERT_EQ(QornC_OpenBand(image, 0, 10, 0, &band), QORNC_OK);
    ASSERT_EQ(QornC_OpenDIB(image, &dib), QORNC_OK);
    auto asImage = [](auto* handle) { return reinterpret_cast<QORNC_IMAGE*>(handle); };
    QORNC_INFO info;
    unsigned char v = 0;
    unsigned char* address = nullptr;
    int n = 0;
    QORNC_DIBHEADER* header = nullptr;
    QORNC_IMAGE* made = nullptr;
    for (QORNC_IMAGE* wrong : {asImage(pixels), asImage(band), asImage(dib)}) {
        EXPECT_EQ(QornC_GetInfo(wrong, &info), QORNC_BAD_HANDLE);
        EXPECT_EQ(QornC_CopyImage(wrong, &made), QORNC_BAD_HANDLE);
        EXPECT_EQ(made, nullptr);
        // The wrong handle is tried as the source and then as the destination, since Copy takes
        // two images and must check both.
        EXPECT_EQ(QornC_Copy(image, 0, 0, wrong, 0, 0, 5, 5, 12), QORNC_BAD_HANDLE);
        EXPECT_EQ(QornC_Copy(wrong, 0, 0, image, 0, 0, 5, 5, 12), QORNC_BAD_HANDLE);
        // Starts as a real handle, so null afterwards was stored by the refused call. It is a
        // second variable because pixels is still needed below.
        QORNC_PIXELS* notMade = pixels;
        EXPECT_EQ(QornC_OpenPixels(wrong, 0, &notMade), QORNC_BAD_HANDLE);
        EXPECT_EQ(notMade, nullptr) << "a handle not made is NULL";
        EXPECT_EQ(QornC_FreeImage(wrong), QORNC_BAD_HANDLE);
    }
    EXPECT_EQ(QornC_GetPixel(reinterpret_cast<QORNC_PIXELS*>(image), 0, 0, &v, &v, &v), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_SetPixel(reinterpret_cast<QORNC_PIXELS*>(band), 0, 0, 1, 0, 0), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_GetBandRows(reinterpret_cast<QORNC_BAND*>(dib), &address, &n, &n), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_GetDIBBand(reinterpret_cast<QORNC_DIB*>(band), 0, &header, &n, &n), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_FreeBand(reinterpret_cast<QORNC_BAND*>(image)), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_FreeDIB(reinterpret_cast<QORNC_DIB*>(pixels)), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_FreePixels(reinterpret_cast<QORNC_PIXELS*>(dib)), QORNC_BAD_HANDLE);
    // Every handle still works after the refusals.
    EXPECT_EQ(QornC_SetPixel(pixels, 3, 4, 1, 0, 0), QORNC_OK);
    EXPECT_EQ(QornC_GetDIBBand(dib, 0, &header, &n, &n), QORNC_OK);
    EXPECT_EQ(QornC_FreePixels(pixels), QORNC_OK);
    EXPECT_EQ(QornC_FreeBand(band), QORNC_OK);
    EXPECT_EQ(QornC_FreeDIB(dib), QORNC_OK);
    EXPECT_EQ(QornC_FreeImage(image), QORNC_OK);

#if !defined(__SANITIZE_ADDRESS__)
    // A freed handle's memory is read, which the address sanitizer rightly
    // reports; elsewhere its cleared tag tells it. Nothing is allocated
    // between the free and the use, so the memory is not a new handle's.
    EXPECT_EQ(QornC_GetInfo(image, &info), QORNC_BAD_HANDLE) << "used after its free";
    // The second free must be refused as well: the cleared tag, not the address, tells that the
    // handle is dead.
    EXPECT_EQ(QornC_FreeImage(image), QORNC_BAD_HANDLE) << "freed twice";
    EXPECT_EQ(QornC_FreePixels(pixels), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_FreeBand(band), QORNC_BAD_HANDLE);
    EXPECT_EQ(QornC_FreeDIB(dib), QORNC_BAD_HANDLE);
#endif
}

// The converters of the C interface are the library's, behind the checks:
// the same bytes as the WA_Conv_* functions on a row, and refusals that
// write nothing.
TEST_F(CInterface, ConvertersCheckTheirArguments) {
    using Plain = QORNC_STATUS(QORNC_CALL*)(const unsigned char*, int, int, unsigned char*);
    using Paletted = QORNC_STATUS(QORNC_CALL*)(const unsigned char*, int, int, unsigned char*, const QORNC_COLOR*);
    using PlainLib = void (*)(const unsigned char*, int, int, unsigned char*);
    using PalettedLib = void (*)(const unsigned char*, int, int, unsigned char*, const PALETTEENTRY*);
    // One converter with its library counterpart. Either the plain pair or the paletted pair is
    // set and the other is null. In readsStart is whether the start pixel is used: the packed
    // 1-bit and 4-bit sources need it to find a pixel inside a byte, the other sources do not look
    // at it.
    struct Case {
        const char* name;
        Plain plain;
        PlainLib plainLib;
        Paletted paletted;
        PalettedLib palettedLib;
        bool readsStart;
    };
    const Case cases[] = {
        {"1_To_8", QornC_Conv_1_To_8, WA_Conv_1_To_8, nullptr, nullptr, true},
        {"4_To_8", QornC_Conv_4_To_8, WA_Conv_4_To_8, nullptr, nullptr, true},
        {"1_To_Gray", QornC_Conv_1_To_Gray, WA_Conv_1_To_Gray, nullptr, nullptr, true},
        {"4_To_Gray", nullptr, nullptr, QornC_Conv_4_To_Gray, WA_Conv_4_To_Gray, true},
        {"8_To_Gray", nullptr, nullptr, QornC_Conv_8_To_Gray, WA_Conv_8_To_Gray, false},
        {"RGB_To_Gray", QornC_Conv_RGB_To_Gray, WA_Conv_RGB_To_Gray, nullptr, nullptr, false},
        {"1_To_RGB", QornC_Conv_1_To_RGB, WA_Conv_1_To_RGB, nullptr, nullptr, true},
        {"4_To_RGB", nullptr, nullptr, QornC_Conv_4_To_RGB, WA_Conv_4_To_RGB, true},
        {"8_To_RGB", nullptr, nullptr, QornC_Conv_8_To_RGB, WA_Conv_8_To_RGB, false},
        {"Gray_To_RGB", QornC_Conv_Gray_To_RGB, WA_Conv_Gray_To_RGB, nullptr, nullptr, false},
    };
    // 300 bytes cover the longest source, 90 pixels of 24 bits, which take 270. Varied values make
    // a wrong offset show.
    std::vector<unsigned char> src(300);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<QORNC_COLOR> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = QORNC_COLOR{(unsigned char)(i * 3), (unsigned char)(i * 7 + 1), (unsigned char)(255 - i), 0};
    // The two colour structures must have the same layout for this cast, so that both sides read
    // the same palette.
    const auto* entries = reinterpret_cast<const PALETTEENTRY*>(palette.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls whichever converter the case has. The palette is dropped for the plain ones, so
        // the checks below can pass it without asking which kind it is.
        auto call = [&](const unsigned char* from, int start, int count, unsigned char* to, const QORNC_COLOR* p) {
            return c.plain ? c.plain(from, start, count, to) : c.paletted(from, start, count, to, p);
        };
        std::vector<unsigned char> got(3 * 90, 0xEE), want(3 * 90, 0xEE);
        // Start 5 is in the middle of a byte for the packed sources: bit 5 of the row in 1-bit,
        // the low half of byte 2 in 4-bit.
        ASSERT_EQ(call(src.data(), 5, 90, got.data(), palette.data()), QORNC_OK);
        if (c.plain)
            c.plainLib(src.data(), 5, 90, want.data());
        else
            c.palettedLib(src.data(), 5, 90, want.data(), entries);
        // Both buffers have room for three bytes a pixel and start as 0xEE. Converters that give
        // one byte a pixel leave the last 180 bytes alone, so the comparison also catches a write
        // past the 90 pixels.
        EXPECT_EQ(got, want);

        const std::vector<unsigned char> untouched(3 * 90, 0xEE);
        got = untouched;
        // Converting no pixels succeeds and a negative count is refused; neither may write, as the
        // last check confirms.
        EXPECT_EQ(call(src.data(), 0, 0, got.data(), palette.data()), QORNC_OK);
        EXPECT_EQ(call(src.data(), 0, -3, got.data(), palette.data()), QORNC_BAD_ARGUMENT);
        EXPECT_EQ(call(nullptr, 0, 4, got.data(), palette.data()), QORNC_BAD_ARGUMENT);
        EXPECT_EQ(call(src.data(), 0, 4, nullptr, palette.data()), QORNC_BAD_ARGUMENT);
        if (c.paletted) EXPECT_EQ(call(src.data(), 0, 4, got.data(), nullptr), QORNC_BAD_ARGUMENT);
        // A negative start is refused where the start is used. The other converters ignore it,
        // succeed and do write, which is why the check below for an untouched buffer leaves them
        // out.
        EXPECT_EQ(call(src.data(), -1, 4, got.data(), palette.data()), c.readsStart ? QORNC_BAD_ARGUMENT : QORNC_OK);
        if (c.readsStart) EXPECT_EQ(got, untouched) << "a refused call writes nothing";
    }
}

}  // namespace

// The image object: band geometry, refusals, palettes, resolution, reference
// counting, and constructions that run out of heap.
#include "checked.h"
#include "peer.h"

#include <climits>
#include <vector>

namespace {

using Image = Checked;

// One image's constructor arguments and the geometry expected of them. The table fills the fields
// by position, so a reordered field would silently shift the expected values.
struct Geometry {
    int type, width, height;
    int bpp, bytesPerLine, bandSize;
    unsigned pageCount, pageDataSize, pageAllocSize;
    int paletteSize;
};

// Rows are padded to 4 bytes and a band takes as many whole rows as fit in 31688 bytes, but no
// more than the image has. First entry: 2480 bits give 312 bytes, 31688 / 312 gives 101 rows, 3508
// rows need 35 bands, a page holds 101 * 312 = 31512 bytes and its block 56 more. Types 3 and -7
// are kept as given and laid out as 24 bits without a palette.
const Geometry kGeometries[] = {
    {WA_TYPE_1, 2480, 3508, 1, 312, 101, 35, 31512, 31568, 2},
    {WA_TYPE_RGB, 2480, 3508, 24, 7440, 4, 877, 29760, 29816, 0},
    {WA_TYPE_8, 1000, 1000, 8, 1000, 31, 33, 31000, 31056, 256},
    {WA_TYPE_1, 1, 1, 1, 4, 1, 1, 4, 60, 2},
    {WA_TYPE_4, 2480, 3508, 4, 1240, 25, 141, 31000, 31056, 16},
    {WA_TYPE_GRAY, 2480, 3508, 8, 2480, 12, 293, 29760, 29816, 256},
    {3, 10, 10, 24, 32, 10, 1, 320, 376, 0},
    {WA_TYPE_1, 253504, 2, 1, 31688, 1, 2, 31688, 31744, 2},
    {WA_TYPE_RGB, 10562, 1, 24, 31688, 1, 1, 31688, 31744, 0},
    {WA_TYPE_8, 31688, 1, 8, 31688, 1, 1, 31688, 31744, 256},
    {-7, 5, 5, 24, 16, 5, 1, 80, 136, 0},
};

TEST_F(Image, GeometryFollowsTypeAndSize) {
    // One zeroed palette is passed for every entry, because types 4 and 8 refuse a null one.
    PALETTEENTRY palette[256] = {};
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(::testing::Message() << "type " << g.type << " " << g.width << "x" << g.height);
        WA image(g.type, g.width, g.height, palette);
        EXPECT_EQ(image.GetType(), g.type);
        EXPECT_EQ(image.GetW(), g.width);
        EXPECT_EQ(image.GetH(), g.height);
        EXPECT_EQ(image.GetBPP(), g.bpp);
        EXPECT_EQ(image.GetBPLine(), g.bytesPerLine);
        EXPECT_EQ(image.GetBandSize(), g.bandSize);
        EXPECT_EQ(image.GetPaletteSize(), g.paletteSize);
        EXPECT_EQ(QornTestPeer::PageCount(image), g.pageCount);
        EXPECT_EQ(QornTestPeer::PageDataSize(image), g.pageDataSize);
        EXPECT_EQ(QornTestPeer::PageAllocSize(image), g.pageAllocSize);
        EXPECT_EQ(QornTestPeer::RefCount(image), 1);
        EXPECT_EQ(QornTest_LivePageBlocks(), 0) << "construction makes no page";

        WAINFO info{};
        EXPECT_EQ(image.GetInfo(&info), 1);
        // The record's fields are unsigned, so the expected values are cast the same way: type -7
        // must come back as 4294967289.
        EXPECT_EQ(info.type, DWORD(g.type));
        EXPECT_EQ(info.width, DWORD(g.width));
        EXPECT_EQ(info.height, DWORD(g.height));
        EXPECT_EQ(info.planes, 1u);
        EXPECT_EQ(info.bpp, DWORD(g.bpp));
        EXPECT_EQ(info.bytesPerLine, DWORD(g.bytesPerLine));
    }
}

// The band size alone settles this: 32 full bands take 992 of the 1000 rows.
TEST_F(Image, LastBandOfAnUnevenImageIsShort) {
    std::vector<PALETTEENTRY> palette(256);
    WA image(WA_TYPE_8, 1000, 1000, palette.data());
    // 33 bands of 31 rows hold 1023 rows; the last band holds rows 992..999.
    EXPECT_EQ(1000 - 32 * image.GetBandSize(), 8);
}

TEST_F(Image, RefusesSizesWithoutAValidRow) {
    struct Bad {
        int type, width, height;
    };
    // The widths just past the limit need 31692 bytes per line, 4 more than the widest row
    // allowed. The huge ones catch a product taken in 32 bits: 178956971 * 24 is 2^32 + 8, which
    // would wrap to 8 bits and pass as a tiny row.
    const Bad bad[] = {
        {WA_TYPE_1, 0, 10},
        {WA_TYPE_1, 10, 0},
        {WA_TYPE_1, -1, 10},
        {WA_TYPE_RGB, -100, 10},
        {WA_TYPE_1, INT_MIN, 10},
        {WA_TYPE_1, 10, -1},
        {WA_TYPE_1, 10, INT_MIN},
        {WA_TYPE_1, 253505, 1},
        {WA_TYPE_RGB, 10563, 1},
        {WA_TYPE_8, 31689, 1},
        {WA_TYPE_4, 63377, 1},
        {WA_TYPE_RGB, 178956971, 1},
        {WA_TYPE_RGB, INT_MAX, 1},
        {WA_TYPE_8, INT_MAX, 1},
        // 65537 bands of one row each: band 65536 would have no page number.
        {WA_TYPE_1, 253504, 65537},
        {WA_TYPE_RGB, 10562, INT_MAX},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(::testing::Message() << "type " << b.type << " " << b.width << "x" << b.height);
        EXPECT_THROW(WA(b.type, b.width, b.height, nullptr), wabadparams);
        // No image is alive in this test, so the count must be exactly zero after each refusal.
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
    }
    // A refusal is catchable as the base type too.
    EXPECT_THROW(WA(WA_TYPE_1, 0, 1, nullptr), waerror);
}

// Rows of 31688 bytes leave one row per band, so 65536 rows use up the page numbers 0 to 65535.
// Since construction makes no page, the test does not need the roughly 2 GB that all the pixels
// would take.
TEST_F(Image, LargestReachableImageIsAccepted) {
    WA image(WA_TYPE_1, 253504, 65536, nullptr);
    EXPECT_EQ(QornTestPeer::PageCount(image), 65536u);
    WA::WAPAGE_AUTO last(&image, 65535, 1);
    EXPECT_NE(last.operator->(), nullptr);
}

TEST_F(Image, FixedPalettesOfBilevelAndGrey) {
    WA bilevel(WA_TYPE_1, 8, 8, nullptr);
    // Three entries for a palette of two: the 9s show which entries and which bytes the call
    // wrote.
    PALETTEENTRY two[3] = {{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}};
    EXPECT_EQ(bilevel.GetPaletteEntries(0, 3, two), 2);
    EXPECT_EQ(two[0].peRed + two[0].peGreen + two[0].peBlue + two[0].peFlags, 0);
    // The bitwise AND is 255 only when all three channels are 255.
    EXPECT_EQ(two[1].peRed & two[1].peGreen & two[1].peBlue, 255);
    EXPECT_EQ(two[1].peFlags, 0);
    EXPECT_EQ(two[2].peRed, 9) << "entries past the palette are not written";

    WA grey(WA_TYPE_GRAY, 8, 8, nullptr);
    PALETTEENTRY e{};
    EXPECT_EQ(grey.GetPaletteEntries(200, 1, &e), 1);
    EXPECT_EQ(e.peRed, 200);
    EXPECT_EQ(e.peGreen, 200);
    EXPECT_EQ(e.peBlue, 200);

    const PALETTEENTRY red{255, 0, 0, 0};
    EXPECT_EQ(bilevel.SetPaletteEntries(0, 1, &red), 0);
    EXPECT_EQ(grey.SetPaletteEntries(0, 1, &red), 0);
    // Until this call e still holds the grey 200, so the 0 checked next must come from the read.
    EXPECT_EQ(bilevel.GetPaletteEntries(0, 1, &e), 1);
    EXPECT_EQ(e.peRed, 0) << "the bilevel palette is fixed";

    WA rgb(WA_TYPE_RGB, 8, 8, nullptr);
    EXPECT_EQ(rgb.GetPaletteEntries(0, 1, &e), 0);
    EXPECT_EQ(rgb.SetPaletteEntries(0, 1, &red), 0);
}

// Builds the same palette from entries and from three planes of 256 bytes, red, green, then blue.
// The planes stay 256 apart for the 16-colour type too, so its green starts at byte 256, not 16.
TEST_F(Image, PaletteFromEntriesAndFromPlanes) {
    std::vector<PALETTEENTRY> entries(256);
    std::vector<char> planes(768);
    for (int i = 0; i < 256; ++i) {
        // Each channel has its own formula, so swapped channels show: entry 1 is 1, 84, 254. The
        // nonzero flags must be dropped on the way in or out.
        entries[i] = PALETTEENTRY{BYTE(i), BYTE(i ^ 0x55), BYTE(255 - i), 7};
        planes[i] = char(i);
        planes[256 + i] = char(i ^ 0x55);
        planes[512 + i] = char(255 - i);
    }
    for (int type : {int(WA_TYPE_4), int(WA_TYPE_8)}) {
        SCOPED_TRACE(type);
        WA fromEntries(type, 4, 4, entries.data());
        WA fromPlanes(type, 4, 4, planes.data());
        const int n = fromEntries.GetPaletteSize();
        // One entry more than the palette has is asked for, and the returned count must still be
        // n.
        std::vector<PALETTEENTRY> a(n + 1), b(n + 1);
        EXPECT_EQ(fromEntries.GetPaletteEntries(0, n + 1, a.data()), n);
        EXPECT_EQ(fromPlanes.GetPaletteEntries(0, n + 1, b.data()), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(a[i].peRed, BYTE(i));
            EXPECT_EQ(a[i].peGreen, BYTE(i ^ 0x55));
            EXPECT_EQ(a[i].peBlue, BYTE(255 - i));
            EXPECT_EQ(a[i].peFlags, 0) << "flags are never reported";
            EXPECT_EQ(b[i].peRed, a[i].peRed);
            EXPECT_EQ(b[i].peGreen, a[i].peGreen);
            EXPECT_EQ(b[i].peBlue, a[i].peBlue);
        }
    }
}

TEST_F(Image, PaletteRangesAreCutAtTheEnd) {
    std::vector<PALETTEENTRY> entries(256, PALETTEENTRY{1, 2, 3, 0});
    WA image(WA_TYPE_8, 4, 4, entries.data());
    std::vector<PALETTEENTRY> out(16);
    EXPECT_EQ(image.GetPaletteEntries(250, 10, out.data()), 6);
    EXPECT_EQ(image.GetPaletteEntries(256, 1, out.data()), 0);
    EXPECT_EQ(image.GetPaletteEntries(0, 0, out.data()), 0);
    EXPECT_EQ(image.GetPaletteEntries(65535, 65535, out.data()), 0) << "no 16-bit wrap-around";

    WA sixteen(WA_TYPE_4, 4, 4, entries.data());
    const PALETTEENTRY set[5] = {{10, 11, 12, 7}, {20, 21, 22, 7}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // From entry 14 only 14 and 15 exist, so two of the five are stored. The read from 13 then
    // gives the untouched neighbour first, followed by the two new entries.
    EXPECT_EQ(sixteen.SetPaletteEntries(14, 5, set), 2);
    EXPECT_EQ(sixteen.GetPaletteEntries(13, 3, out.data()), 3);
    EXPECT_EQ(out[0].peRed, 1);
    EXPECT_EQ(out[1].peRed, 10);
    EXPECT_EQ(out[1].peFlags, 0);
    EXPECT_EQ(out[2].peBlue, 22);
}

TEST_F(Image, CopyKeepsDpiAndAPaletteOfItsOwn) {
    std::vector<PALETTEENTRY> entries(256, PALETTEENTRY{5, 5, 5, 0});
    WA source(WA_TYPE_8, 16, 16, entries.data());
    EXPECT_EQ(source.GetDPI(), 0x012C012Cu);
    EXPECT_EQ(source.SetDPI(0x00C800C8), 0x012C012Cu);
    // Raises the source's count to 2, so that a copy which took the count over would not show 1.
    source.AddRef();
    WA copy(source);
    EXPECT_EQ(copy.GetDPI(), 0x00C800C8u);
    EXPECT_EQ(QornTestPeer::RefCount(copy), 1) << "a copy starts with its own count";
    EXPECT_EQ(copy.GetType(), WA_TYPE_8);

    const PALETTEENTRY changed{99, 98, 97, 0};
    // Changes are made in both directions, entry 3 in the source and entry 4 in the copy, since a
    // shared palette would show either one in the other image.
    EXPECT_EQ(source.SetPaletteEntries(3, 1, &changed), 1);
    PALETTEENTRY e{};
    copy.GetPaletteEntries(3, 1, &e);
    EXPECT_EQ(e.peRed, 5);
    EXPECT_EQ(copy.SetPaletteEntries(4, 1, &changed), 1);
    source.GetPaletteEntries(4, 1, &e);
    EXPECT_EQ(e.peRed, 5);
}

// The count goes 1, 2, 1, 0. The image must come from new, because the last Release destroys it,
// and the pointer may not be used after that.
TEST_F(Image, ReleaseDestroysAtZero) {
    WA* image = new WA(WA_TYPE_GRAY, 100, 100, nullptr);
    ASSERT_NE(image, nullptr);
    image->AddRef();
    image->Release();
    EXPECT_EQ(QornTestPeer::RefCount(*image), 1);
    EXPECT_GT(QornTest_LiveHeapBlocks(), 0);
    image->Release();
    EXPECT_EQ(QornTest_LiveHeapBlocks(), 0) << "the second release destroyed the image";
}

TEST_F(Image, NewYieldsNullWhenTheHeapIsExhausted) {
    // The first heap allocation is the block for the object itself. A new expression skips the
    // constructor on null only if the class's operator new is declared not to throw.
    FaultScope fault(QORN_FAULT_HEAP_ALLOC, 1);
    WA* image = new WA(WA_TYPE_1, 10, 10, nullptr);
    EXPECT_EQ(image, nullptr) << "the constructor did not run on a null block";
}

TEST_F(Image, ConstructionOutOfHeapLeavesNothing) {
    // Count the heap allocations of each constructor, then fail each in turn.
    std::vector<PALETTEENTRY> entries(256);
    WA source(WA_TYPE_8, 40, 40, entries.data());
    for (int kind = 0; kind < 3; ++kind) {
        // The images are locals, so the object itself takes no heap block and only allocations
        // made inside the constructors are counted and failed. A failure there throws, unlike a
        // failed new.
        auto make = [&]() {
            if (kind == 0) WA image(WA_TYPE_8, 40, 40, entries.data());
            if (kind == 1) WA image(WA_TYPE_RGB, 40, 40, nullptr);
            if (kind == 2) WA image(source);
        };
        // Call number 0 makes nothing fail but still counts, which gives the number of failure
        // points for the loop below.
        QornTest_ArmFault(QORN_FAULT_HEAP_ALLOC, 0, 0);
        make();
        const long points = QornTest_FaultCalls();
        EXPECT_GE(points, 1);
        for (long k = 1; k <= points; ++k) {
            SCOPED_TRACE(::testing::Message() << "constructor " << kind << ", allocation " << k);
            // The source image stays alive throughout, so the count is compared with its value
            // before the attempt, not with zero.
            const long heapBefore = QornTest_LiveHeapBlocks();
            {
                FaultScope fault(QORN_FAULT_HEAP_ALLOC, k);
                EXPECT_THROW(make(), wabadparams);
            }
            EXPECT_EQ(QornTest_LiveHeapBlocks(), heapBefore);
        }
    }
    // The counting runs arm the seam by a direct call that no scope undoes, so it is disarmed
    // here.
    QornTest_DisarmFault();
}

}  // namespace

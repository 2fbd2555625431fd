// Pixel accessor: the pixel table of every type (which holds the reference's
// table to the same bytes), the results for refused coordinates and failed
// locks, one lock per band, the row cache across a failed lock, copy-on-write
// through the accessor, and its counted reference.
#include "checked.h"
#include "peer.h"
#include "reference.h"
#include "store/page_p.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using PixelAccessor = Checked;

PALETTEENTRY kPalette[256] = {};

struct PixDeleter {
    void operator()(WAPIX* pix) const { delete pix; }
};
using PixPtr = std::unique_ptr<WAPIX, PixDeleter>;

/* Pixel x of a row of the given type: the bytes SetPixel is expected to leave
 * at byteOffset over a row filled with background, and what GetPixel yields. */
struct PixelCase {
    const char* name;
    int type;
    unsigned char background;
    int x;
    unsigned char values[3];
    int byteOffset;
    Bytes stored;
    int read[3];  // -1: output not written
};

TEST_F(PixelAccessor, PixelTableOfEveryType) {
    const PixelCase cases[] = {
        {"bilevel set", WA_TYPE_1, 0x00, 9, {2, 0, 0}, 1, {0x40}, {1, -1, -1}},
        {"bilevel clear", WA_TYPE_1, 0xFF, 9, {0, 0, 0}, 1, {0xBF}, {0, -1, -1}},
        {"4-bit even x", WA_TYPE_4, 0x35, 4, {0x1F, 0, 0}, 2, {0xF5}, {15, -1, -1}},
        {"4-bit odd x", WA_TYPE_4, 0x35, 5, {0x1A, 0, 0}, 2, {0x3A}, {10, -1, -1}},
        {"256 colours", WA_TYPE_8, 0x11, 7, {200, 9, 9}, 7, {200}, {200, -1, -1}},
        {"grey", WA_TYPE_GRAY, 0x11, 7, {201, 9, 9}, 7, {201}, {201, -1, -1}},
        {"24-bit", WA_TYPE_RGB, 0x11, 5, {10, 20, 30}, 15, {30, 20, 10}, {10, 20, 30}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        WA image(c.type, 40, 5000, kPalette);
        const int y = image.GetBandSize() + 3;  // inside the second band
        Bytes row(static_cast<std::size_t>(image.GetBPLine()), c.background);
        QornTestPeer::WriteRow(image, y, row);
        {
            WAPIX writer(&image, 1);
            EXPECT_EQ(writer.SetPixel(c.x, y, c.values[0], c.values[1], c.values[2]), 1);
        }
        Bytes defined = row;
        for (std::size_t i = 0; i < c.stored.size(); ++i) row[c.byteOffset + i] = c.stored[i];
        EXPECT_EQ(QornTestPeer::ReadRow(image, y), row);
        EXPECT_TRUE(ref::WritePixel(defined.data(), c.x, c.type, c.values[0], c.values[1], c.values[2]));
        EXPECT_EQ(defined, row) << "the reference's SetPixel";
        unsigned char definedOut[3] = {0x55, 0x55, 0x55};
        EXPECT_TRUE(ref::ReadPixel(row.data(), c.x, c.type, definedOut));

        WAPIX reader(&image, 0);
        char out[3] = {0x55, 0x55, 0x55};
        const bool rgb = c.type == WA_TYPE_RGB;
        EXPECT_EQ(reader.GetPixel(c.x, y, &out[0], rgb ? &out[1] : nullptr, rgb ? &out[2] : nullptr), 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(static_cast<unsigned char>(out[k]), c.read[k] < 0 ? 0x55 : c.read[k]) << "output " << k;
            EXPECT_EQ(definedOut[k], c.read[k] < 0 ? 0x55 : c.read[k]) << "the reference's GetPixel, output " << k;
        }
    }
}

// Every row of every band, the short last band included, written and read
// back through the accessor and compared with the pages themselves.
TEST_F(PixelAccessor, SweepReachesEveryRowOfEveryBand) {
    WA image(WA_TYPE_8, 1000, 1000, kPalette);  // 31 rows a band, 33 bands, the last of 8 rows
    auto value = [](int x, int y) { return static_cast<unsigned char>(x * 7 + y * 13 + 1); };
    {
        WAPIX writer(&image, 1);
        for (int y = 0; y < 1000; ++y)
            for (int x = 0; x < 1000; ++x) ASSERT_EQ(writer.SetPixel(x, y, value(x, y), 0, 0), 1);
    }
    for (int y = 0; y < 1000; ++y) {
        const Bytes row = QornTestPeer::ReadRow(image, y);
        for (int x = 0; x < 1000; ++x) ASSERT_EQ(row[x], value(x, y)) << x << "," << y;
    }
    WAPIX reader(&image, 0);
    for (int y = 999; y >= 0; --y) {
        const unsigned char* row = reader.GetAccessToRow(y);
        ASSERT_NE(row, nullptr);
        for (int x = 999; x >= 0; --x) {
            char got = 0;
            ASSERT_EQ(reader.GetPixel(x, y, &got, nullptr, nullptr), 1);
            ASSERT_EQ(static_cast<unsigned char>(got), value(x, y)) << x << "," << y;
            ASSERT_EQ(row[x], value(x, y));
        }
    }
}

TEST_F(PixelAccessor, OutsideTheImageGivesOneAndTouchesNothing) {
    WA image(WA_TYPE_RGB, 30, 20, nullptr);
    WAPIX writer(&image, 1);
    const struct { int x, y; } outside[] = {{-1, 0}, {0, -1}, {30, 0}, {0, 20}, {INT_MIN, INT_MIN}, {INT_MAX, 5}};
    for (const auto& p : outside) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        char out[3] = {0x55, 0x55, 0x55};
        EXPECT_EQ(writer.GetPixel(p.x, p.y, &out[0], &out[1], &out[2]), 1);
        EXPECT_EQ(writer.SetPixel(p.x, p.y, 1, 2, 3), 1);
        EXPECT_EQ(out[0], 0x55);
        EXPECT_EQ(out[1], 0x55);
        EXPECT_EQ(out[2], 0x55);
    }
    EXPECT_EQ(writer.GetAccessToRow(-1), nullptr);
    EXPECT_EQ(writer.GetAccessToRow(20), nullptr);
    EXPECT_EQ(QornTestPeer::State(image, 0), 0) << "no page may be made";
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
}

// Columns outside the row that is cached: nothing read or written, neither in
// the row's padding nor in the rows around it.
TEST_F(PixelAccessor, ColumnsOutsideTheCachedRowTouchNothing) {
    for (int type : {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB}) {
        SCOPED_TRACE("type code " + std::to_string(type));
        WA image(type, 13, 20, kPalette);
        WAPIX writer(&image, 1);
        for (int y = 4; y <= 6; ++y) {
            unsigned char* row = writer.GetAccessToRow(y);
            ASSERT_NE(row, nullptr);
            for (int i = 0; i < image.GetBPLine(); ++i) row[i] = static_cast<unsigned char>(0xA0 + y + i);
        }
        const Bytes before[] = {QornTestPeer::ReadRow(image, 4), QornTestPeer::ReadRow(image, 5),
                                QornTestPeer::ReadRow(image, 6)};
        char out[3] = {0x55, 0x55, 0x55};
        ASSERT_EQ(writer.GetPixel(0, 5, &out[0], &out[1], &out[2]), 1);  // caches row 5
        for (int x : {-1, -8, 13, 15, 16, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(x);
            out[0] = out[1] = out[2] = 0x55;
            EXPECT_EQ(writer.GetPixel(x, 5, &out[0], &out[1], &out[2]), 1);
            EXPECT_EQ(writer.SetPixel(x, 5, 0xFF, 0xFF, 0xFF), 1);
            EXPECT_EQ(out[0], 0x55);
            EXPECT_EQ(out[1], 0x55);
            EXPECT_EQ(out[2], 0x55);
        }
        for (int y = 4; y <= 6; ++y) EXPECT_EQ(QornTestPeer::ReadRow(image, y), before[y - 4]) << "row " << y;
    }
}

TEST_F(PixelAccessor, ReadingAccessorRefusesEveryWrite) {
    WA image(WA_TYPE_GRAY, 30, 20, nullptr);
    WAPIX reader(&image, 0);
    EXPECT_EQ(reader.SetPixel(3, 3, 9, 0, 0), 0);
    EXPECT_EQ(reader.SetPixel(-1, 3, 9, 0, 0), 0) << "refused before the range tests";
    EXPECT_EQ(QornTestPeer::State(image, 0), 0);
    char got = 0x55;
    EXPECT_EQ(reader.GetPixel(3, 3, &got, nullptr, nullptr), 1);
    EXPECT_EQ(got, 0) << "a band never written reads as zero";
    EXPECT_EQ(reader.SetPixel(3, 3, 9, 0, 0), 0) << "also on the cached row";
    EXPECT_EQ(reader.GetPixel(3, 3, &got, nullptr, nullptr), 1);
    EXPECT_EQ(got, 0);
}

// Codes that share bits with the known ones (12 = 8-bit | grey, 6, 5) too.
TEST_F(PixelAccessor, UnknownTypeCodeIsServedByRowAccessOnly) {
    for (int type : {3, 12, 6, 5}) {
        SCOPED_TRACE("type code " + std::to_string(type));
        WA image(type, 10, 20, nullptr);
        ASSERT_EQ(image.GetBPLine(), 32);
        WAPIX writer(&image, 1);
        char out[3] = {0x55, 0x55, 0x55};
        EXPECT_EQ(writer.GetPixel(2, 5, &out[0], &out[1], &out[2]), 0);
        EXPECT_EQ(writer.GetPixel(2, 5, &out[0], &out[1], &out[2]), 0) << "from the cached row too";
        EXPECT_EQ(writer.SetPixel(2, 5, 1, 2, 3), 0);
        EXPECT_EQ(out[0], 0x55);
        unsigned char definedOut[3] = {0x55, 0x55, 0x55};
        EXPECT_FALSE(ref::ReadPixel(Bytes(32, 0).data(), 2, type, definedOut)) << "the reference knows no such code";
        EXPECT_EQ(QornTestPeer::State(image, 0), 1) << "the band is locked before the type test";
        EXPECT_EQ(QornTest_LockedPageBlocks(), 1);

        unsigned char* row = writer.GetAccessToRow(5);
        EXPECT_EQ(row, qstore::PageRows(QornTestPeer::PageAddress(image, 0)) + 5 * 32) << "a row of the held page";
        EXPECT_EQ(Bytes(row, row + 32), Bytes(32, 0)) << "SetPixel wrote nothing";
    }
}

TEST_F(PixelAccessor, NullImageAndExhaustedFixedMemory) {
    EXPECT_THROW(new WAPIX(nullptr, 1), wabadparams);
    EXPECT_EQ(QornTest_LiveFixedBlocks(), 0) << "the block of a failed construction is given back";

    WA image(WA_TYPE_1, 8, 8, nullptr);
    {
        FaultScope fault(QORN_FAULT_FIXED_ALLOC, 1);
        EXPECT_EQ(new WAPIX(&image, 1), nullptr);
    }
    EXPECT_EQ(QornTestPeer::RefCount(image), 1) << "the constructor must not run";

    PixPtr pix(new WAPIX(&image, 1));
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(QornTest_LiveFixedBlocks(), 1);
    EXPECT_EQ(QornTestPeer::RefCount(image), 2);
}

TEST_F(PixelAccessor, AccessorHoldingTheLastReferenceDestroysTheImage) {
    WA* image = new WA(WA_TYPE_1, 100, 300, nullptr);
    PixPtr pix(new WAPIX(image, 1));
    image->Release();
    EXPECT_EQ(QornTestPeer::RefCount(*image), 1);
    EXPECT_EQ(pix->SetPixel(5, 250, 1, 0, 0), 1);
    char got = 0;
    EXPECT_EQ(pix->GetPixel(5, 250, &got, nullptr, nullptr), 1);
    EXPECT_EQ(got, 1);
    pix.reset();
    // The fixture finds the image's palette, table and page given back.
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
    EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
}

// A fresh band whose page lock fails: either the allocation fails, or the
// new block cannot be locked for the caller (the block's own first lock is
// made while the page is set up). Both throw, and the band keeps no page.
struct LockFailure {
    const char* name;
    int kinds;
    long nth;
};
const LockFailure kLockFailures[] = {
    {"page allocation fails", QORN_FAULT_PAGE_ALLOC, 1},
    {"the new page cannot be locked", QORN_FAULT_BLOCK_LOCK, 2},
};

TEST_F(PixelAccessor, FailedLockOfEachOperation) {
    const char* const operations[] = {"GetPixel", "SetPixel", "GetAccessToRow"};
    for (const LockFailure& f : kLockFailures)
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << operations[op]);
            WA image(WA_TYPE_RGB, 20, 20, nullptr);
            WAPIX writer(&image, 1);
            char out[3] = {0x55, 0x55, 0x55};
            // GetAccessToRow counts 1 for an address, 0 for null.
            auto run = [&]() -> int {
                if (op == 0) return writer.GetPixel(1, 1, &out[0], &out[1], &out[2]);
                if (op == 1) return writer.SetPixel(1, 1, 1, 2, 3);
                return writer.GetAccessToRow(1) != nullptr;
            };
            {
                FaultScope fault(f.kinds, f.nth);
                EXPECT_THROW(run(), wabadparams);
            }
            EXPECT_EQ(QornTestPeer::State(image, 0), 0) << "a page whose lock failed is not kept";
            EXPECT_EQ(QornTest_LivePageBlocks(), 0) << "a page whose lock failed is freed";
            EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
            EXPECT_EQ(out[0], 0x55);
            EXPECT_EQ(QornTestPeer::ReadRow(image, 1), Bytes(image.GetBPLine(), 0)) << "nothing was written";
            EXPECT_NE(writer.GetAccessToRow(1), nullptr) << "the next access locks afresh";
        }
}

// After a failed lock the accessor must not reuse the row address it
// remembers from the page it gave up: here the image is copied while no page
// is held, so the next write lock of that band moves the image to a new page
// and the old one belongs to the copy alone.
TEST_F(PixelAccessor, RowCacheIsNotReusedAfterAFailedLock) {
    for (const LockFailure& f : kLockFailures) {
        SCOPED_TRACE(f.name);
        WA image(WA_TYPE_8, 100, 1000, kPalette);
        WAPIX writer(&image, 1);
        ASSERT_EQ(writer.SetPixel(0, 0, 7, 0, 0), 1);  // row 0 of band 0 is cached
        {
            FaultScope fault(f.kinds, f.nth);
            EXPECT_THROW(writer.SetPixel(0, image.GetBandSize() * 2, 9, 0, 0), wabadparams);
        }
        ASSERT_EQ(QornTest_LockedPageBlocks(), 0);
        WA copy(image);
        ASSERT_EQ(writer.SetPixel(1, 0, 8, 0, 0), 1);
        EXPECT_EQ(QornTestPeer::ReadRow(image, 0)[1], 8) << "the write must reach the image";
        EXPECT_EQ(QornTestPeer::ReadRow(copy, 0)[1], 0) << "and never the copy";
        EXPECT_EQ(QornTestPeer::ReadRow(copy, 0)[0], 7);
    }
}

TEST_F(PixelAccessor, OneLockPerBandAndNoneWithinIt) {
    WA image(WA_TYPE_GRAY, 100, 1000, nullptr);
    const int band = image.GetBandSize();
    for (int b = 0; b * band < 1000; ++b) QornTestPeer::ReadRow(image, b * band);  // make every page
    WAPIX writer(&image, 1);
    ASSERT_NE(writer.GetAccessToRow(0), nullptr);

    FaultScope counting(QORN_FAULT_BLOCK_LOCK, 0);
    char got;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(writer.GetPixel(i, i % 2 ? 1 : band - 1, &got, nullptr, nullptr), 1);
        ASSERT_EQ(writer.SetPixel(i, i % 2 ? 2 : 0, 1, 0, 0), 1);
    }
    EXPECT_EQ(QornTest_FaultCalls(), 0) << "rows of the held band need no lock";

    for (int i = 0; i < 10; ++i) ASSERT_EQ(writer.GetPixel(0, i % 2 ? 0 : band, &got, nullptr, nullptr), 1);
    EXPECT_EQ(QornTest_FaultCalls(), 10) << "alternating bands relocks on every call";

    unsigned char* first = writer.GetAccessToRow(0);
    EXPECT_EQ(QornTest_LockCount(first - qstore::kPageRowsOffset), 1u);
    unsigned char* second = writer.GetAccessToRow(band);
    EXPECT_EQ(QornTest_LockCount(first - qstore::kPageRowsOffset), 0u) << "the band given up is unlocked";
    EXPECT_EQ(QornTest_LockCount(second - qstore::kPageRowsOffset), 1u);
    EXPECT_EQ(QornTest_LockedPageBlocks(), 1);
}

TEST_F(PixelAccessor, CopyOnWriteThroughTheAccessor) {
    WA image(WA_TYPE_GRAY, 100, 1000, nullptr);
    const int band = image.GetBandSize();
    QornTestPeer::WriteRow(image, 0, Bytes(100, 4));
    QornTestPeer::WriteRow(image, band, Bytes(100, 5));
    WA copy(image);
    const HGLOBAL copyPage0 = QornTestPeer::Handle(copy, 0);
    char got = 0;
    {
        WAPIX reader(&copy, 0);
        EXPECT_EQ(reader.GetPixel(0, band, &got, nullptr, nullptr), 1);
        EXPECT_EQ(got, 5);
    }
    EXPECT_EQ(QornTestPeer::Shares(image, 1), 2u) << "a reading accessor duplicates nothing";
    {
        WAPIX writer(&image, 1);
        EXPECT_EQ(writer.GetPixel(0, 0, &got, nullptr, nullptr), 1) << "a writing accessor locks for writing";
        EXPECT_EQ(got, 4);
        EXPECT_EQ(QornTestPeer::Shares(image, 0), 1u);
        EXPECT_EQ(QornTestPeer::Shares(image, 1), 2u) << "bands not touched stay shared";
        EXPECT_EQ(writer.SetPixel(3, 0, 99, 0, 0), 1);
    }
    EXPECT_EQ(QornTestPeer::Handle(copy, 0), copyPage0);
    EXPECT_EQ(QornTestPeer::ReadRow(copy, 0), Bytes(100, 4));
    EXPECT_EQ(QornTestPeer::ReadRow(image, 0)[3], 99);
}

// A copy made while the accessor holds a band shares that page, so writes
// reach the copy until the accessor relocks the band, which then duplicates it.
TEST_F(PixelAccessor, CopyOfAHeldBandSharesItUntilRelocked) {
    WA image(WA_TYPE_GRAY, 100, 1000, nullptr);
    const int band = image.GetBandSize();
    WAPIX writer(&image, 1);
    ASSERT_EQ(writer.SetPixel(0, 0, 1, 0, 0), 1);
    WA copy(image);
    ASSERT_EQ(writer.SetPixel(1, 0, 2, 0, 0), 1);
    EXPECT_EQ(QornTestPeer::ReadRow(copy, 0)[1], 2);

    ASSERT_EQ(writer.SetPixel(0, band, 3, 0, 0), 1);
    ASSERT_EQ(writer.SetPixel(2, 0, 4, 0, 0), 1);
    EXPECT_EQ(QornTestPeer::ReadRow(image, 0)[2], 4);
    EXPECT_EQ(QornTestPeer::ReadRow(copy, 0)[2], 0);
    EXPECT_EQ(QornTestPeer::ReadRow(copy, 0)[1], 2);
}

}  // namespace

// DIB band view: band headers in place with their display points, the held
// band reused without a lock, refused band numbers, images that are not
// bilevel, copy-on-write before a band is handed out, and failed locks.
#include "checked.h"
#include "peer.h"

#include <climits>
#include <cstring>

namespace {

using DibView = Checked;

// 8448 pixels make 1056-byte rows, 30 rows a band; 100 rows make 4 bands.
constexpr int kWidth = 8448;

// Walks the bands in order through one view, so each call also has to let go of the band before
// it.
TEST_F(DibView, EveryBandInPlaceWithItsPoint) {
    WA image(WA_TYPE_1, kWidth, 100, nullptr);
    ASSERT_EQ(image.GetBandSize(), 30);
    WADIB view(&image);
    EXPECT_EQ(WADIB::GetDIBNum(&image), 4);
    EXPECT_EQ(view.GetDIBNum(), 4);
    // The y is image height minus the rows above the band minus biHeight: band 0 gives 100 - 0 -
    // 30 = 70 and band 2 gives 100 - 60 - 30 = 10. Band 3 has only 10 rows of the image but keeps
    // a biHeight of 30, hence 100 - 90 - 30 = -20.
    const LONG expectedY[] = {70, 40, 10, -20};
    // Passed as the second argument of SetDIB, which must not affect the point whatever its value.
    const int ignored[] = {0, -7, INT_MAX, 3};
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        POINT point{-1, -1};
        BITMAPINFOHEADER* header = view.SetDIB(b, ignored[b], point);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(point.x, 0);
        EXPECT_EQ(point.y, expectedY[b]);
        // The header is the one inside the band's page, not a copy, so what a caller writes
        // through it changes the image.
        EXPECT_EQ(header, &QornTestPeer::PageAddress(image, static_cast<unsigned short>(b))->bmih);
        EXPECT_EQ(header->biWidth, kWidth);
        EXPECT_EQ(header->biHeight, 30);
        EXPECT_EQ(header->biBitCount, 1);
        EXPECT_EQ(QornTest_LockedPageBlocks(), 1) << "only the band handed out is held";
    }
}

TEST_F(DibView, HeldBandIsReusedWithoutALock) {
    WA image(WA_TYPE_1, kWidth, 100, nullptr);
    WADIB view(&image);
    POINT point;
    BITMAPINFOHEADER* first = view.SetDIB(0, 0, point);
    {
        // With a count of 0 nothing is made to fail; the scope only counts the block locks tried.
        FaultScope counting(QORN_FAULT_BLOCK_LOCK, 0);
        EXPECT_EQ(view.SetDIB(0, 0, point), first);
        EXPECT_EQ(QornTest_FaultCalls(), 0);
    }
    EXPECT_EQ(QornTest_LockCount(reinterpret_cast<unsigned char*>(first) - 4), 1u);

    BITMAPINFOHEADER* second = view.SetDIB(1, 0, point);
    EXPECT_NE(second, first);
    // From here the old header serves only as an address to look up; its block is no longer
    // locked, so it must not be read through.
    EXPECT_EQ(QornTest_LockCount(reinterpret_cast<unsigned char*>(first) - 4), 0u) << "band 0 is given back";
    FaultScope counting(QORN_FAULT_BLOCK_LOCK, 0);
    ASSERT_NE(view.SetDIB(0, 0, point), nullptr);
    EXPECT_EQ(QornTest_FaultCalls(), 1) << "band 0 is locked again";
    EXPECT_EQ(QornTest_LockedPageBlocks(), 1);
}

// The point is worked out from the header at each call, even for a band already held: with
// biHeight raised to 40, band 1 gives 100 - 30 - 40 = 30.
TEST_F(DibView, ChangedBiHeightMovesThePoint) {
    WA image(WA_TYPE_1, kWidth, 100, nullptr);
    WADIB view(&image);
    POINT point;
    BITMAPINFOHEADER* header = view.SetDIB(1, 0, point);
    header->biHeight += 10;
    view.SetDIB(1, 0, point);
    EXPECT_EQ(point.y, 30);
}

// Band numbers outside 0 .. GetDIBNum() - 1 are refused whole: 65537 would
// otherwise reach band 1 through its low 16 bits.
TEST_F(DibView, BandsOutsideTheImageAreRefused) {
    WA image(WA_TYPE_1, kWidth, 100, nullptr);
    WADIB view(&image);
    for (int band : {4, -1, 65537, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(band);
        POINT point{-1, -1};
        // Holding band 1 first shows that a refused call also gives up the band held before it.
        ASSERT_NE(view.SetDIB(1, 0, point), nullptr);
        point = POINT{-1, -1};
        EXPECT_THROW(view.SetDIB(band, 0, point), wabadparams);
        EXPECT_EQ(point.y, -1) << "the point is not written";
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0) << "the view holds no page";
    }
    // Cut to 16 bits, INT_MIN would be band 0, which no valid call here asks for, so a page there
    // would betray the cut.
    EXPECT_EQ(QornTestPeer::State(image, 0), 0);
}

// Such images are answered with a null header, not an exception, and the band count is still
// reported, so a count above 0 does not promise a band.
TEST_F(DibView, ImagesThatAreNotBilevelGiveNoBand) {
    PALETTEENTRY palette[256] = {};
    for (int type : {int(WA_TYPE_4), int(WA_TYPE_8), int(WA_TYPE_GRAY), int(WA_TYPE_RGB), 3}) {
        SCOPED_TRACE(type);
        WA image(type, 1000, 1000, palette);
        WADIB view(&image);
        POINT point{-1, -1};
        EXPECT_EQ(view.SetDIB(0, 0, point), nullptr);
        EXPECT_EQ(point.x, -1);
        EXPECT_EQ(point.y, -1);
        EXPECT_EQ(QornTestPeer::State(image, 0), 0) << "nothing is locked";
        EXPECT_EQ(view.GetDIBNum(), static_cast<int>(QornTestPeer::PageCount(image)));
    }
}

TEST_F(DibView, SharedBandIsDuplicatedBeforeItIsHandedOut) {
    WA image(WA_TYPE_1, kWidth, 100, nullptr);
    // With 30 rows a band, row 31 is row 1 of band 1, the band that the view asks for below.
    QornTestPeer::WriteRow(image, 31, std::vector<unsigned char>(1056, 0x0F));
    WA copy(image);
    {
        WADIB view(&image);
        POINT point;
        BITMAPINFOHEADER* header = view.SetDIB(1, 0, point);
        EXPECT_EQ(QornTestPeer::Shares(image, 1), 1u);
        unsigned char* bits = QornTestPeer::DibRows(header);
        EXPECT_EQ(bits[1056], 0x0F) << "row 31 is the band's second row";
        // Overwrites rows 30 to 59, the whole band, so the copy's row 30, never written, must
        // still read as zeros.
        std::memset(bits, 0xFF, 1056 * 30);
    }
    EXPECT_EQ(QornTestPeer::ReadRow(image, 31), std::vector<unsigned char>(1056, 0xFF));
    EXPECT_EQ(QornTestPeer::ReadRow(copy, 31), std::vector<unsigned char>(1056, 0x0F));
    EXPECT_EQ(QornTestPeer::ReadRow(copy, 30), std::vector<unsigned char>(1056, 0));
}

TEST_F(DibView, FailedLocks) {
    WA image(WA_TYPE_1, kWidth, 100, nullptr);
    WADIB view(&image);
    POINT point{-1, -1};
    ASSERT_NE(view.SetDIB(0, 0, point), nullptr);
    point = POINT{-1, -1};
    {
        FaultScope fault(QORN_FAULT_PAGE_ALLOC, 1);
        EXPECT_THROW(view.SetDIB(1, 0, point), wabadparams);
    }
    // Band 0 was held before the failure, so the view gives up its old band before the new one is
    // secured.
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    {
        // The 2 lets the first block lock succeed and fails the second, so the page exists by the
        // time the call fails and has to be taken back.
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 2);  // the fresh block's lock for the caller
        EXPECT_THROW(view.SetDIB(2, 0, point), wabadparams);
    }
    EXPECT_EQ(point.y, -1) << "the point is not written";
    EXPECT_EQ(QornTestPeer::State(image, 2), 0) << "a page that could not be locked is not kept";
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    ASSERT_NE(view.SetDIB(2, 0, point), nullptr) << "a later call locks afresh";
    EXPECT_EQ(point.y, 10);
}

// The constructor throws for a null image, while the static count answers 0, so a loop over that
// many bands does nothing.
TEST_F(DibView, NullImage) {
    EXPECT_THROW(WADIB view(nullptr), wabadparams);
    EXPECT_EQ(WADIB::GetDIBNum(nullptr), 0);
}

}  // namespace

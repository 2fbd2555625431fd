// Hostile arguments: the values callers get wrong (0, -1, INT_MIN, INT_MAX,
// sizes at and past the limits, page and band numbers at and past the end,
// counts whose products overflow, null pointers where they are tested) given
// to every public operation. Each gets its defined result, locks nothing it
// does not give back, and touches no memory outside the library's blocks,
// which the sanitizers check natively. Construction limits are in image_test.
#include "checked.h"
#include "peer.h"
#include "transfer_model.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

using Hostile = Checked;

const int kWild[] = {INT_MIN, -1, 0, INT_MAX};

TEST_F(Hostile, PaletteRangesNeverWrapOrOverrun) {
    std::vector<PALETTEENTRY> given(256, PALETTEENTRY{1, 2, 3, 0});
    for (int type : {int(WA_TYPE_1), int(WA_TYPE_4), int(WA_TYPE_8), int(WA_TYPE_GRAY), int(WA_TYPE_RGB)}) {
        SCOPED_TRACE(type);
        WA image(type, 8, 8, given.data());
        const int size = image.GetPaletteSize();
        // A guard entry past what may be written stays as it was.
        std::vector<PALETTEENTRY> out(257, PALETTEENTRY{9, 9, 9, 9});
        EXPECT_EQ(image.GetPaletteEntries(65535, 65535, out.data()), 0);
        EXPECT_EQ(image.GetPaletteEntries(0, 65535, out.data()), size);
        EXPECT_EQ(out[size].peRed, 9);
        const int settable = type == WA_TYPE_4 || type == WA_TYPE_8;
        std::vector<PALETTEENTRY> in(65535, PALETTEENTRY{4, 5, 6, 7});
        EXPECT_EQ(image.SetPaletteEntries(65535, 65535, in.data()), 0);
        EXPECT_EQ(image.SetPaletteEntries(static_cast<unsigned short>(size ? size - 1 : 0), 65535, in.data()),
                  settable ? 1 : 0);
    }
}

// The palette types take their palette from the caller: none given is
// refused before anything is allocated; the other types need none.
TEST_F(Hostile, NullPalettes) {
    for (int type : {int(WA_TYPE_4), int(WA_TYPE_8)}) {
        SCOPED_TRACE(type);
        EXPECT_THROW(WA(type, 8, 8, nullptr), wabadparams);
        EXPECT_THROW(WA(type, 8, 8, static_cast<PALETTEENTRY*>(nullptr)), wabadparams);
        EXPECT_THROW(WA(type, 8, 8, static_cast<char*>(nullptr)), wabadparams);
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
    }
    for (int type : {int(WA_TYPE_1), int(WA_TYPE_GRAY), int(WA_TYPE_RGB), 3}) {
        SCOPED_TRACE(type);
        WA image(type, 8, 8, static_cast<char*>(nullptr));
        EXPECT_EQ(image.GetType(), type);
    }
}

TEST_F(Hostile, PageNumbersAtAndPastTheEnd) {
    WA image(WA_TYPE_1, 2480, 3535, nullptr);  // 35 bands of exactly 101 rows
    for (unsigned short page : {35, 36, 65535}) {
        SCOPED_TRACE(page);
        EXPECT_THROW(WA::WAPAGE_AUTO(&image, page, 1), wabadparams);
        WA::WAPAGE_AUTO holder(&image);
        EXPECT_THROW(holder.SetPage(page, 0), wabadparams);
        EXPECT_EQ(holder.operator->(), nullptr);
    }
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
}

TEST_F(Hostile, PixelCoordinatesOutsideLockNothing) {
    for (int type : {int(WA_TYPE_1), int(WA_TYPE_RGB), 3}) {
        SCOPED_TRACE(type);
        WA image(type, 33, 17, nullptr);
        WAPIX pix(&image, 1);
        const int xs[] = {INT_MIN, -1, 33, INT_MAX, 0};
        const int ys[] = {INT_MIN, -1, 17, INT_MAX};
        for (int x : xs) {
            for (int y : ys) {
                char out[3] = {7, 7, 7};
                EXPECT_EQ(pix.GetPixel(x, y, out, out + 1, out + 2), 1) << x << ", " << y;
                EXPECT_EQ(pix.SetPixel(x, y, 1, 2, 3), 1) << x << ", " << y;
                EXPECT_EQ(out[0] + out[1] + out[2], 21);
            }
        }
        for (int y : ys) EXPECT_EQ(pix.GetAccessToRow(y), nullptr) << y;
        EXPECT_EQ(QornTest_LivePageBlocks(), 0) << "a page was made for a pixel outside";
    }
    EXPECT_THROW(WAPIX(nullptr, 1), wabadparams);
}

TEST_F(Hostile, WindowArguments) {
    WA image(WA_TYPE_1, 2480, 3535, nullptr);  // height a multiple of the band size
    struct Case {
        int first, count;
        bool refused;
        int rows;
    } cases[] = {
        {INT_MIN, 1, true, 0},
        {-1, 1, true, 0},
        {0, INT_MIN, true, 0},
        {0, -1, true, 0},
        {3536, 0, true, 0},
        {INT_MAX, 1, true, 0},
        {INT_MAX, INT_MAX, true, 0},
        {3535, 1, true, 0},  // in place at the height: band 35 does not exist
        {5, INT_MAX, false, 3530},
        {3534, INT_MAX, false, 1},
        {0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << ", " << c.count);
        for (unsigned short flags : {0, 2, 0xFFFF}) {
            if (c.refused) {
                EXPECT_THROW(WABAND(&image, c.first, c.count, flags), wabadparams);
                EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
                continue;
            }
            WABAND window(&image, c.first, c.count, flags);
            EXPECT_EQ(QornTestPeer::Count(window), c.rows);
            if (c.rows) EXPECT_NE(window.GetAddress(), nullptr);
        }
    }
    EXPECT_THROW(WABAND(nullptr, 0, 1, 0), wabadparams);

    // The widest 24-bit rows: a count of INT_MAX is cut before its product
    // with the row length is taken.
    WA wide(WA_TYPE_RGB, 10562, 100, nullptr);
    WABAND window(&wide, 1, INT_MAX, 2);
    EXPECT_EQ(QornTestPeer::Count(window), 99);
    std::memset(window.GetAddress(), 0xAB, static_cast<size_t>(99) * wide.GetBPLine());
}

TEST_F(Hostile, DibBandNumbers) {
    WA image(WA_TYPE_1, 100, 100, nullptr);
    WADIB view(&image);
    const int pages = view.GetDIBNum();
    for (int band : {INT_MIN, -1, pages, pages + 1, 65536, 65536 + 1, INT_MAX}) {
        SCOPED_TRACE(band);
        POINT point{7, 7};
        EXPECT_THROW(view.SetDIB(band, 0, point), wabadparams);
        EXPECT_EQ(point.x, 7);
        EXPECT_EQ(point.y, 7);
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    }
    EXPECT_EQ(WADIB::GetDIBNum(nullptr), 0);
    EXPECT_THROW(WADIB(nullptr), wabadparams);
}

TEST_F(Hostile, CopyRefusalsAndExtremePoints) {
    std::vector<PALETTEENTRY> palette(16);
    WA dst(WA_TYPE_4, 20, 10, palette.data());
    WA src(WA_TYPE_4, 13, 7, palette.data());
    std::mt19937 random(5);
    model::Raster want = model::Fill(dst, random);
    const model::Raster from = model::Fill(src, random);
    POINT origin{0, 0};
    for (int n : {0, -1, INT_MIN}) {
        EXPECT_EQ(WA::Copy(dst, &origin, src, &origin, n, 5, 12), 0);
        EXPECT_EQ(WA::Copy(dst, &origin, src, &origin, 5, n, 12), 0);
    }
    EXPECT_EQ(WA::Copy(dst, nullptr, src, &origin, 5, 5, 12), 0);
    EXPECT_EQ(WA::Copy(dst, &origin, src, nullptr, 5, 5, 12), 0);
    EXPECT_TRUE(model::Read(dst) == want);

    // Every pairing of extreme points and sizes: the result of exact arithmetic.
    const int coords[] = {INT_MIN, -3, 0, 4, INT_MAX};
    for (int dx : coords)
        for (int dy : {INT_MIN, 0, 2, INT_MAX})
            for (int sx : coords)
                for (int sy : {INT_MIN, -1, 0, INT_MAX})
                    for (int size : {3, INT_MAX}) {
                        POINT dp{dx, dy}, sp{sx, sy};
                        ASSERT_EQ(WA::Copy(dst, &dp, src, &sp, size, size, 0), 1);
                        want = model::Copy(want, dp, from, sp, size, size, 0);
                        ASSERT_TRUE(model::Read(dst) == want)
                            << "dst (" << dx << ", " << dy << "), src (" << sx << ", " << sy << "), size " << size;
                    }
}

TEST_F(Hostile, ConverterCountsOfZeroOrLessWriteNothing) {
    const unsigned char src[4] = {0xA5, 0x3C, 0x12, 0x34};
    PALETTEENTRY palette[256] = {};
    for (int count : kWild) {
        if (count > 0) continue;
        unsigned char dst[8];
        std::memset(dst, 0xEE, sizeof dst);
        WA_Conv_1_To_8(src, 0, count, dst);
        WA_Conv_4_To_8(src, 0, count, dst);
        WA_Conv_1_To_Gray(src, 0, count, dst);
        WA_Conv_4_To_Gray(src, 0, count, dst, palette);
        WA_Conv_8_To_Gray(src, 0, count, dst, palette);
        WA_Conv_RGB_To_Gray(src, 0, count, dst);
        WA_Conv_1_To_RGB(src, 0, count, dst);
        WA_Conv_4_To_RGB(src, 0, count, dst, palette);
        WA_Conv_8_To_RGB(src, 0, count, dst, palette);
        WA_Conv_Gray_To_RGB(src, 0, count, dst);
        for (unsigned char b : dst) EXPECT_EQ(b, 0xEE) << "count " << count;
    }
}

}  // namespace

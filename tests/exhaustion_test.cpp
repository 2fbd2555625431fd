/*
 * exhaustion_test.cpp - memory that really runs out, in the 32-bit DLL, where
 * the address space ends long before this machine's memory: pages are made
 * until a lock throws wabadparams, every pixel written stays readable, and
 * once the pages are freed the library works again. Natively the address
 * space outlasts any test, so the case is skipped there.
 */
#include <cstdio>

#include "checked.h"
#include "store/page_p.h"

namespace {

using Exhaustion = Checked;

/* A bilevel image of one row a band, each page close to the largest:
 * 65536 pages of 31744 bytes are 2 GiB, more than a 32-bit process can hold
 * beside its code. */
constexpr int kWidth = 31688 * 8;
constexpr int kBands = 65536;

int PixelOf(int band) { return (band * 7919) % kWidth; }

TEST_F(Exhaustion, PagesUntilTheAddressSpaceEndsThenAgain) {
    if (!kSmallAddressSpace) GTEST_SKIP() << "the address space outlasts the test";
    WA* image = new WA(WA_TYPE_1, kWidth, kBands, nullptr);
    ASSERT_EQ(image->GetBandSize(), 1);
    int made = 0;
    {
        WAPIX pix(image, 1);
        try {
            for (; made < kBands; ++made) ASSERT_EQ(pix.SetPixel(PixelOf(made), made, 1, 0, 0), 1);
        } catch (const wabadparams&) {}
    }
    std::printf("pages made before the address space ended: %d of %d bytes\n", made,
                static_cast<int>(qstore::PageBlockBytes(static_cast<DWORD>(image->GetBPLine()))));
    ASSERT_GT(made, 1000) << "pages made before the address space ended";
    ASSERT_LT(made, kBands) << "the address space did not end";
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    WAMEMINFO info{};
    ASSERT_EQ(image->GetMemInfo(&info), 1);
    EXPECT_EQ(info.bandsWithPage, static_cast<DWORD>(made)) << "no page is kept for the band that failed";
    {
        WAPIX pix(image, 0);
        int wrong = 0;
        for (int band = 0; band < made; ++band) {
            char value = 0;
            pix.GetPixel(PixelOf(band), band, &value, nullptr, nullptr);
            wrong += value != 1;
        }
        EXPECT_EQ(wrong, 0) << "pixels lost among " << made << " bands";
    }
    image->Release();
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);

    WA again(WA_TYPE_1, kWidth, 64, nullptr);
    WAPIX pix(&again, 1);
    for (int band = 0; band < 64; ++band) EXPECT_EQ(pix.SetPixel(PixelOf(band), band, 1, 0, 0), 1);
}

}  // namespace

// Page stores in sections: pages of the paging file's sections and of a swap
// folder's files behind a window cache smaller than the images, every pixel
// checked, the cache's bound kept, and each way a lock cannot be served (a
// map that fails, every window pinned, a section that cannot be added, a slot
// without backing) failing as a lock fails, with the image usable afterwards.
#include "checked.h"
#include "peer.h"

#include "QornC.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMB = 1024 * 1024;
constexpr std::size_t kWindow = kMB;  // the store maps 1 MB windows of 32 slots

/* Chooses a section store with a small cache for one test, and global memory
 * again after it (the checked fixture has freed every page by then). */
class PageStore : public Checked, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        Checked::SetUp();
        folder = std::filesystem::path(::testing::TempDir()) / "qorn-swap";
        std::filesystem::create_directories(folder);
        Choose(4 * kMB);
    }
    void TearDown() override {
        Checked::TearDown();
        EXPECT_EQ(WA::SetPageStore(WA_STORE_GLOBAL, nullptr, 0), 1);
        if (GetParam() == WA_STORE_SWAP_FOLDER)
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the swap files are gone with the store";
    }
    void Choose(std::size_t cache) { ASSERT_EQ(WA::SetPageStore(GetParam(), folder.string().c_str(), cache), 1); }
    std::filesystem::path folder;
};

/* Writes band b's mark into its first and last row byte, through a band
 * cursor; reads it back the same way. */
unsigned char Mark(unsigned band) { return static_cast<unsigned char>(band * 7 + 1); }

void WriteBand(WA& image, unsigned band) {
    qstore::BandCursor cursor(image, qstore::kForWriting);
    const DWORD y = band * static_cast<DWORD>(image.GetBandSize());
    unsigned char* row = cursor.Row(y);
    row[0] = row[image.GetBPLine() - 1] = Mark(band);
}

bool BandHolds(WA& image, unsigned band) {
    qstore::BandCursor cursor(image, qstore::kForReading);
    const unsigned char* row = cursor.Row(band * static_cast<DWORD>(image.GetBandSize()));
    return row[0] == Mark(band) && row[image.GetBPLine() - 1] == Mark(band) && row[1] == 0;
}

// An image of five times the cache, written and read band by band, then
// copied and unshared: every pixel as written, and no more mapped than the
// cache holds.
TEST_P(PageStore, ImagesLargerThanTheCacheKeepEveryPixel) {
    WA image(WA_TYPE_RGB, 2480, 3508 * 3 / 4, nullptr);  // 20 MB in 32 KB slots
    const unsigned bands = QornTestPeer::PageCount(image);
    std::size_t mostMapped = 0;
    for (unsigned band = 0; band < bands; ++band) {
        WriteBand(image, band);
        mostMapped = std::max(mostMapped, QornTest_MappedPageBytes());
    }
    auto copy = std::make_unique<WA>(image);
    for (unsigned band = 0; band < bands; band += 2) {
        qstore::BandCursor cursor(*copy, qstore::kForWriting);  // unshares
        cursor.Row(band * static_cast<DWORD>(copy->GetBandSize()))[1] = 9;
    }
    for (unsigned band = 0; band < bands; ++band) {
        ASSERT_TRUE(BandHolds(image, band)) << "band " << band;
        mostMapped = std::max(mostMapped, QornTest_MappedPageBytes());
    }
    EXPECT_LE(mostMapped, 4 * kMB);
    EXPECT_GT(mostMapped, 2 * kMB) << "the cache was used";
    std::string problem = QornTestPeer::CheckShares({&image, copy.get()});
    EXPECT_EQ(problem, "");
    copy.reset();
    for (unsigned band = 0; band < bands; ++band) ASSERT_TRUE(BandHolds(image, band)) << "band " << band;
}

// Each failure point of the store, once: the lock or the make throws, nothing
// changes, and the same call succeeds afterwards.
TEST_P(PageStore, EachFailureOfTheStoreFailsOneLock) {
    // 667 bands of 3 rows, a slot each, in the order they are made: bands
    // 0-31 in the first window, 32-63 in the second, and so on.
    WA image(WA_TYPE_GRAY, 8000, 2000, nullptr);
    // Six windows through a cache of four: band 0's is unmapped again.
    for (unsigned band = 0; band < 32 * 6; ++band) WriteBand(image, band);
    const struct {
        const char* what;
        int kind;
        unsigned band;  // locked for writing
    } cases[] = {
        {"a window that cannot be mapped", QORN_FAULT_WINDOW_MAP, 0},
        {"a slot without backing (a full disk)", QORN_FAULT_SLOT_BACKING, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int stateBefore = QornTestPeer::State(image, c.band);
        {
            FaultScope fault(c.kind, 1, 1);
            EXPECT_THROW(WriteBand(image, c.band), wabadparams);
        }
        EXPECT_EQ(QornTestPeer::State(image, c.band), stateBefore);
        WriteBand(image, c.band);
        EXPECT_TRUE(BandHolds(image, c.band));
    }
    EXPECT_TRUE(BandHolds(image, 191));
}

// With every window pinned, one more window cannot be had: that lock fails
// until a pin is given back.
TEST_P(PageStore, EveryWindowPinnedFailsTheNextLock) {
    WA image(WA_TYPE_GRAY, 8000, 2000, nullptr);  // a slot a band, made in order: 32 bands a window
    for (unsigned band = 0; band <= 4 * 32; ++band) WriteBand(image, band);
    std::vector<std::unique_ptr<WA::WAPAGE_AUTO>> pins;
    for (unsigned short band = 0; band < 4 * 32; band += 32)
        pins.push_back(std::make_unique<WA::WAPAGE_AUTO>(&image, band, 1));  // four windows: the whole cache
    EXPECT_THROW(WriteBand(image, 4 * 32), wabadparams);
    WriteBand(image, 1);  // a window that is pinned already serves
    pins.pop_back();
    WriteBand(image, 4 * 32);
    EXPECT_TRUE(BandHolds(image, 4 * 32));
}

// A store that cannot add a section fails the page that needs one; the
// pages made so far stay.
TEST_P(PageStore, ASectionThatCannotBeAddedFailsThePageThatNeedsIt) {
    WA image(WA_TYPE_GRAY, 8000, 4 * 2100, nullptr);  // 2100 bands: past one 64 MB section of 2048 slots
    unsigned band = 0;
    {
        FaultScope fault(QORN_FAULT_SECTION_GROW, 1, 1);
        try {
            for (; band < 2100; ++band) WriteBand(image, band);
        } catch (const wabadparams&) {}
    }
    EXPECT_EQ(band, 2048u) << "the first section's slots serve";
    EXPECT_EQ(QornTestPeer::State(image, band), 0);
    for (; band < 2100; ++band) WriteBand(image, band);
    for (unsigned b = 0; b < 2100; b += 97) EXPECT_TRUE(BandHolds(image, b)) << "band " << b;
}

// The choice is refused while a page lives, and for a store it does not know.
TEST_P(PageStore, StoreIsChosenOnlyWhileNoPageLives) {
    {
        WA image(WA_TYPE_GRAY, 100, 100, nullptr);
        WriteBand(image, 0);
        EXPECT_EQ(WA::SetPageStore(WA_STORE_GLOBAL, nullptr, 0), 0);
        EXPECT_EQ(QornC_SetPageStore(QORNC_STORE_GLOBAL, nullptr, 0), QORNC_FAILED);
        EXPECT_TRUE(BandHolds(image, 0));
    }
    EXPECT_EQ(WA::SetPageStore(7, nullptr, 0), 0);
    EXPECT_EQ(WA::SetPageStore(WA_STORE_SWAP_FOLDER, nullptr, 0), 0);
    EXPECT_EQ(QornC_SetPageStore(QORNC_STORE_SWAP_FOLDER, "", 0), QORNC_BAD_ARGUMENT);
    EXPECT_EQ(QornC_SetPageStore(GetParam(), folder.string().c_str(), 8 * kMB), QORNC_OK);
}

INSTANTIATE_TEST_SUITE_P(Stores, PageStore, ::testing::Values(WA_STORE_PAGING_FILE, WA_STORE_SWAP_FOLDER),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == WA_STORE_PAGING_FILE ? "PagingFile" : "SwapFolder");
                         });

}  // namespace

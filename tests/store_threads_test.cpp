// Images that share pages, used on several threads at once: each thread owns
// one image of a family of copies, writes its bands, copies and destroys its
// own image, while the others do the same on the pages they share. Run under
// ThreadSanitizer natively.
#include "checked.h"
#include "peer.h"
#include "store/band_cursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using StoreThreads = Checked;

constexpr int kThreadsPerFamily = 4;
constexpr int kRounds = 30;

// Writes `mark` into the first 64 bytes of every band.
void WriteBands(WA& image, unsigned char mark) {
    QornTestPeer::WalkRows(image, 0, image.GetH(), qstore::kForWriting, false, [&](int, unsigned char* rows, int) {
        std::memset(rows, mark, 64);
        return true;
    });
}

bool BandsHold(WA& image, unsigned char mark) {
    bool held = true;
    QornTestPeer::WalkRows(image, 0, image.GetH(), qstore::kForReading, false, [&](int, unsigned char* rows, int) {
        held = std::all_of(rows, rows + 64, [mark](unsigned char b) { return b == mark; });
        return held;
    });
    return held;
}

TEST_F(StoreThreads, CopiesOfOneImageWriteAtTheSameTime) {
    const unsigned bands = 20;
    std::vector<std::unique_ptr<WA>> images;
    for (int family = 0; family < 2; ++family) {
        auto base = std::make_unique<WA>(WA_TYPE_RGB, 1000, 10 * bands, nullptr);
        ASSERT_EQ(QornTestPeer::PageCount(*base), bands);
        WriteBands(*base, 0xEE);
        for (int t = 1; t < kThreadsPerFamily; ++t) images.push_back(std::make_unique<WA>(*base));
        images.push_back(std::move(base));
    }

    std::vector<int> failures(images.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < images.size(); ++t) {
        threads.emplace_back([&, t] {
            std::unique_ptr<WA>& mine = images[t];
            if (!BandsHold(*mine, 0xEE)) ++failures[t];
            for (int round = 0; round < kRounds; ++round) {
                const unsigned char mark = static_cast<unsigned char>(t * kRounds + round);
                WriteBands(*mine, mark);
                // Replace the image by a copy of itself: the copy shares every
                // page, and the next round unshares them all again.
                auto copy = std::make_unique<WA>(*mine);
                mine = std::move(copy);
                if (!BandsHold(*mine, mark)) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (size_t t = 0; t < images.size(); ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_TRUE(BandsHold(*images[t], static_cast<unsigned char>(t * kRounds + kRounds - 1)));
        for (unsigned band = 0; band < bands; ++band)
            EXPECT_EQ(QornTestPeer::Shares(*images[t], static_cast<unsigned short>(band)), 1u);
    }
    EXPECT_EQ(QornTest_LivePageBlocks(), static_cast<long>(images.size() * bands));
    images.clear();
}

}  // namespace

// Threads that lock the bands of one image, which has no copies: the image's
// lock keeps them apart, so each band gets exactly one page on its first lock
// and keeps what every thread wrote into it.
TEST_F(StoreThreads, ThreadsLockTheBandsOfOneImageAtOnce) {
    const unsigned bands = 40;
    constexpr unsigned kThreads = 4;
    // Each fresh image gives the threads a race for every band's first lock.
    for (int trial = 0; trial < 20; ++trial) {
        WA image(WA_TYPE_RGB, 1000, 10 * bands, nullptr);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t)
            threads.emplace_back([&image, t] {
                // Every thread walks all bands in an order of its own (the
                // steps are prime to the band count), so each step locks.
                qstore::BandCursor cursor(image, qstore::kForWriting);
                for (int round = 0; round < 5; ++round)
                    for (unsigned i = 0; i < bands; ++i) {
                        const unsigned steps[kThreads] = {1, 3, 7, 9};
                        const unsigned band = (i * steps[t] + t) % bands;
                        cursor.Row(10 * band)[t] = static_cast<unsigned char>(band + 1);
                    }
            });
        for (std::thread& thread : threads) thread.join();

        ASSERT_EQ(QornTest_LivePageBlocks(), static_cast<long>(bands)) << "trial " << trial;
        for (unsigned band = 0; band < bands; ++band) {
            const std::vector<unsigned char> row = QornTestPeer::ReadRow(image, static_cast<int>(10 * band));
            for (unsigned t = 0; t < kThreads; ++t)
                ASSERT_EQ(row[t], band + 1) << "trial " << trial << ", band " << band << ", thread " << t;
        }
    }
}

// A copy within one image, rows moved down by one, while a copy that shares
// the image's pages writes all of its own on another thread: the image's rows
// come from the image alone, never from the pages its copy now writes.
TEST_F(StoreThreads, CopyWithinAnImageReadsOnlyItsOwnPages) {
    constexpr int kRowsPerBand = 10, kBands = 40, kHeight = kRowsPerBand * kBands;
    int mixed = 0, trial = 0;
    for (; trial < 1000 && !mixed; ++trial) {
        WA image(WA_TYPE_RGB, 1000, kHeight, nullptr);  // 3000 bytes a row: 10 rows a band
        ASSERT_EQ(image.GetBandSize(), kRowsPerBand);
        const auto fill = [](unsigned char value) {
            return [value](int, unsigned char* rows, int n) {
                std::memset(rows, value, static_cast<std::size_t>(n) * 3000);
                return true;
            };
        };
        QornTestPeer::WalkRows(image, 0, kHeight, qstore::kForWriting, false, fill(1));
        WA copy(image);
        std::atomic<bool> go{false}, done{false};
        std::thread writer([&] {
            while (!go.load()) std::this_thread::yield();
            while (!done.load()) QornTestPeer::WalkRows(copy, 0, kHeight, qstore::kForWriting, false, fill(2));
        });
        go.store(true);
        POINT to{0, 0}, from{0, 1};
        EXPECT_EQ(WA::Copy(image, &to, image, &from, 1000, kHeight - 1, WA_ROP_SRC), 1);
        done.store(true);
        writer.join();
        QornTestPeer::WalkRows(image, 0, kHeight, qstore::kForReading, false, [&](int, unsigned char* rows, int n) {
            mixed += static_cast<int>(std::count(rows, rows + n * 3000, 2));
            return true;
        });
    }
    EXPECT_EQ(mixed, 0) << "bytes of the copy in the image, trial " << trial;
}

// A reader of a band that its image then unshares holds the old page, which
// now belongs to the copies alone; the copies are destroyed on other threads
// while the reader lets go. Whichever unlock or destruction comes last frees
// the page, exactly once.
TEST_F(StoreThreads, ReaderLetsGoWhileTheLastSharersGo) {
    constexpr int kCopies = 3;
    for (int trial = 0; trial < 200; ++trial) {
        WA image(WA_TYPE_GRAY, 64, 64, nullptr);  // one band
        QornTestPeer::WriteRow(image, 0, std::vector<unsigned char>(64, 5));
        std::vector<std::unique_ptr<WA>> copies;
        for (int c = 0; c < kCopies; ++c) copies.push_back(std::make_unique<WA>(image));
        WA::WAPAGEHEADER* reader = QornTestPeer::LockPage(image, 0, qstore::kForReading);
        WA::WAPAGEHEADER* writer = QornTestPeer::LockPage(image, 0, qstore::kForWriting);  // unshares
        ASSERT_NE(reader, writer);
        std::vector<std::thread> threads;
        for (int c = 0; c < kCopies; ++c) threads.emplace_back([&copies, c] { copies[c].reset(); });
        const bool kept = qstore::PageRows(reader)[0] == 5;
        QornTestPeer::UnlockPage(image, reader);
        for (std::thread& thread : threads) thread.join();
        ASSERT_TRUE(kept) << "trial " << trial;
        ASSERT_EQ(QornTest_LivePageBlocks(), 1) << "trial " << trial << ": the old page was not freed once";
        QornTestPeer::UnlockPage(image, writer);
    }
}

// The image a family began with goes first, on one thread, while its copies
// lock, unshare and go on others; the family outlives its first image.
TEST_F(StoreThreads, FirstImageOfAFamilyGoesFirst) {
    for (int trial = 0; trial < 50; ++trial) {
        auto first = std::make_unique<WA>(WA_TYPE_RGB, 1000, 100, nullptr);  // 10 bands
        WriteBands(*first, 0x11);
        std::vector<std::unique_ptr<WA>> copies;
        for (int c = 0; c < 3; ++c) copies.push_back(std::make_unique<WA>(*first));
        std::vector<int> held(copies.size(), 0);
        std::vector<std::thread> threads;
        threads.emplace_back([&first] { first.reset(); });
        for (size_t c = 0; c < copies.size(); ++c)
            threads.emplace_back([&, c] {
                held[c] = BandsHold(*copies[c], 0x11);
                WriteBands(*copies[c], static_cast<unsigned char>(c));
                WA again(*copies[c]);  // a copy of a member joins the same family
                held[c] &= BandsHold(again, static_cast<unsigned char>(c));
                copies[c].reset();
                held[c] &= BandsHold(again, static_cast<unsigned char>(c));
            });
        for (std::thread& thread : threads) thread.join();
        for (size_t c = 0; c < copies.size(); ++c) ASSERT_EQ(held[c], 1) << "trial " << trial << ", copy " << c;
    }
}

// Band pages: the page header, the life of a page (made, shared, unshared,
// freed) seen through share counts, addresses and pixel bytes, and every
// failure of locking, copy-on-write, copying and destruction.
#include "checked.h"
#include "peer.h"
#include "store/page_p.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Pages = Checked;
using Peer = QornTestPeer;

template <typename T>
T Field(const WA::WAPAGEHEADER* page, int offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(page) + offset, sizeof value);
    return value;
}

// Writes one byte into a band's page through a write lock.
void Poke(WA& image, unsigned short band, unsigned offset, unsigned char value) {
    WA::WAPAGE_AUTO holder(&image, band, 1);
    qstore::PageRows(holder.operator->())[offset] = value;
}

unsigned char Peek(WA& image, unsigned short band, unsigned offset) {
    WA::WAPAGE_AUTO holder(&image, band, 0);
    return qstore::PageRows(holder.operator->())[offset];
}

TEST_F(Pages, BilevelPageIsAPackedDibInPlace) {
    WA image(WA_TYPE_1, 2480, 3508, nullptr);
    for (unsigned short band : {0, 34}) {
        SCOPED_TRACE(band);
        WA::WAPAGE_AUTO holder(&image, band, 0);
        const WA::WAPAGEHEADER* page = holder.operator->();
        EXPECT_EQ(Field<DWORD>(page, 0), 1u);         // share count
        EXPECT_EQ(Field<DWORD>(page, 4), 40u);        // biSize
        EXPECT_EQ(Field<LONG>(page, 8), 2480);        // biWidth
        EXPECT_EQ(Field<LONG>(page, 12), 101);        // biHeight: the full band, also on the last page
        EXPECT_EQ(Field<WORD>(page, 16), 1);          // biPlanes
        EXPECT_EQ(Field<WORD>(page, 18), 1);          // biBitCount
        EXPECT_EQ(Field<DWORD>(page, 20), 0u);        // BI_RGB
        EXPECT_EQ(Field<DWORD>(page, 24), 1094496u);  // the whole image's size
        EXPECT_EQ(Field<LONG>(page, 28), 0);
        EXPECT_EQ(Field<LONG>(page, 32), 0);
        EXPECT_EQ(Field<DWORD>(page, 36), 2u);
        EXPECT_EQ(Field<DWORD>(page, 40), 2u);
        const unsigned char colours[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(page) + 44, colours, 8), 0);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(page);
        for (unsigned i = qstore::kPageRowsOffset; i < 31568; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        EXPECT_EQ(QornTest_LockCount(page), 1u);
    }
}

TEST_F(Pages, OtherTypesHaveAnEmptyHead) {
    std::vector<PALETTEENTRY> palette(256, PALETTEENTRY{7, 7, 7, 7});
    for (int type : {int(WA_TYPE_4), int(WA_TYPE_8), int(WA_TYPE_GRAY), int(WA_TYPE_RGB), 3}) {
        SCOPED_TRACE(type);
        WA image(type, 300, 50, palette.data());
        WA::WAPAGE_AUTO holder(&image, 0, 1);
        const auto* bytes = reinterpret_cast<const unsigned char*>(holder.operator->());
        EXPECT_EQ(Field<DWORD>(holder.operator->(), 0), 1u);
        for (unsigned i = 4; i < qstore::kPageRowsOffset; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST_F(Pages, PageNumbersStopAtThePageCount) {
    WA image(WA_TYPE_1, 2480, 3508, nullptr);
    WA::WAPAGEHEADER* last = Peer::LockPage(image, 34, 0);
    ASSERT_NE(last, nullptr);
    Peer::UnlockPage(image, last);
    EXPECT_THROW(Peer::LockPage(image, 35, 0), wabadparams);
    EXPECT_THROW(Peer::LockPage(image, 65535, 1), wabadparams);
    EXPECT_EQ(Peer::State(image, 33), 0) << "a refused lock makes no page";
    Peer::UnlockPage(image, nullptr);
    int notABlock = 0;
    Peer::UnlockPage(image, reinterpret_cast<WA::WAPAGEHEADER*>(&notABlock));
    EXPECT_EQ(WA::EnableSwapping(1), 0);
}

TEST_F(Pages, LocksAreCountedPerBlock) {
    WA image(WA_TYPE_GRAY, 64, 64, nullptr);
    WA::WAPAGEHEADER* read = Peer::LockPage(image, 0, 0);
    WA::WAPAGEHEADER* write = Peer::LockPage(image, 0, 1);
    EXPECT_EQ(read, write) << "a write lock of an unshared page makes no copy";
    EXPECT_EQ(QornTest_LockCount(read), 2u);
    Peer::UnlockPage(image, write);
    EXPECT_EQ(QornTest_LockCount(read), 1u);
    Peer::UnlockPage(image, read);
    EXPECT_EQ(QornTest_LockCount(read), 0u);
    EXPECT_EQ(QornTest_LivePageBlocks(), 1);
}

// An address is found from the block that starts there now: the address of
// a freed page, which this thread locked last, names no block, also when the
// next page takes over what the platform kept of the freed one.
TEST_F(Pages, AFreedPageIsNoLongerFoundFromItsAddress) {
    auto* first = new WA(WA_TYPE_GRAY, 64, 64, nullptr);
    WA::WAPAGEHEADER* freed = Peer::LockPage(*first, 0, 1);
    Peer::UnlockPage(*first, freed);
    const std::size_t pageBytes = Peer::PageAllocSize(*first);
    delete first;
    // Takes the freed memory where the allocator hands it out again, so that
    // the next page lies elsewhere.
    std::vector<unsigned char> taken(pageBytes);
    WA image(WA_TYPE_GRAY, 64, 64, nullptr);
    WA::WAPAGEHEADER* live = Peer::LockPage(image, 0, 1);
    EXPECT_EQ(QornTest_LockCount(live), 1u);
    EXPECT_EQ(QornTest_LockCount(freed), freed == live ? 1u : 0u);
    Peer::UnlockPage(image, live);
}

TEST_F(Pages, CopyOnWriteUnsharesOneBand) {
    WA image(WA_TYPE_RGB, 1000, 100, nullptr);  // 3000 bytes a row, 10 rows a band, 10 bands
    ASSERT_EQ(Peer::PageCount(image), 10u);
    for (unsigned short band = 0; band < 6; ++band) Poke(image, band, 7, static_cast<unsigned char>(band + 1));
    auto copy = std::make_unique<WA>(image);
    EXPECT_EQ(QornTest_LivePageBlocks(), 6) << "copying copies no page";
    for (unsigned short band = 0; band < 6; ++band) {
        EXPECT_EQ(Peer::Shares(image, band), 2u);
        EXPECT_EQ(Peer::Handle(image, band), Peer::Handle(*copy, band));
    }
    EXPECT_EQ(Peer::State(*copy, 6), 0) << "bands without a page stay without one";

    HGLOBAL shared = Peer::Handle(image, 3);
    Poke(image, 3, 7, 0xAA);
    EXPECT_NE(Peer::Handle(image, 3), shared);
    EXPECT_EQ(Peer::Handle(*copy, 3), shared);
    EXPECT_EQ(Peer::Shares(image, 3), 1u);
    EXPECT_EQ(Peer::Shares(*copy, 3), 1u);
    EXPECT_EQ(Peek(image, 3, 7), 0xAA);
    EXPECT_EQ(Peek(*copy, 3, 7), 4) << "the copy keeps the old rows";
    EXPECT_EQ(QornTest_LivePageBlocks(), 7);

    Poke(*copy, 3, 7, 0xBB);
    EXPECT_EQ(Peer::Handle(*copy, 3), shared) << "the last holder writes in place";
    EXPECT_EQ(Peek(image, 3, 7), 0xAA);

    Poke(image, 7, 0, 1);
    Poke(*copy, 7, 0, 2);
    EXPECT_NE(Peer::Handle(image, 7), Peer::Handle(*copy, 7)) << "each made its own page";
    EXPECT_EQ(QornTest_LivePageBlocks(), 9);

    copy.reset();
    EXPECT_EQ(QornTest_LivePageBlocks(), 7);
    for (unsigned short band = 0; band < 6; ++band) EXPECT_EQ(Peer::Shares(image, band), 1u);
    EXPECT_EQ(Peek(image, 5, 7), 6);
}

TEST_F(Pages, DestructionOrderDoesNotMatter) {
    for (bool sourceFirst : {true, false}) {
        auto source = std::make_unique<WA>(WA_TYPE_1, 500, 2000, nullptr);  // 5 bands of 495 rows
        for (unsigned short band = 0; band < 4; ++band) Poke(*source, band, 0, 0x80);
        auto copy = std::make_unique<WA>(*source);
        Poke(*copy, 1, 0, 0x40);
        Poke(*source, 2, 0, 0x20);
        EXPECT_EQ(QornTest_LivePageBlocks(), 6);
        (sourceFirst ? source : copy).reset();
        EXPECT_EQ(QornTest_LivePageBlocks(), 4);
        WA& left = sourceFirst ? *copy : *source;
        for (unsigned short band = 0; band < 4; ++band) EXPECT_EQ(Peer::Shares(left, band), 1u);
        (sourceFirst ? copy : source).reset();
        EXPECT_EQ(QornTest_LivePageBlocks(), 0);
    }
}

TEST_F(Pages, ReaderKeepsTheOldPageWhenTheImageUnshares) {
    WA image(WA_TYPE_GRAY, 64, 64, nullptr);
    Poke(image, 0, 0, 5);
    WA copy(image);
    WA::WAPAGEHEADER* reader = Peer::LockPage(image, 0, 0);
    WA::WAPAGEHEADER* writer = Peer::LockPage(image, 0, 1);
    EXPECT_NE(reader, writer);
    qstore::PageRows(writer)[0] = 9;
    EXPECT_EQ(qstore::PageRows(reader)[0], 5);
    EXPECT_EQ(Peek(copy, 0, 0), 5);
    Peer::UnlockPage(image, writer);
    Peer::UnlockPage(image, reader);
}

// More readers of one page than a block's lock count can hold: the page that
// its image unshares under them lives until the last of them lets go.
TEST_F(Pages, ManyReadersKeepAnUnsharedPage) {
    constexpr int kReaders = 300;
    WA image(WA_TYPE_GRAY, 64, 64, nullptr);
    Poke(image, 0, 0, 5);
    auto copy = std::make_unique<WA>(image);
    std::vector<WA::WAPAGEHEADER*> readers;
    for (int r = 0; r < kReaders; ++r) readers.push_back(Peer::LockPage(image, 0, 0));
    Poke(image, 0, 0, 9);  // unshares: the readers hold the page the copy keeps
    copy.reset();
    for (int r = 0; r < kReaders; ++r) {
        ASSERT_EQ(QornTest_LivePageBlocks(), 2) << "after " << r << " of " << kReaders << " readers let go";
        ASSERT_EQ(qstore::PageRows(readers[r])[0], 5);
        Peer::UnlockPage(image, readers[r]);
    }
    EXPECT_EQ(QornTest_LivePageBlocks(), 1) << "the last reader freed it";
}

TEST_F(Pages, ReaderOutlivesTheLastSharerOfItsPage) {
    WA image(WA_TYPE_GRAY, 64, 64, nullptr);
    Poke(image, 0, 0, 5);
    auto copy = std::make_unique<WA>(image);
    WA::WAPAGEHEADER* reader = Peer::LockPage(image, 0, 0);
    Poke(image, 0, 0, 9);  // the image unshares the band; the reader keeps the old page
    copy.reset();          // its last sharer goes
    EXPECT_EQ(QornTest_LivePageBlocks(), 2) << "the old page lives while it is locked";
    EXPECT_EQ(qstore::PageRows(reader)[0], 5);
    Peer::UnlockPage(image, reader);
    EXPECT_EQ(QornTest_LivePageBlocks(), 1) << "its last unlock freed it";
    EXPECT_EQ(Peek(image, 0, 0), 9);
}

TEST_F(Pages, MemoryReportCountsSharedPagesOnce) {
    WA image(WA_TYPE_1, 2480, 3508, nullptr);  // 35 bands, 31568-byte pages
    for (unsigned short band = 0; band < 10; ++band) Poke(image, band, 0, 1);
    WA copy(image);
    Poke(copy, 2, 0, 7);   // unshared again
    Poke(copy, 20, 0, 7);  // a page of the copy's own
    const long pagesBefore = QornTest_LivePageBlocks();

    WAMEMINFO a{}, b{};
    ASSERT_EQ(image.GetMemInfo(&a), 1);
    ASSERT_EQ(copy.GetMemInfo(&b), 1);
    EXPECT_EQ(QornTest_LivePageBlocks(), pagesBefore) << "the report makes no page";
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    EXPECT_EQ(a.bands, 35u);
    EXPECT_EQ(a.pageBytes, 31568u);
    EXPECT_EQ(a.bandsWithPage, 10u);
    EXPECT_EQ(a.pagesAlone, 1u);
    EXPECT_EQ(a.pagesShared, 9u);
    EXPECT_EQ(a.bytesAlone, 31568u);
    EXPECT_EQ(a.bytesToWrite, (25u + 9u) * 31568u);
    EXPECT_EQ(b.bandsWithPage, 11u);
    EXPECT_EQ(b.pagesAlone, 2u);
    EXPECT_EQ(b.pagesShared, 9u);
    EXPECT_EQ(b.bytesToWrite, (24u + 9u) * 31568u);

    {
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 1, 1);
        WAMEMINFO again{};
        EXPECT_EQ(image.GetMemInfo(&again), 1) << "the report locks no page";
        EXPECT_EQ(again.pagesShared, 9u);
    }
    EXPECT_EQ(image.GetMemInfo(nullptr), 0);
}

// Everything a failed page operation must leave as it was.
struct StoreState {
    std::vector<int> states;
    std::vector<HGLOBAL> handles;
    std::vector<unsigned> shares;
    long livePages;
    long lockedPages;
    bool operator==(const StoreState& o) const {
        return states == o.states && handles == o.handles && shares == o.shares && livePages == o.livePages &&
               lockedPages == o.lockedPages;
    }
};

StoreState Snapshot(WA& image) {
    StoreState s;
    for (unsigned band = 0; band < Peer::PageCount(image); ++band) {
        s.states.push_back(Peer::State(image, band));
        s.handles.push_back(Peer::Handle(image, band));
        s.shares.push_back(Peer::Shares(image, static_cast<unsigned short>(band)));
    }
    s.livePages = QornTest_LivePageBlocks();
    s.lockedPages = QornTest_LockedPageBlocks();
    return s;
}

TEST_F(Pages, FailedLocksChangeNothing) {
    WA image(WA_TYPE_GRAY, 64, 2000, nullptr);  // bands of 495 rows, 5 bands
    Poke(image, 0, 0, 1);
    Poke(image, 1, 0, 2);
    WA copy(image);
    const StoreState before = Snapshot(image);
    struct Case {
        const char* what;
        int kind;
        long nth;
        unsigned short band;
        int write;
    };
    const Case cases[] = {
        {"first lock, no block", QORN_FAULT_PAGE_ALLOC, 1, 3, 0},
        {"first write lock, no block", QORN_FAULT_PAGE_ALLOC, 1, 3, 1},
        {"existing page cannot be locked", QORN_FAULT_BLOCK_LOCK, 1, 0, 0},
        {"copy-on-write, no block", QORN_FAULT_PAGE_ALLOC, 1, 1, 1},
        // Locks on that path: the shared page, the new page inside its making, the new page.
        {"copy-on-write, new page not locked while made", QORN_FAULT_BLOCK_LOCK, 2, 1, 1},
        {"copy-on-write, new page not locked", QORN_FAULT_BLOCK_LOCK, 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            FaultScope fault(c.kind, c.nth);
            EXPECT_THROW(Peer::LockPage(image, c.band, c.write), wabadparams);
        }
        EXPECT_TRUE(Snapshot(image) == before);
        EXPECT_EQ(Peek(image, 1, 0), 2);
    }
}

// A write that could not be done must not look done: a new page that cannot
// be locked for the caller is freed, and the lock throws like every other
// failed lock.
TEST_F(Pages, NewPageThatCannotBeLockedIsFreedAndThrows) {
    WA image(WA_TYPE_1, 64, 64, nullptr);
    {
        // The first lock is the one inside making the page, the second the caller's.
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 2);
        EXPECT_THROW(Peer::LockPage(image, 0, 1), wabadparams);
    }
    EXPECT_EQ(Peer::State(image, 0), 0);
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    WA::WAPAGE_AUTO holder(&image, 0, 0);
    EXPECT_EQ(Field<LONG>(holder.operator->(), 8), 64) << "the next lock makes the page afresh";
}

// Sharing pages and giving them up lock none: a copy and the destruction of
// images, with or without a family, go on while every lock fails, and leave
// the counts right.
TEST_F(Pages, CopyAndDestructionLockNoPage) {
    std::vector<PALETTEENTRY> palette(256);
    auto source = std::make_unique<WA>(WA_TYPE_8, 100, 5000, palette.data());  // 16 bands of 316 rows
    for (unsigned short band : {0, 2, 3, 5, 9}) Poke(*source, band, 1, static_cast<unsigned char>(band));
    auto alone = std::make_unique<WA>(WA_TYPE_GRAY, 64, 2000, nullptr);
    for (unsigned short band = 0; band < 3; ++band) Poke(*alone, band, 0, 1);
    std::unique_ptr<WA> copy;
    {
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 1, 1);
        copy = std::make_unique<WA>(*source);
        EXPECT_EQ(QornTest_FaultCalls(), 0);
        alone.reset();
        EXPECT_EQ(QornTest_LivePageBlocks(), 5) << "the image that shared nothing freed its pages";
        source.reset();
        EXPECT_EQ(QornTest_FaultCalls(), 0);
    }
    EXPECT_EQ(QornTest_LivePageBlocks(), 5) << "the copy keeps the shared pages";
    EXPECT_EQ(Peer::Shares(*copy, 9), 1u);
    EXPECT_EQ(Peek(*copy, 9, 1), 9);
}

}  // namespace

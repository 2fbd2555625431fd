// Band window: the choice of mode and the rows each window sees in an A4
// bilevel image and its neighbours, write-back and discard, copy-on-write,
// failed construction, a write-back that fails part-way and one that fails
// while another exception passes.
#include "checked.h"
#include "peer.h"
#include "store/page_p.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using BandWindow = Checked;

// Byte j of row y is y * 7 + j * 3 + 1 modulo 256, so row 2 starts with 15. As 7 is odd, 256
// consecutive rows all start differently, and a row taken from a wrong place nearby shows up.
Bytes Pattern(const WA& image, int y) {
    Bytes row(static_cast<std::size_t>(image.GetBPLine()));
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<unsigned char>(y * 7 + j * 3 + 1);
    return row;
}

void FillRows(WA& image, int first, int end) {
    for (int y = first; y < end; ++y) QornTestPeer::WriteRow(image, y, Pattern(image, y));
}

// Row i counts from the window's first row, not the image's, and must be below the window's count.
// The stride is GetBPLine in both modes.
Bytes WindowRow(const WABAND& window, const WA& image, int i) {
    const unsigned char* row = window.GetAddress() + static_cast<std::size_t>(i) * image.GetBPLine();
    return Bytes(row, row + image.GetBPLine());
}

struct WindowCase {
    int first, count;
    unsigned short flags;
    int expectedCount;
    bool inPlace;
    bool writes;  // in place: locked for writing
};

// Each window is made over a copy of a filled A4 page, so that a write lock
// shows as a duplicated page and a read lock as a page still shared.
TEST_F(BandWindow, WindowsOfAnA4BilevelImage) {
    WA source(WA_TYPE_1, 2480, 3508, nullptr);
    ASSERT_EQ(source.GetBPLine(), 312);
    ASSERT_EQ(source.GetBandSize(), 101);
    FillRows(source, 0, 3508);
    // A window is in place when first is a multiple of 101 and the rows left after clipping to the
    // height fit in that band; otherwise it is buffered. {3434, 200} starts band 34 and is clipped
    // to 3508 - 3434 = 74 rows, so it is in place, while {100, 2} straddles bands 0 and 1. For {5,
    // INT_MAX}, first + count would overflow an int. The flag bit of value 2 decides on writing:
    // 0xFFFF has it, 0xFFFD does not.
    const WindowCase cases[] = {
        {101, 50, 2, 50, true, true},   {101, 101, 0, 101, true, false},     {100, 2, 0, 2, false, false},
        {0, 102, 0, 102, false, false}, {3500, 100, 0, 8, false, false},     {3434, 200, 2, 74, true, true},
        {3508, 1, 0, 0, false, false},  {5, INT_MAX, 0, 3503, false, false}, {0, 0, 0, 0, true, false},
        {0, 50, 1, 50, true, false},    {0, 50, 0xFFFF, 50, true, true},     {202, 101, 0xFFFD, 101, true, false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "WABAND(image, " << c.first << ", " << c.count << ", " << c.flags << ")");
        WA image(source);
        {
            WABAND window(&image, c.first, c.count, c.flags);
            EXPECT_EQ(QornTestPeer::Count(window), c.expectedCount);
            EXPECT_EQ(QornTestPeer::Buffered(window), !c.inPlace);
            const auto band = static_cast<unsigned short>(c.first / 101);
            if (c.inPlace) {
                EXPECT_EQ(window.GetAddress(), qstore::PageRows(QornTestPeer::PageAddress(image, band)));
                EXPECT_EQ(QornTest_LockCount(window.GetAddress() - qstore::kPageRowsOffset), 1u);
                EXPECT_EQ(QornTest_LockedPageBlocks(), 1);
                // Source and copy share the page, which counts 2; a write lock gives this image
                // its own, leaving 1.
                EXPECT_EQ(QornTestPeer::Shares(image, band), c.writes ? 1u : 2u);
            } else {
                EXPECT_NE(window.GetAddress(), nullptr);
                EXPECT_EQ(QornTest_LockedPageBlocks(), 0) << "a buffered window holds no page";
                if (c.first < 3508) EXPECT_EQ(QornTestPeer::Shares(image, band), 2u);
            }
            for (int i = 0; i < c.expectedCount; ++i)
                ASSERT_EQ(WindowRow(window, image, i), Pattern(image, c.first + i)) << "row " << i;
        }
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
        for (unsigned short b = 0; b < 35; ++b)
            if (!(c.inPlace && c.writes && b == c.first / 101))
                ASSERT_EQ(QornTestPeer::Shares(image, b), 2u) << "band " << b << " duplicated";
    }
}

TEST_F(BandWindow, WindowsOfOtherImages) {
    {
        WA exact(WA_TYPE_1, 2480, 3535, nullptr);  // 35 bands of exactly 101 rows
        const long heap = QornTest_LiveHeapBlocks();
        // 3535 is 35 * 101, the start of a band, so the empty window goes in place and fails. In
        // the A4 image, first = 3508 also equals the height but is no multiple of 101, and gives
        // an empty buffered window.
        EXPECT_THROW(WABAND(&exact, 3535, 1, 0), wabadparams) << "in place on page 35, which does not exist";
        EXPECT_EQ(QornTest_LiveHeapBlocks(), heap);
    }
    {
        WA dot(WA_TYPE_1, 1, 1, nullptr);
        WABAND window(&dot, 0, 5, 2);
        EXPECT_EQ(QornTestPeer::Count(window), 1);
        EXPECT_FALSE(QornTestPeer::Buffered(window));
        EXPECT_EQ(QornTest_LockedPageBlocks(), 1);
    }
    {
        WA fresh(WA_TYPE_1, 2480, 3508, nullptr);
        {
            WABAND empty(&fresh, 0, 0, 0);
            EXPECT_EQ(QornTestPeer::State(fresh, 0), 1) << "the empty in-place window still makes its page";
        }
        // Rows 150 to 249 lie in bands 1 and 2, so even a read makes those two pages, and band 3
        // stays without one.
        WABAND window(&fresh, 150, 100, 0);
        EXPECT_EQ(QornTestPeer::State(fresh, 1), 1);
        EXPECT_EQ(QornTestPeer::State(fresh, 2), 1);
        EXPECT_EQ(QornTestPeer::State(fresh, 3), 0);
        const Bytes zeros(312, 0);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(WindowRow(window, fresh, i), zeros) << "row " << i;
    }
}

// 24-bit A4 rows: 7440 bytes, 4 rows a band, so rows 2 to 10 span bands 0 to 2.
TEST_F(BandWindow, WriteBackReplacesTheRowsAndDiscardLeavesThem) {
    WA image(WA_TYPE_RGB, 2480, 3508, nullptr);
    ASSERT_EQ(image.GetBandSize(), 4);
    FillRows(image, 0, 20);
    {
        WABAND reading(&image, 2, 9, 0);
        // Nine rows across three bands force a buffer, so these bytes stay off the pages, and
        // without the write flag they are dropped at the end of the scope.
        std::memset(reading.GetAddress(), 0xEE, 9 * 7440);
    }
    for (int y = 0; y < 16; ++y) ASSERT_EQ(QornTestPeer::ReadRow(image, y), Pattern(image, y)) << "row " << y;

    WA copy(image);
    const Bytes mark(7440, 0xAB), other(7440, 0x5C);
    {
        WABAND writing(&image, 2, 9, 2);
        ASSERT_TRUE(QornTestPeer::Buffered(writing));
        EXPECT_EQ(writing.GetAddress()[0], Pattern(image, 2)[0]);
        for (unsigned short b = 0; b < 3; ++b) EXPECT_EQ(QornTestPeer::Shares(image, b), 2u) << "band " << b;
        std::memset(writing.GetAddress(), 0xAB, 9 * 7440);
        QornTestPeer::WriteRow(image, 5, other);   // another view, under the window
        QornTestPeer::WriteRow(image, 12, other);  // and beside it
    }
    for (int y = 0; y < 16; ++y) {
        SCOPED_TRACE(y);
        // Row 5 gets the mark because the write-back at the end of the scope comes after the other
        // view's write. Rows 0, 1 and 11 share bands with the window yet keep their pattern: the
        // write-back must not replace whole bands.
        const Bytes expected = y >= 2 && y <= 10 ? mark : y == 12 ? other : Pattern(image, y);
        EXPECT_EQ(QornTestPeer::ReadRow(image, y), expected);
        EXPECT_EQ(QornTestPeer::ReadRow(copy, y), Pattern(copy, y)) << "the copy keeps its rows";
    }
    // Band 3 is not checked, since the direct write to row 12 falls in it (12 / 4 = 3).
    for (unsigned short b = 0; b < 3; ++b) EXPECT_EQ(QornTestPeer::Shares(image, b), 1u) << "band " << b;
    EXPECT_EQ(QornTestPeer::Shares(image, 4), 2u) << "a band beyond the window stays shared";
}

struct ConstructionFailure {
    const char* name;
    int first, count;
    unsigned short flags;
    // The kinds of call that can fail; nth picks the failing one, counted from 1. The argument
    // cases pass 0 for both, so the arguments alone must cause the refusal.
    int faultKinds;
    long nth;
};

TEST_F(BandWindow, FailedConstructionGivesBackWhatItHolds) {
    EXPECT_THROW(WABAND(nullptr, 0, 1, 0), wabadparams);
    const ConstructionFailure cases[] = {
        {"negative first", -1, 1, 0, 0, 0},
        {"negative count", 0, -1, 0, 0, 0},
        {"first beyond the height", 3509, 1, 0, 0, 0},
        {"buffer cannot be allocated", 100, 2, 0, QORN_FAULT_HEAP_ALLOC, 1},
        {"second band's page cannot be made", 100, 2, 2, QORN_FAULT_PAGE_ALLOC, 2},
        {"first band's lock returns no page", 100, 2, 2, QORN_FAULT_BLOCK_LOCK, 2},
        {"in-place page cannot be made", 101, 50, 2, QORN_FAULT_PAGE_ALLOC, 1},
        {"in-place lock returns no page", 101, 50, 2, QORN_FAULT_BLOCK_LOCK, 2},
    };
    for (const ConstructionFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // A new image has no pages yet, so the window must make those it needs and the page faults
        // have a call to hit.
        WA image(WA_TYPE_1, 2480, 3508, nullptr);
        const long heap = QornTest_LiveHeapBlocks();
        {
            FaultScope fault(c.faultKinds, c.nth);
            EXPECT_THROW(WABAND(&image, c.first, c.count, c.flags), wabadparams);
        }
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
        EXPECT_EQ(QornTest_LiveHeapBlocks(), heap) << "the buffer is given back";
    }
}

// Bands 0, 1 and 2 have pages; the write-back's lock of band 1 fails.
TEST_F(BandWindow, WriteBackThatFailsPartWay) {
    WA image(WA_TYPE_RGB, 2480, 3508, nullptr);
    FillRows(image, 0, 12);
    const long heap = QornTest_LiveHeapBlocks();
    // Made with new so that the destructor, which writes back, runs inside EXPECT_THROW. It must
    // be noexcept(false), or the exception would end in std::terminate.
    WABAND* window = new WABAND(&image, 2, 9, 2);
    std::memset(window->GetAddress(), 0xAB, 9 * 7440);
    {
        // Armed after construction, which takes locks of its own that would shift the count.
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 2);
        EXPECT_THROW(delete window, wabadparams);
    }
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    EXPECT_EQ(QornTest_LiveHeapBlocks(), heap);
    for (int y = 0; y < 12; ++y) {
        // Band 0 is written before the lock of band 1 fails, so rows 2 and 3 keep the mark:
        // nothing is rolled back.
        const Bytes expected = y == 2 || y == 3 ? Bytes(7440, 0xAB) : Pattern(image, y);
        EXPECT_EQ(QornTestPeer::ReadRow(image, y), expected) << "row " << y;
    }
}

TEST_F(BandWindow, FailedWriteBackWhileAnotherExceptionPassesIsDropped) {
    WA image(WA_TYPE_RGB, 2480, 3508, nullptr);
    FillRows(image, 0, 12);
    const long heap = QornTest_LiveHeapBlocks();
    bool caught = false;
    try {
        WABAND window(&image, 2, 9, 2);
        std::memset(window.GetAddress(), 0xAB, 9 * 7440);
        // A FaultScope declared here would be destroyed before the window during unwinding, so the
        // fault is armed by hand and disarmed after the handler.
        QornTest_ArmFault(QORN_FAULT_BLOCK_LOCK, 1, 1);
        // Unwinding destroys the window, whose write-back fails at its first lock. An exception
        // leaving that destructor now would call std::terminate, so it has to be swallowed.
        throw std::runtime_error("first");
    } catch (const std::runtime_error&) {
        caught = true;
    }
    QornTest_DisarmFault();
    EXPECT_TRUE(caught) << "the first exception reaches its handler";
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    EXPECT_EQ(QornTest_LiveHeapBlocks(), heap);
    // The first lock failed, so not even the rows in band 0 changed.
    for (int y = 0; y < 12; ++y) EXPECT_EQ(QornTestPeer::ReadRow(image, y), Pattern(image, y)) << "row " << y;
}

TEST_F(BandWindow, BufferRecordKeepsItsFirstBuffer) {
    WABAND::WABANDDATA record;
    record.Alloc(10);
    unsigned char* const buffer = record.buffer;
    ASSERT_NE(buffer, nullptr);
    // A second Alloc is ignored while a buffer is held, even for a larger size: the record still
    // has room for only 10 bytes.
    record.Alloc(100);
    EXPECT_EQ(record.buffer, buffer);
    EXPECT_EQ(QornTest_LiveHeapBlocks(), 1);

    WABAND::WABANDDATA starved;
    FaultScope fault(QORN_FAULT_HEAP_ALLOC, 1);
    // Failure raises no exception and leaves buffer null, so a caller has to test it after Alloc.
    starved.Alloc(10);
    EXPECT_EQ(starved.buffer, nullptr);
}

}  // namespace

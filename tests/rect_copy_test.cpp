/*
 * rect_copy_test.cpp - WA::Copy and WA::RowCopy: refusals, clipping (also with
 * points and sizes near the int limits), the raster operations, the pixel
 * formats, band walking, copy-on-write of the touched bands only, and failed
 * page locks. Results are compared with the per-pixel row copy of
 * reference.h and the rectangle model of transfer_model.h. Seeded cases print their seed and case number;
 * QORN_TEST_SEED and QORN_TEST_CASE replay one case alone.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "checked.h"
#include "peer.h"
#include "reference.h"
#include "store/band_cursor.h"
#include "store/page_p.h"
#include "transfer_model.h"

namespace {

char kPlanes[768];  // an all-black palette for the palette types

unsigned BaseSeed() {
    const char* text = std::getenv("QORN_TEST_SEED");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 20240611u;
}

/* False for every case but the one QORN_TEST_CASE names, when it is set. */
bool Selected(unsigned n) {
    const char* text = std::getenv("QORN_TEST_CASE");
    return !text || std::strtoul(text, nullptr, 10) == n;
}

std::string Replay(unsigned seed, unsigned n) {
    return "replay alone with QORN_TEST_SEED=" + std::to_string(seed) + " QORN_TEST_CASE=" + std::to_string(n);
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
    std::vector<unsigned char> bytes;
    for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
    return bytes;
}

void RowCopy(std::vector<unsigned char>& dst, int dstX, std::vector<unsigned char> src, int srcX, int count, int type,
             int rop) {
    QornTestPeer::RowCopy(reinterpret_cast<char*>(dst.data()), dstX, reinterpret_cast<char*>(src.data()), srcX, count,
                          type, rop);
}

int Copy(WA& dst, POINT dstPoint, WA& src, POINT srcPoint, int cx, int cy, int rop = 12) {
    return WA::Copy(dst, &dstPoint, src, &srcPoint, cx, cy, rop);
}

bool NoPageMade(const WA& image) {
    for (unsigned b = 0; b < QornTestPeer::PageCount(image); ++b)
        if (QornTestPeer::State(image, b) == 1) return false;
    return true;
}

const char* PathName(int portable) { return portable ? "portable path" : "fastest path of this processor"; }

/* A row of the given pixels as a page holds it, at the very end of its own
 * allocation: bytes per line, then the page's spare bytes, so that a
 * sanitizer catches any read past them. */
std::vector<unsigned char> PageRow(int type, int pixels, std::mt19937& random) {
    std::vector<unsigned char> row(static_cast<std::size_t>(ref::LineBytes(type, pixels)) + qstore::kPageSpareBytes);
    for (auto& b : row) b = static_cast<unsigned char>(random());
    return row;
}

}  // namespace

using RectCopy = Checked;

TEST_F(RectCopy, RefusesBadArgumentsBeforeLockingAnything) {
    struct Case {
        const char* what;
        bool dstPoint, srcPoint;
        int cx, cy, dstType, srcType;
    } cases[] = {
        {"null destination point", false, true, 4, 4, WA_TYPE_8, WA_TYPE_8},
        {"null source point", true, false, 4, 4, WA_TYPE_8, WA_TYPE_8},
        {"cx 0", true, true, 0, 4, WA_TYPE_8, WA_TYPE_8},
        {"cx negative", true, true, -1, 4, WA_TYPE_8, WA_TYPE_8},
        {"cx INT_MIN", true, true, INT_MIN, 4, WA_TYPE_8, WA_TYPE_8},
        {"cy 0", true, true, 4, 0, WA_TYPE_8, WA_TYPE_8},
        {"cy negative", true, true, 4, -3, WA_TYPE_8, WA_TYPE_8},
        {"grey into 256 colours", true, true, 4, 4, WA_TYPE_8, WA_TYPE_GRAY},
        {"24-bit into code 3, same geometry", true, true, 4, 4, 3, WA_TYPE_RGB},
    };
    std::mt19937 random(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WA dst(c.dstType, 20, 20, kPlanes);
        WA src(c.srcType, 20, 20, kPlanes);
        model::Fill(src, random);
        POINT p{0, 0}, q{0, 0};
        EXPECT_EQ(WA::Copy(dst, c.dstPoint ? &p : nullptr, src, c.srcPoint ? &q : nullptr, c.cx, c.cy, 12), 0);
        EXPECT_TRUE(NoPageMade(dst));  // never locked, so never written
    }
}

TEST_F(RectCopy, EmptyAfterClippingReturnsOneAndLocksNothing) {
    struct Case {
        const char* what;
        POINT dstPoint, srcPoint;
        int cx, cy;
    } cases[] = {
        {"destination point beyond the right edge", {20, 0}, {0, 0}, 5, 5},
        {"destination point beyond the top row", {0, 20}, {0, 0}, 5, 5},
        {"rectangle left of the destination", {-5, 0}, {0, 0}, 5, 5},
        {"source point beyond the right edge", {0, 0}, {20, 0}, 5, 5},
        {"rectangle below the source", {0, 0}, {0, -5}, 5, 5},
        {"clipped parts do not overlap", {-3, 0}, {17, 0}, 6, 5},
        {"shift beyond the int range", {19, 0}, {INT_MIN + 6, 0}, INT_MAX, 5},
        {"point at INT_MAX", {0, 0}, {INT_MAX, INT_MAX}, INT_MAX, INT_MAX},
        {"point at INT_MIN", {INT_MIN, INT_MIN}, {0, 0}, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WA dst(WA_TYPE_GRAY, 20, 20, nullptr);
        WA src(WA_TYPE_GRAY, 20, 20, nullptr);
        EXPECT_EQ(Copy(dst, c.dstPoint, src, c.srcPoint, c.cx, c.cy), 1);
        EXPECT_TRUE(NoPageMade(dst));
        EXPECT_TRUE(NoPageMade(src));
    }
}

TEST_F(RectCopy, ClipsARectangleThatStartsBelowAndLeftOfTheSource) {
    WA dst(WA_TYPE_GRAY, 12, 12, nullptr);
    WA src(WA_TYPE_GRAY, 12, 12, nullptr);
    std::mt19937 random(2);
    const model::Raster before = model::Fill(dst, random);
    const model::Raster from = model::Fill(src, random);

    EXPECT_EQ(Copy(dst, {0, 0}, src, {-5, -5}, 10, 10), 1);

    const model::Raster after = model::Read(dst);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool copied = x >= 5 && x <= 9 && y >= 5 && y <= 9;
            EXPECT_EQ(after.Row(y)[x], copied ? from.Row(y - 5)[x - 5] : before.Row(y)[x]) << "x " << x << " y " << y;
        }
}

TEST_F(RectCopy, MatchesThePerPixelModelForAnyPointsAndSizes) {
    struct Case {
        POINT dstPoint, srcPoint;
        int cx, cy;
    };
    // Sums past INT_MAX must clip as exact arithmetic does.
    const std::vector<Case> extremes = {
        {{0, 0}, {5, 3}, INT_MAX, INT_MAX},
        {{7, 2}, {0, 0}, INT_MAX, INT_MAX - 1},
        {{INT_MIN + 8, INT_MIN + 9}, {INT_MIN + 6, INT_MIN + 6}, INT_MAX, INT_MAX},
        {{-3, -4}, {INT_MIN, 0}, INT_MAX, INT_MAX},
        {{INT_MAX - 2, 0}, {0, 0}, INT_MAX, 10},
        {{0, 0}, {INT_MIN + 6, 0}, INT_MAX, 10},
    };
    const int types[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB};
    const unsigned seed = BaseSeed();
    for (unsigned n = 0; n < 240; ++n) {
        if (!Selected(n)) continue;
        SCOPED_TRACE(Replay(seed, n));
        const int portable = n % 2;
        SCOPED_TRACE(PathName(portable));
        LevelScope path(portable ? kPortableLevel : kBestLevel);
        std::mt19937 random(seed + n / 2);
        const int type = types[random() % 5];
        // Wide rows make several bands even in short images.
        WA dst(type, 1 + static_cast<int>(random() % 3000), 1 + static_cast<int>(random() % 40), kPlanes);
        WA src(type, 1 + static_cast<int>(random() % 3000), 1 + static_cast<int>(random() % 40), kPlanes);
        const int rop = static_cast<int>(random());
        Case c;
        if (n / 2 < extremes.size()) {
            c = extremes[n / 2];
        } else {
            auto coord = [&](int size) { return static_cast<int>(random() % (2 * size + 10)) - size - 5; };
            c = {{coord(dst.GetW()), coord(dst.GetH())},
                 {coord(src.GetW()), coord(src.GetH())},
                 1 + static_cast<int>(random() % (2 * src.GetW())),
                 1 + static_cast<int>(random() % (2 * src.GetH()))};
        }
        const model::Raster before = model::Fill(dst, random);
        const model::Raster from = model::Fill(src, random);

        ASSERT_EQ(Copy(dst, c.dstPoint, src, c.srcPoint, c.cx, c.cy, rop), 1);

        EXPECT_TRUE(model::Read(dst) == model::Copy(before, c.dstPoint, from, c.srcPoint, c.cx, c.cy, rop))
            << "type " << type << " dst " << dst.GetW() << "x" << dst.GetH() << " at (" << c.dstPoint.x << ", "
            << c.dstPoint.y << ") src " << src.GetW() << "x" << src.GetH() << " at (" << c.srcPoint.x << ", "
            << c.srcPoint.y << ") size " << c.cx << "x" << c.cy << " rop " << rop;
        EXPECT_TRUE(model::Read(src) == from);
    }
}

TEST_F(RectCopy, BilevelRasterOperations) {
    const struct {
        int rop, first, second;
    } cases[] = {
        {12, 0x33, 0x3F}, {28, 0x33, 0x3F}, {6, 0x3C, 0x3F}, {8, 0x03, 0x0F}, {14, 0x3F, 0x3F},
        {0, 0x00, 0x0F},  {15, 0xFF, 0xFF}, {5, 0xF0, 0xFF}, {3, 0xCC, 0xCF}, {10, 0x0F, 0x0F},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> src = Bytes({0x33, 0x33});
        std::vector<unsigned char> dst = Bytes({0x0F, 0x0F}), defined = dst;
        RowCopy(dst, 0, src, 0, 12, WA_TYPE_1, c.rop);
        EXPECT_EQ(dst, Bytes({c.first, c.second})) << "rop " << c.rop;
        ref::RowCopy(defined.data(), 0, src.data(), 0, 12, WA_TYPE_1, c.rop);
        EXPECT_EQ(defined, Bytes({c.first, c.second})) << "the definition, rop " << c.rop;
    }
}

TEST_F(RectCopy, RowSpansOfEachFormat) {
    const struct {
        const char* what;
        int type, rop, dstX, srcX, count;
        std::vector<unsigned char> dst, src, expected;
    } cases[] = {
        {"bilevel shifted by 3", WA_TYPE_1, 12, 0, 3, 13, Bytes({0, 0}), Bytes({0xFF, 0xA5}), Bytes({0xFD, 0x28})},
        // Only bilevel copies look at the raster operation; 0 would clear.
        {"4-bit even to even", WA_TYPE_4, 0, 0, 0, 3, Bytes({0xAB, 0xCD}), Bytes({0x12, 0x34}), Bytes({0x12, 0x3D})},
        {"4-bit odd to odd", WA_TYPE_4, 0, 1, 1, 3, Bytes({0xAB, 0xCD}), Bytes({0x12, 0x34}), Bytes({0xA2, 0x34})},
        {"4-bit odd to even", WA_TYPE_4, 0, 0, 1, 3, Bytes({0xAB, 0xCD}), Bytes({0x12, 0x34}), Bytes({0x23, 0x4D})},
        {"4-bit even to odd", WA_TYPE_4, 0, 1, 0, 3, Bytes({0xAB, 0xCD}), Bytes({0x12, 0x34}), Bytes({0xA1, 0x23})},
        {"24-bit, 3 pixels move 9 bytes", WA_TYPE_RGB, 0, 1, 0, 3, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
         Bytes({21, 22, 23, 24, 25, 26, 27, 28, 29, 30}), Bytes({1, 2, 3, 21, 22, 23, 24, 25, 26, 27, 28, 29, 13})},
        {"8-bit", WA_TYPE_8, 0, 2, 1, 2, Bytes({1, 2, 3, 4, 5}), Bytes({9, 8, 7, 6}), Bytes({1, 2, 8, 7, 5})},
        {"grey", WA_TYPE_GRAY, 0, 0, 3, 1, Bytes({1, 2}), Bytes({9, 8, 7, 6}), Bytes({6, 2})},
        {"other codes copy nothing", 3, 12, 0, 0, 2, Bytes({1, 2, 3, 4, 5, 6}), Bytes({9, 9, 9, 9, 9, 9}),
         Bytes({1, 2, 3, 4, 5, 6})},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> dst = c.dst, defined = c.dst;
        RowCopy(dst, c.dstX, c.src, c.srcX, c.count, c.type, c.rop);
        EXPECT_EQ(dst, c.expected) << c.what;
        ref::RowCopy(defined.data(), c.dstX, c.src.data(), c.srcX, c.count, c.type, c.rop);
        EXPECT_EQ(defined, c.expected) << "the definition, " << c.what;
    }
}

// Every bit or nibble phase of both rows, every raster operation, spans of 1
// to a few hundred pixels and of whole page rows, at many positions against
// the blocks of the fast paths; on the portable and on the fast path. The
// whole row is compared, so a write outside the span fails, and the source
// must stay as it was.
TEST_F(RectCopy, RowCopyMatchesThePerPixelReferenceOnRandomSpans) {
    struct Shape {
        int type, phases;
        bool allRops;
    } shapes[] = {{WA_TYPE_1, 8, true},
                  {WA_TYPE_4, 2, false},
                  {WA_TYPE_8, 1, false},
                  {WA_TYPE_GRAY, 1, false},
                  {WA_TYPE_RGB, 1, false}};
    const unsigned seed = BaseSeed();
    unsigned n = 0;
    for (int portable : {0, 1}) {
        LevelScope path(portable ? kPortableLevel : kBestLevel);
        for (const Shape& shape : shapes)
            for (int srcPhase = 0; srcPhase < shape.phases; ++srcPhase)
                for (int dstPhase = 0; dstPhase < shape.phases; ++dstPhase)
                    for (int rop = 0; rop < (shape.allRops ? 16 : 1); ++rop)
                        for (int repeat = 0; repeat < 12; ++repeat, ++n) {
                            if (!Selected(n)) continue;
                            std::mt19937 random(seed + n);
                            const int count = 1 + static_cast<int>(repeat < 4    ? random() % 20
                                                                   : repeat < 10 ? random() % 400
                                                                                 : 2000 + random() % 481);
                            const int dstX = shape.phases * static_cast<int>(random() % 70) + dstPhase;
                            const int srcX = shape.phases * static_cast<int>(random() % 70) + srcPhase;
                            // Bits above bit 3 of the code must be ignored.
                            const int code = repeat % 3 ? rop | static_cast<int>(random() << 4) : rop;
                            // Half the rows end with the span's last pixel.
                            auto extra = [&] { return random() % 2 ? 0 : static_cast<int>(random() % 100); };
                            std::vector<unsigned char> dst = PageRow(shape.type, dstX + count + extra(), random);
                            const std::vector<unsigned char> src = PageRow(shape.type, srcX + count + extra(), random);
                            std::vector<unsigned char> expected = dst;
                            ref::RowCopy(expected.data(), dstX, src.data(), srcX, count, shape.type, code);

                            RowCopy(dst, dstX, src, srcX, count, shape.type, code);
                            ASSERT_EQ(dst, expected)
                                << "type " << shape.type << " dstX " << dstX << " srcX " << srcX << " count " << count
                                << " rop " << code << " on the " << PathName(portable) << ", " << Replay(seed, n);
                        }
    }
}

// Within one row of one image the spans may overlap; the result is that of
// the per-pixel copy from left to right on the one row (which, for a
// destination to the right of its source, repeats the pixels: not memmove).
TEST_F(RectCopy, OverlappingSpansWithinOneRowCopyPixelByPixelFromLeftToRight) {
    const int types[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_RGB};
    const unsigned seed = BaseSeed();
    unsigned n = 0;
    for (int portable : {0, 1}) {
        LevelScope path(portable ? kPortableLevel : kBestLevel);
        for (int type : types)
            for (int repeat = 0; repeat < 200; ++repeat, ++n) {
                if (!Selected(n)) continue;
                std::mt19937 random(seed + n);
                const int count = 1 + static_cast<int>(random() % 300);
                const int srcX = 40 + static_cast<int>(random() % 40);
                const int dstX = srcX + static_cast<int>(random() % 81) - 40;
                const int rop = static_cast<int>(random() % 16);
                std::vector<unsigned char> row = PageRow(type, 120 + count, random);
                std::vector<unsigned char> expected = row;
                ref::RowCopy(expected.data(), dstX, expected.data(), srcX, count, type, rop);

                QornTestPeer::RowCopy(reinterpret_cast<char*>(row.data()), dstX, reinterpret_cast<char*>(row.data()),
                                      srcX, count, type, rop);
                ASSERT_EQ(row, expected) << "type " << type << " dstX " << dstX << " srcX " << srcX << " count "
                                         << count << " rop " << rop << " on the " << PathName(portable) << ", "
                                         << Replay(seed, n);
            }
    }
}

// Copies of several megabytes take other ways than small ones (whole bands
// at once, stores past the caches); whole rows and part rows, on both paths;
// and one streamed copy too short for a whole cache line.
TEST_F(RectCopy, LargeCopiesMatchThePerPixelModel) {
    const struct {
        int type, width, height;
        POINT dstPoint, srcPoint;
        int cx, cy;
    } cases[] = {
        {WA_TYPE_RGB, 1300, 1100, {0, 0}, {0, 0}, 1300, 1100},
        {WA_TYPE_RGB, 1300, 1100, {7, 30}, {2, 0}, 1291, 1100},
        {WA_TYPE_8, 2480, 1800, {0, 3}, {0, 0}, 2480, 1800},
        {WA_TYPE_8, 2480, 1800, {1, 0}, {0, 5}, 2477, 1795},
        // 4-bit at the same nibble position: whole rows, whole bytes inside
        // the rows, and edge nibbles.
        {WA_TYPE_4, 2480, 3400, {0, 0}, {0, 0}, 2480, 3400},
        {WA_TYPE_4, 2480, 1800, {2, 3}, {4, 0}, 2470, 1795},
        {WA_TYPE_4, 2480, 1800, {1, 0}, {3, 2}, 2475, 1798},
        // Whole rows shorter than a cache line in all: streamed, no line is whole.
        {WA_TYPE_8, 8, 4, {0, 0}, {0, 0}, 8, 4},
    };
    std::mt19937 random(10);
    // The byte copies stream past the caches only on copies larger than these,
    // so the streaming copy is also forced onto them: "streamed".
    for (const auto& c : cases)
        for (int path : {0, 1, 2}) {
            const int portable = path == 1;
            SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " at (" + std::to_string(c.dstPoint.x) + ", " +
                         std::to_string(c.dstPoint.y) + ") on the " + PathName(portable) +
                         (path == 2 ? ", streamed" : ""));
            LevelScope scope(portable ? kPortableLevel : kBestLevel);
            const std::size_t streamFrom = QornTest_StreamFrom(path == 2 ? 1 : 0);
            WA dst(c.type, c.width, c.height, kPlanes);
            WA src(c.type, c.width, c.height, kPlanes);
            const model::Raster before = model::Fill(dst, random);
            const model::Raster from = model::Fill(src, random);

            EXPECT_EQ(Copy(dst, c.dstPoint, src, c.srcPoint, c.cx, c.cy), 1);
            QornTest_StreamFrom(streamFrom);

            EXPECT_TRUE(model::Read(dst) == model::Copy(before, c.dstPoint, from, c.srcPoint, c.cx, c.cy, 12));
        }
}

TEST_F(RectCopy, EachImageLocksOncePerBandItCrosses) {
    WA src(WA_TYPE_8, 1000, 200, kPlanes);
    WA dst(WA_TYPE_8, 400, 200, kPlanes);
    ASSERT_EQ(src.GetBandSize(), 31);
    ASSERT_EQ(dst.GetBandSize(), 79);
    std::mt19937 random(3);
    const model::Raster before = model::Fill(dst, random);
    const model::Raster from = model::Fill(src, random);
    long locks = 0;
    {
        FaultScope count(QORN_FAULT_BLOCK_LOCK, 0);  // counts without failing
        EXPECT_EQ(Copy(dst, {50, 20}, src, {10, 5}, 300, 150), 1);
        locks = QornTest_FaultCalls();
    }
    // Source rows 5..154 lie in bands 0..4, destination rows 20..169 in bands 0..2.
    EXPECT_EQ(locks, 5 + 3);
    EXPECT_TRUE(model::Read(dst) == model::Copy(before, {50, 20}, from, {10, 5}, 300, 150, 12));
}

TEST_F(RectCopy, CopyIntoACopyUnsharesOnlyTheTouchedBands) {
    WA original(WA_TYPE_8, 1000, 200, kPlanes);  // 31 rows per band, 7 bands
    WA other(WA_TYPE_8, 500, 100, kPlanes);
    std::mt19937 random(4);
    const model::Raster kept = model::Fill(original, random);
    const model::Raster from = model::Fill(other, random);
    WA copy(original);

    // Destination rows 40..79 lie in bands 1 and 2.
    EXPECT_EQ(Copy(copy, {100, 40}, other, {0, 0}, 200, 40), 1);

    for (unsigned short band = 0; band < 7; ++band) {
        SCOPED_TRACE("band " + std::to_string(band));
        const bool touched = band == 1 || band == 2;
        EXPECT_EQ(QornTestPeer::Handle(copy, band) != QornTestPeer::Handle(original, band), touched);
        EXPECT_EQ(QornTestPeer::Shares(copy, band), touched ? 1u : 2u);
        EXPECT_EQ(QornTestPeer::Shares(original, band), touched ? 1u : 2u);
    }
    EXPECT_TRUE(model::Read(original) == kept);
    EXPECT_TRUE(model::Read(other) == from);
    EXPECT_TRUE(model::Read(copy) == model::Copy(kept, {100, 40}, from, {0, 0}, 200, 40, 12));
}

TEST_F(RectCopy, UnknownTypeCodeLocksTheBandsButCopiesNoPixel) {
    WA dst(3, 1000, 50, nullptr);  // 24-bit geometry: 10 rows per band
    WA src(3, 1000, 50, nullptr);
    std::mt19937 random(5);
    const model::Raster from = model::Fill(src, random);

    EXPECT_EQ(Copy(dst, {0, 15}, src, {0, 0}, 1000, 20), 1);

    for (unsigned band = 0; band < 5; ++band)
        EXPECT_EQ(QornTestPeer::State(dst, band), band >= 1 && band <= 3 ? 1 : 0) << "band " << band;
    const model::Raster after = model::Read(dst);
    EXPECT_TRUE(std::all_of(after.bytes.begin(), after.bytes.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(model::Read(src) == from);
}

// Within one image whose pages are shared: the source side goes on reading
// the shared page while the destination side gets a page of its own.
TEST_F(RectCopy, CopyWithinOneSharedImage) {
    WA image(WA_TYPE_RGB, 2000, 60, nullptr);  // 5 rows per band
    std::mt19937 random(9);
    const model::Raster kept = model::Fill(image, random);
    WA copy(image);

    EXPECT_EQ(Copy(image, {1000, 3}, image, {10, 0}, 900, 50), 1);

    EXPECT_TRUE(model::Read(image) == model::Copy(kept, {1000, 3}, kept, {10, 0}, 900, 50, 12));
    EXPECT_TRUE(model::Read(copy) == kept);
}

// Within one image whose pages it holds alone, overlapping rectangles: rows
// in increasing row number, pixels from left to right, each read as the copy
// so far has left it.
TEST_F(RectCopy, OverlappingCopyWithinOneImage) {
    const struct {
        POINT dstPoint, srcPoint;
    } moves[] = {{{13, 0}, {0, 0}}, {{0, 0}, {13, 0}}, {{3, 1}, {0, 0}}, {{0, 0}, {5, 2}}, {{1, 0}, {0, 1}}};
    const int types[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_RGB};
    std::mt19937 random(11);
    for (int portable : {0, 1}) {
        LevelScope path(portable ? kPortableLevel : kBestLevel);
        for (int type : types)
            for (const auto& m : moves) {
                SCOPED_TRACE(std::string("type ") + std::to_string(type) + " to (" + std::to_string(m.dstPoint.x) +
                             ", " + std::to_string(m.dstPoint.y) + ") on the " + PathName(portable));
                WA image(type, 700, 120, kPlanes);  // several bands
                model::Raster expected = model::Fill(image, random);
                const int rop = static_cast<int>(random() % 16), cx = 650, cy = 100;
                for (int i = 0; i < cy; ++i)
                    ref::RowCopy(expected.Row(m.dstPoint.y + i), m.dstPoint.x, expected.Row(m.srcPoint.y + i),
                                 m.srcPoint.x, cx, type, rop);

                EXPECT_EQ(Copy(image, m.dstPoint, image, m.srcPoint, cx, cy, rop), 1);

                EXPECT_TRUE(model::Read(image) == expected) << "rop " << rop;
            }
    }
}

// The destination is a copy whose band 0 is shared and whose other bands have
// no page yet; the n-th page allocation or block lock fails, for every n.
TEST_F(RectCopy, AFailedPageLockKeepsTheRowsBeforeItAndLeavesNothingLocked) {
    const POINT dstPoint{20, 10}, srcPoint{5, 3};
    const int cx = 500, cy = 150;
    bool sawPartial = false, sawNone = false;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        std::mt19937 random(6);
        WA src(WA_TYPE_8, 1000, 200, kPlanes);
        WA base(WA_TYPE_8, 600, 200, kPlanes);  // 52 rows per band
        const model::Raster from = model::Fill(src, random);
        {
            qstore::BandCursor band0(base, qstore::kForWriting);
            unsigned char* rows = band0.Row(0);
            for (unsigned i = 0; i < QornTestPeer::PageDataSize(base); ++i)
                rows[i] = static_cast<unsigned char>(random());
        }
        WA dst(base);
        ASSERT_EQ(QornTestPeer::Shares(dst, 0), 2u);

        bool threw = false;
        long calls = 0;
        {
            FaultScope fault(QORN_FAULT_PAGE_ALLOC | QORN_FAULT_BLOCK_LOCK, nth);
            try {
                EXPECT_EQ(Copy(dst, dstPoint, src, srcPoint, cx, cy), 1);
            } catch (const wabadparams&) {
                threw = true;
            }
            calls = QornTest_FaultCalls();
            EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
        }
        const model::Raster before = model::Read(base);
        const model::Raster done = model::Copy(before, dstPoint, from, srcPoint, cx, cy, 12);
        const model::Raster after = model::Read(dst);
        EXPECT_TRUE(model::Read(src) == from);
        // Rows of the rectangle are either copied or untouched, the copied ones first.
        int copiedRows = 0;
        for (int y = 0; y < after.height; ++y) {
            const bool isDone = std::equal(after.Row(y), after.Row(y) + after.bpl, done.Row(y));
            const bool isBefore = std::equal(after.Row(y), after.Row(y) + after.bpl, before.Row(y));
            ASSERT_TRUE(isDone || isBefore) << "row " << y << " is half copied";
            if (y >= dstPoint.y && y < dstPoint.y + cy && isDone && !isBefore) {
                ASSERT_EQ(y, dstPoint.y + copiedRows) << "copied rows do not form a prefix";
                ++copiedRows;
            }
        }
        if (!threw) {
            EXPECT_EQ(copiedRows, cy);
            EXPECT_LT(calls, nth) << "a failed call went unreported";
            break;
        }
        EXPECT_LT(copiedRows, cy);
        (copiedRows ? sawPartial : sawNone) = true;
    }
    EXPECT_TRUE(sawPartial);
    EXPECT_TRUE(sawNone);
}

// The lock of a band's freshly made page fails: the copy throws, and the
// band keeps no page.
TEST_F(RectCopy, ALockThatYieldsNoPageThrows) {
    WA src(WA_TYPE_GRAY, 16, 16, nullptr);
    WA dst(WA_TYPE_GRAY, 16, 16, nullptr);
    std::mt19937 random(7);
    model::Fill(src, random);
    {
        // Block locks: the source page, the new destination page while it is
        // made, then the destination page for the copy.
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 3);
        EXPECT_THROW(Copy(dst, {0, 0}, src, {0, 0}, 16, 16), wabadparams);
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    }
    EXPECT_EQ(QornTestPeer::State(dst, 0), 0);
    const model::Raster after = model::Read(dst);
    EXPECT_TRUE(std::all_of(after.bytes.begin(), after.bytes.end(), [](unsigned char b) { return b == 0; }));
}

// Pixels in and out through a caller's rows and packed DIBs: round trips of
// the five types in both row orders and with padded strides over images of
// several bands, rectangles at every bit offset on every kernel path, bad
// arguments that change nothing, failures injected at every allocation and
// lock, DIB headers accepted and refused; the rop names and the band window's
// rows. Buffers are sized to the byte, so that a read or write past the rows
// shows under the sanitizers.
#include "checked.h"
#include "guarded_rows.h"
#include "peer.h"
#include "reference.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using RowsIo = Checked;

constexpr int kTypes[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB};

std::size_t Packed(int type, int cx) { return ref::RunBytes(ref::PixelBits(type), cx); }

/* A caller's buffer of cy rows of cx pixels at `stride`, exactly as long as
 * its rows reach: the last row ends with its packed bytes. */
struct Buffer {
    Buffer(int type, int cx, int cy, std::ptrdiff_t stride, int bottomUp)
        : type(type),
          cx(cx),
          cy(cy),
          stride(stride),
          bottomUp(bottomUp),
          bytes(static_cast<std::size_t>(cy - 1) * static_cast<std::size_t>(stride) + Packed(type, cx)) {}
    WAROWS Rows() { return WAROWS{bytes.data(), stride, bottomUp}; }
    /* The buffer row that holds row r of the rectangle (r = 0 its lowest). */
    unsigned char* RowOf(int r) {
        const int k = bottomUp ? r : cy - 1 - r;
        return bytes.data() + static_cast<std::ptrdiff_t>(k) * stride;
    }
    void Randomise(std::mt19937& random) {
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    }

    int type, cx, cy;
    std::ptrdiff_t stride;
    int bottomUp;
    Bytes bytes;
};

/* Every page row of the image, read under the tests' own locks. */
std::vector<Bytes> Snapshot(WA& image) {
    std::vector<Bytes> rows;
    for (int y = 0; y < image.GetH(); ++y) rows.push_back(QornTestPeer::ReadRow(image, y));
    return rows;
}

/* Random pixels in every row of the image (padding bits stay 0). */
void FillImage(WA& image, std::mt19937& random) {
    for (int y = 0; y < image.GetH(); ++y) {
        Bytes row(static_cast<std::size_t>(image.GetBPLine()), 0);
        for (int x = 0; x < image.GetW(); ++x) ref::SetPixel(row.data(), x, image.GetType(), random());
        QornTestPeer::WriteRow(image, y, row);
    }
}

/* The rectangle at (x, y) in `image` holds the buffer's pixels and every
 * other pixel is as in `before`. */
void ExpectPut(WA& image, const std::vector<Bytes>& before, int x, int y, Buffer& buffer) {
    const int type = image.GetType();
    for (int row = 0; row < image.GetH(); ++row) {
        const Bytes now = QornTestPeer::ReadRow(image, row);
        Bytes expected = before[static_cast<std::size_t>(row)];
        if (row >= y && row < y + buffer.cy)
            for (int i = 0; i < buffer.cx; ++i)
                ref::SetPixel(expected.data(), x + i, type, ref::GetPixel(buffer.RowOf(row - y), i, type));
        ASSERT_EQ(now, expected) << "image row " << row;
    }
}

/* The buffer holds the rectangle's pixels, and its other bits are as in
 * `before`. */
void ExpectGot(WA& image, int x, int y, Buffer& buffer, const Bytes& before) {
    const int type = image.GetType();
    Buffer expected = buffer;
    expected.bytes = before;
    for (int r = 0; r < buffer.cy; ++r) {
        const Bytes row = QornTestPeer::ReadRow(image, y + r);
        for (int i = 0; i < buffer.cx; ++i)
            ref::SetPixel(expected.RowOf(r), i, type, ref::GetPixel(row.data(), x + i, type));
    }
    ASSERT_EQ(buffer.bytes, expected.bytes);
}

std::vector<PALETTEENTRY> SomePalette() {
    std::vector<PALETTEENTRY> p(256);
    for (int i = 0; i < 256; ++i) p[i] = PALETTEENTRY{BYTE(i * 7), BYTE(255 - i), BYTE(i * 3 + 1), 0};
    return p;
}

/* Widths of about 8000-byte rows, odd so that the last byte of a bit row is
 * partly used: 3 rows a band. */
int WideWidth(int type) {
    switch (type) {
    case WA_TYPE_1: return 63997;
    case WA_TYPE_4: return 15999;
    case WA_TYPE_RGB: return 2667;
    default: return 7999;
    }
}

// FromRows then GetRows of the whole image, for the five types, both row
// orders and three strides, over images of 4 bands and of 1 band.
TEST_F(RowsIo, RoundTripsOfWholeImages) {
    std::vector<PALETTEENTRY> palette = SomePalette();
    std::mt19937 random(7);
    for (int type : kTypes)
        for (int width : {WideWidth(type), 13})
            for (int bottomUp : {1, 0})
                for (std::ptrdiff_t pad : {0, 3, 64}) {
                    const int height = 10;
                    SCOPED_TRACE(testing::Message() << "type " << type << " width " << width << " bottomUp " << bottomUp
                                                    << " pad " << pad);
                    const auto stride = static_cast<std::ptrdiff_t>(Packed(type, width)) + pad;
                    Buffer in(type, width, height, stride, bottomUp);
                    in.Randomise(random);
                    const Bytes given = in.bytes;
                    WA* image = WA::FromRows(type, width, height, in.Rows(), palette.data());
                    EXPECT_EQ(in.bytes, given) << "the caller's rows were written";
                    ASSERT_EQ(image->GetType(), type);
                    ASSERT_EQ(image->GetW(), width);
                    EXPECT_EQ(QornTestPeer::RefCount(*image), 1);
                    EXPECT_EQ(ref::StartPalette(type, palette.data()).size(),
                              static_cast<std::size_t>(image->GetPaletteSize()));
                    const std::vector<Bytes> zero(height, Bytes(static_cast<std::size_t>(image->GetBPLine()), 0));
                    ExpectPut(*image, zero, 0, 0, in);

                    Buffer out(type, width, height, stride, bottomUp);
                    out.Randomise(random);
                    const Bytes before = out.bytes;
                    image->GetRows(0, 0, width, height, out.Rows());
                    ExpectGot(*image, 0, 0, out, before);
                    image->Release();
                }
}

/* About 3000-byte rows: 10 rows a band, 4 bands in 35 rows. */
int BandedWidth(int type) {
    switch (type) {
    case WA_TYPE_1: return 24000;
    case WA_TYPE_4: return 6000;
    case WA_TYPE_RGB: return 1000;
    default: return 3000;
    }
}

struct RectCase {
    int x, y, cx, cy;
};

// Rectangles at every bit offset of the first bytes, short and long spans
// (byte by byte, 64-bit words, wide blocks), inside one band and across all
// four, put into and got from a filled image, at every kernel level, in both
// row orders, with tight and padded strides. Pixels around the rectangle and
// bits of the buffer outside the rows must stay.
TEST_F(RowsIo, RectanglesAtBitOffsets) {
    std::vector<RectCase> cases;
    for (int x = 0; x < 9; ++x)
        for (int cx : {1, 2, 7, 8, 9, 63, 65, 130, 777})
            cases.push_back(RectCase{x, x % 3 == 0 ? 0 : 9, cx, x % 2 ? 2 : 35 - (x % 3 == 0 ? 0 : 9)});
    cases.push_back(RectCase{0, 0, -1, 35});  // the whole width: filled in per type
    cases.push_back(RectCase{-1, 34, 1, 1});  // the last pixel of the last row
    std::vector<PALETTEENTRY> palette = SomePalette();
    std::mt19937 random(11);
    for (int type : kTypes) {
        const int width = BandedWidth(type);
        WA image(type, width, 35, palette.data());
        ASSERT_EQ(image.GetBandSize(), 10);
        FillImage(image, random);
        for (int level = kPortableLevel; level <= kBestLevel; ++level) {
            LevelScope scope(level);
            for (std::size_t n = 0; n < cases.size(); ++n)
                for (int bottomUp : {1, 0}) {
                    RectCase c = cases[n];
                    if (c.cx < 0) c.cx = width;
                    if (c.x < 0) c.x = width - 1;
                    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(Packed(type, c.cx)) + (n % 2 ? 5 : 0);
                    SCOPED_TRACE(testing::Message()
                                 << "type " << type << " level " << level << " rectangle (" << c.x << ", " << c.y
                                 << ") " << c.cx << " x " << c.cy << " bottomUp " << bottomUp << " stride " << stride);
                    Buffer in(type, c.cx, c.cy, stride, bottomUp);
                    in.Randomise(random);
                    const std::vector<Bytes> before = Snapshot(image);
                    image.PutRows(c.x, c.y, c.cx, c.cy, in.Rows());
                    ExpectPut(image, before, c.x, c.y, in);
                    if (HasFatalFailure()) return;

                    FillImage(image, random);
                    Buffer out(type, c.cx, c.cy, stride, bottomUp);
                    out.Randomise(random);
                    const Bytes untouched = out.bytes;
                    image.GetRows(c.x, c.y, c.cx, c.cy, out.Rows());
                    ExpectGot(image, c.x, c.y, out, untouched);
                    if (HasFatalFailure()) return;
                }
        }
    }
}

/* The guarded rows' bytes as a Buffer of packed rows, for the expectations. */
Buffer CopyOf(GuardedRows& rows, int type, int cx, int cy, int bottomUp) {
    const auto packed = static_cast<std::ptrdiff_t>(Packed(type, cx));
    Buffer copy(type, cx, cy, packed, bottomUp);
    for (int r = 0; r < cy; ++r) std::memcpy(copy.RowOf(r), rows.RowOf(r), static_cast<std::size_t>(packed));
    return copy;
}

// PutRows reads and GetRows writes no byte past a caller's row: each row ends
// right before a page that cannot be touched, so any access past it faults.
// Bilevel rectangles at every bit phase and 4-bit ones at odd and even
// pixels, with spans from 8 bytes up to past two AVX2 vectors (the vector
// lengths exactly, where the bits at both ends come from outside the source
// span, among them), in both row orders, at every kernel level.
TEST_F(RowsIo, RowsEndingAtAnUnreadablePage) {
    struct Phase {
        int type, x;
    };
    std::vector<Phase> phases;
    for (int x = 0; x < 8; ++x) phases.push_back(Phase{WA_TYPE_1, x});
    for (int x : {1, 2, 3}) phases.push_back(Phase{WA_TYPE_4, x});
    const int spans[] = {8, 9, 15, 16, 17, 31, 32, 33, 70};  // bytes of the caller's rows
    const int cy = 3;
    std::mt19937 random(23);
    WA bilevel(WA_TYPE_1, 800, cy, nullptr);
    std::vector<PALETTEENTRY> palette = SomePalette();
    WA nibbles(WA_TYPE_4, 200, cy, palette.data());
    for (int level = kPortableLevel; level <= kBestLevel; ++level) {
        LevelScope scope(level);
        for (const Phase& phase : phases)
            for (int bytes : spans)
                for (int pixelsOff : {0, 1})
                    for (int bottomUp : {1, 0}) {
                        WA& image = phase.type == WA_TYPE_1 ? bilevel : nibbles;
                        const int perByte = phase.type == WA_TYPE_1 ? 8 : 2;
                        // The rows' last byte full or partly used.
                        const int cx = bytes * perByte - pixelsOff;
                        SCOPED_TRACE(testing::Message() << "type " << phase.type << " level " << level << " x "
                                                        << phase.x << " cx " << cx << " bottomUp " << bottomUp);
                        GuardedRows in(Packed(phase.type, cx), cy, bottomUp);
                        ASSERT_TRUE(in.Ready());
                        for (int r = 0; r < cy; ++r)
                            for (std::size_t i = 0; i < Packed(phase.type, cx); ++i)
                                in.RowOf(r)[i] = static_cast<unsigned char>(random());
                        FillImage(image, random);
                        const std::vector<Bytes> before = Snapshot(image);
                        image.PutRows(phase.x, 0, cx, cy, in.Rows());
                        Buffer given = CopyOf(in, phase.type, cx, cy, bottomUp);
                        ExpectPut(image, before, phase.x, 0, given);
                        if (HasFatalFailure()) return;

                        FillImage(image, random);
                        GuardedRows out(Packed(phase.type, cx), cy, bottomUp);
                        ASSERT_TRUE(out.Ready());
                        const Bytes untouched = CopyOf(out, phase.type, cx, cy, bottomUp).bytes;
                        image.GetRows(phase.x, 0, cx, cy, out.Rows());
                        Buffer got = CopyOf(out, phase.type, cx, cy, bottomUp);
                        ExpectGot(image, phase.x, 0, got, untouched);
                        if (HasFatalFailure()) return;
                    }
    }
}

// Each band that a call crosses is locked once, and nothing stays locked.
TEST_F(RowsIo, OneLockPerBandCrossed) {
    WA image(WA_TYPE_GRAY, 3000, 35, nullptr);  // 10 rows a band
    std::mt19937 random(1);
    FillImage(image, random);  // every band has its page: one block lock a page lock
    Buffer buffer(WA_TYPE_GRAY, 100, 25, 100, 1);
    for (int put : {1, 0}) {
        QornTest_ArmFault(QORN_FAULT_BLOCK_LOCK, 0, 0);
        if (put)
            image.PutRows(5, 8, 100, 25, buffer.Rows());  // rows 8..32: bands 0 to 3
        else
            image.GetRows(5, 8, 100, 25, buffer.Rows());
        EXPECT_EQ(QornTest_FaultCalls(), 4) << (put ? "PutRows" : "GetRows");
        QornTest_DisarmFault();
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
    }
}

// Reading bands that have no page makes none: they read as zeros, beside the
// pixels of the bands that were written, through GetRows and GetDIB alike.
TEST_F(RowsIo, ReadingBandsWithoutPagesMakesNone) {
    WA image(WA_TYPE_GRAY, 3000, 35, nullptr);  // 10 rows a band
    Buffer in(WA_TYPE_GRAY, 3000, 3, 3000, 1);
    std::fill(in.bytes.begin(), in.bytes.end(), 7);
    image.PutRows(0, 11, 3000, 3, in.Rows());  // band 1 only
    ASSERT_EQ(QornTest_LivePageBlocks(), 1);

    Buffer out(WA_TYPE_GRAY, 2000, 35, 2000, 1);
    std::fill(out.bytes.begin(), out.bytes.end(), 0xAA);
    {
        FaultScope fault(QORN_FAULT_BLOCK_LOCK | QORN_FAULT_PAGE_ALLOC, 0);
        image.GetRows(1000, 0, 2000, 35, out.Rows());
        EXPECT_EQ(QornTest_FaultCalls(), 1) << "one lock, of the band that has a page";
    }
    for (int y = 0; y < 35; ++y) {
        const unsigned char* row = out.RowOf(y);
        const unsigned char want = y >= 11 && y < 14 ? 7 : 0;
        ASSERT_EQ(std::count(row, row + 2000, want), 2000) << "row " << y;
    }
    std::vector<unsigned char> dib(image.GetDIBSize());
    image.GetDIB(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), dib.size());
    EXPECT_EQ(std::count(dib.end() - 3000, dib.end(), 0), 3000) << "the top row, of a blank band";
    EXPECT_EQ(QornTest_LivePageBlocks(), 1) << "no page was made";
    EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
}

struct BadCall {
    const char* what;
    int x, y, cx, cy;
    bool nullBits;
    std::ptrdiff_t strideLess;  // subtracted from the packed bytes
};

// Refused arguments throw wabadparams before any page is touched: a fresh
// image gets no page, a filled one keeps every pixel.
TEST_F(RowsIo, BadArgumentsChangeNothing) {
    const BadCall calls[] = {
        {"x < 0", -1, 0, 10, 10, false, 0},
        {"y < 0", 0, -1, 10, 10, false, 0},
        {"cx 0", 0, 0, 0, 10, false, 0},
        {"cy 0", 0, 0, 10, 0, false, 0},
        {"cx < 0", 0, 0, -5, 10, false, 0},
        {"past the right edge", 95, 0, 10, 10, false, 0},
        {"past the top", 0, 45, 10, 10, false, 0},
        {"x + cx wraps", INT_MAX, 0, INT_MAX, 1, false, 0},
        {"y + cy wraps", 0, INT_MAX, 1, INT_MAX, false, 0},
        {"null bits", 0, 0, 10, 10, true, 0},
        {"stride one byte short", 0, 0, 10, 10, false, 1},
        {"stride 0", 0, 0, 10, 10, false, -1},
        {"negative stride", 0, 0, 10, 10, false, -2},
    };
    std::mt19937 random(3);
    for (int type : kTypes) {
        std::vector<PALETTEENTRY> palette = SomePalette();
        WA fresh(type, 100, 50, palette.data());
        WA filled(type, 100, 50, palette.data());
        FillImage(filled, random);
        const std::vector<Bytes> before = Snapshot(filled);
        const long pages = QornTest_LivePageBlocks();
        for (const BadCall& c : calls) {
            SCOPED_TRACE(testing::Message() << "type " << type << ": " << c.what);
            const std::ptrdiff_t packed = static_cast<std::ptrdiff_t>(Packed(type, 10));
            const std::ptrdiff_t stride = c.strideLess == -1 ? 0 : c.strideLess == -2 ? -packed : packed - c.strideLess;
            Bytes bytes(static_cast<std::size_t>(packed) * 10, 0x5A);
            const WAROWS rows{c.nullBits ? nullptr : bytes.data(), stride, 1};
            for (WA* image : {&fresh, &filled}) {
                EXPECT_THROW(image->PutRows(c.x, c.y, c.cx, c.cy, rows), wabadparams);
                EXPECT_THROW(image->GetRows(c.x, c.y, c.cx, c.cy, rows), wabadparams);
            }
            EXPECT_EQ(QornTest_LivePageBlocks(), pages) << "a page was made";
            EXPECT_EQ(bytes, Bytes(bytes.size(), 0x5A)) << "the caller's rows were written";
        }
        EXPECT_EQ(Snapshot(filled), before);
    }
}

// FromRows refuses what the constructor refuses and what the rows cannot
// serve, and leaves nothing behind.
TEST_F(RowsIo, FromRowsRefusesAndLeavesNothing) {
    Bytes bytes(64 * 1024, 0);
    std::vector<PALETTEENTRY> palette = SomePalette();
    struct Case {
        const char* what;
        int type, width, height;
        unsigned char* bits;
        std::ptrdiff_t stride;
        const PALETTEENTRY* palette;
    } cases[] = {
        {"type 3", 3, 10, 10, bytes.data(), 64, nullptr},
        {"type 0", 0, 10, 10, bytes.data(), 64, nullptr},
        {"width 0", WA_TYPE_8, 0, 10, bytes.data(), 64, palette.data()},
        {"height 0", WA_TYPE_8, 10, 0, bytes.data(), 64, palette.data()},
        {"negative height", WA_TYPE_GRAY, 10, -3, bytes.data(), 64, nullptr},
        {"negative width", WA_TYPE_GRAY, -10, 3, bytes.data(), 64, nullptr},
        {"null bits", WA_TYPE_GRAY, 10, 10, nullptr, 64, nullptr},
        {"stride short", WA_TYPE_RGB, 10, 10, bytes.data(), 29, nullptr},
        {"a 16-colour image without palette", WA_TYPE_4, 10, 10, bytes.data(), 64, nullptr},
        {"a 256-colour image without palette", WA_TYPE_8, 10, 10, bytes.data(), 64, nullptr},
        {"a row too long", WA_TYPE_RGB, 10563, 1, bytes.data(), 31689, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(WA::FromRows(c.type, c.width, c.height, WAROWS{c.bits, c.stride, 0}, c.palette), wabadparams);
        EXPECT_EQ(QornTest_LivePageBlocks(), 0);
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
    }
}

// An image of a type code outside the five has no pixel layout to move.
TEST_F(RowsIo, OtherTypeCodesAreRefused) {
    WA image(3, 10, 10, nullptr);
    Bytes bytes(300, 0);
    const WAROWS rows{bytes.data(), 30, 1};
    EXPECT_THROW(image.PutRows(0, 0, 10, 10, rows), wabadparams);
    EXPECT_THROW(image.GetRows(0, 0, 10, 10, rows), wabadparams);
    EXPECT_EQ(image.GetDIBSize(), 0u);
    Bytes dib(4096);
    EXPECT_THROW(image.GetDIB(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), dib.size()), wabadparams);
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
}

/* Runs `call` once counting the fault points of every kind that it passes,
 * then once with each point failing in turn. `setup` runs before each run and
 * `check` after it, both without faults; check is told whether the call threw
 * wabadparams. */
void AtEveryFailurePoint(const std::function<void()>& setup, const std::function<void()>& call,
                         const std::function<void(bool failed)>& check) {
    setup();
    QornTest_ArmFault(QORN_FAULT_ALL, 0, 0);
    call();
    const long points = QornTest_FaultCalls();
    QornTest_DisarmFault();
    check(false);
    ASSERT_GT(points, 0);
    // Once, or from the k-th call on: a persistent failure also fails every
    // lock that undoing the work done so far could take.
    for (int persistent = 0; persistent <= 1; ++persistent)
        for (long k = 1; k <= points; ++k) {
            SCOPED_TRACE(testing::Message() << "failure point " << k << " of " << points << (persistent ? " on" : ""));
            setup();
            bool failed = false;
            {
                FaultScope fault(QORN_FAULT_ALL, k, persistent);
                try {
                    call();
                } catch (const wabadparams&) {
                    failed = true;
                }
            }
            EXPECT_EQ(QornTest_LockedPageBlocks(), 0) << "a page stayed locked";
            check(failed);
        }
}

// FromRows that fails at any allocation or lock leaves no block and no lock;
// when it succeeds the image is whole.
TEST_F(RowsIo, FailedFromRowsLeavesNothing) {
    std::mt19937 random(5);
    Buffer in(WA_TYPE_1, 24000, 35, 3000, 1);  // 4 bands
    in.Randomise(random);
    WA* image = nullptr;
    AtEveryFailurePoint([&] { image = nullptr; },
                        [&] { image = WA::FromRows(WA_TYPE_1, 24000, 35, in.Rows(), nullptr); },
                        [&](bool failed) {
                            if (failed) {
                                EXPECT_EQ(QornTest_LivePageBlocks(), 0);
                                EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
                                return;
                            }
                            ASSERT_NE(image, nullptr);
                            ExpectPut(*image, std::vector<Bytes>(35, Bytes(3000, 0)), 0, 0, in);
                            image->Release();
                        });
}

// PutRows into an image whose pages are shared with a copy, failing at each
// point: no lock is left, the share counts match, the copy keeps its pixels,
// and the image's rows are new band by band up to the band that failed and
// old after it.
TEST_F(RowsIo, FailedPutRowsLeavesNoLockAndWholeBands) {
    std::mt19937 random(9);
    WA image(WA_TYPE_4, 6000, 35, SomePalette().data());  // 10 rows a band
    FillImage(image, random);
    const std::vector<Bytes> old = Snapshot(image);
    Buffer in(WA_TYPE_4, 5999, 33, 3000, 0);
    in.Randomise(random);
    std::vector<Bytes> fresh = old;
    for (int r = 0; r < 33; ++r)
        for (int i = 0; i < 5999; ++i)
            ref::SetPixel(fresh[static_cast<std::size_t>(r + 1)].data(), i + 1, WA_TYPE_4,
                          ref::GetPixel(in.RowOf(r), i, WA_TYPE_4));
    WA* copy = nullptr;
    AtEveryFailurePoint(
        [&] {
            for (int y = 0; y < 35; ++y) QornTestPeer::WriteRow(image, y, old[static_cast<std::size_t>(y)]);
            copy = new WA(image);
        },
        [&] { image.PutRows(1, 1, 5999, 33, in.Rows()); },
        [&](bool failed) {
            EXPECT_EQ(QornTestPeer::CheckShares({&image, copy}), "");
            EXPECT_EQ(Snapshot(*copy), old) << "the copy changed";
            bool allNew = true;
            for (int band = 0; band < 4; ++band) {
                bool bandNew = true, bandOld = true;
                for (int y = band * 10; y < std::min(35, band * 10 + 10); ++y) {
                    const Bytes row = QornTestPeer::ReadRow(image, y);
                    bandNew = bandNew && row == fresh[static_cast<std::size_t>(y)];
                    bandOld = bandOld && row == old[static_cast<std::size_t>(y)];
                }
                EXPECT_TRUE(bandNew || bandOld) << "band " << band << " is half written";
                EXPECT_TRUE(allNew || bandOld) << "band " << band << " written after a band that failed";
                allNew = allNew && bandNew;
            }
            EXPECT_EQ(allNew, !failed);
            delete copy;
        });
}

/* ---- packed DIBs ----------------------------------------------------- */

/* A packed DIB: header of headerSize bytes (the fields after the first 40
 * zero), `colours`, then random rows padded to 4 bytes. */
struct Dib {
    Dib(int bitCount, int width, int height, std::vector<RGBQUAD> colours, DWORD clrUsed, std::mt19937& random,
        DWORD headerSize = 40)
        : stride((width * bitCount + 31) / 32 * 4), rowsAt(headerSize + colours.size() * sizeof(RGBQUAD)) {
        const int rows = height < 0 ? -height : height;
        bytes.assign(rowsAt + static_cast<std::size_t>(stride) * rows, 0);
        BITMAPINFOHEADER h{headerSize, width, height,  1, static_cast<WORD>(bitCount), BI_RGB, 0,
                           3780,       3780,  clrUsed, 0};
        std::memcpy(bytes.data(), &h, sizeof h);
        if (!colours.empty()) std::memcpy(bytes.data() + headerSize, colours.data(), colours.size() * sizeof(RGBQUAD));
        for (std::size_t i = rowsAt; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(random());
    }
    BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    const BITMAPINFOHEADER* Get() const { return reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data()); }
    /* The DIB row that holds image row y. */
    const unsigned char* Row(int y) const {
        const int h = Get()->biHeight;
        const int k = h > 0 ? y : -h - 1 - y;
        return bytes.data() + rowsAt + static_cast<std::size_t>(k) * stride;
    }

    int stride;
    std::size_t rowsAt;
    Bytes bytes;
};

std::vector<RGBQUAD> Ramp(int n, int step = 1) {
    std::vector<RGBQUAD> colours;
    for (int i = 0; i < n; ++i) {
        const BYTE v = static_cast<BYTE>(i * step);
        colours.push_back(RGBQUAD{v, v, v, 0});
    }
    return colours;
}

std::vector<RGBQUAD> Colours(int n) {
    std::vector<RGBQUAD> colours;
    for (int i = 0; i < n; ++i) colours.push_back(RGBQUAD{BYTE(i * 5), BYTE(200 - i), BYTE(i * 9 + 3), BYTE(77)});
    return colours;
}

/* Every pixel of the image is the DIB's, mapped through invert (1-bit). */
void ExpectPixelsOf(WA& image, const Dib& dib, bool invert = false) {
    const int type = image.GetType();
    for (int y = 0; y < image.GetH(); ++y) {
        const Bytes row = QornTestPeer::ReadRow(image, y);
        for (int x = 0; x < image.GetW(); ++x) {
            const unsigned want = ref::GetPixel(dib.Row(y), x, type) ^ (invert ? 1u : 0u);
            ASSERT_EQ(ref::GetPixel(row.data(), x, type), want) << "pixel (" << x << ", " << y << ")";
        }
    }
}

void ExpectPalette(const WA& image, const std::vector<RGBQUAD>& colours) {
    std::vector<PALETTEENTRY> got(256);
    ASSERT_EQ(image.GetPaletteEntries(0, 256, got.data()), image.GetPaletteSize());
    for (int i = 0; i < image.GetPaletteSize(); ++i) {
        const RGBQUAD want = i < static_cast<int>(colours.size()) ? colours[i] : RGBQUAD{0, 0, 0, 0};
        EXPECT_EQ(got[i].peRed, want.rgbRed) << "entry " << i;
        EXPECT_EQ(got[i].peGreen, want.rgbGreen) << "entry " << i;
        EXPECT_EQ(got[i].peBlue, want.rgbBlue) << "entry " << i;
    }
}

// GetDIB writes the documented header, the palette as RGBQUADs and the rows
// bottom-up with zero padding; FromDIB of it gives the image back.
TEST_F(RowsIo, DibRoundTripsOfTheFiveTypes) {
    std::vector<PALETTEENTRY> palette = SomePalette();
    std::mt19937 random(21);
    for (int type : kTypes) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const int width = BandedWidth(type) - 1, height = 35;
        WA image(type, width, height, palette.data());
        FillImage(image, random);
        const int colours = ref::PaletteSize(type);
        const std::size_t rowBytes = static_cast<std::size_t>(image.GetBPLine()) * height;
        ASSERT_EQ(image.GetDIBSize(), 40 + 4 * static_cast<std::size_t>(colours) + rowBytes);
        Bytes dib(image.GetDIBSize() + 1, 0xEE);  // one byte more, which stays
        image.GetDIB(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), dib.size());
        EXPECT_EQ(dib.back(), 0xEE);
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib.data(), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, width);
        EXPECT_EQ(h.biHeight, height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, ref::PixelBits(type));
        EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(h.biSizeImage, rowBytes);
        EXPECT_EQ(h.biClrUsed, static_cast<DWORD>(colours));
        EXPECT_EQ(h.biClrImportant, 0u);
        const std::vector<PALETTEENTRY> want = ref::StartPalette(type, palette.data());
        for (int i = 0; i < colours; ++i) {
            const unsigned char* q = dib.data() + 40 + 4 * i;
            EXPECT_EQ(q[0], want[i].peBlue) << "colour " << i;
            EXPECT_EQ(q[1], want[i].peGreen) << "colour " << i;
            EXPECT_EQ(q[2], want[i].peRed) << "colour " << i;
            EXPECT_EQ(q[3], 0) << "colour " << i;
        }
        // Page rows carry zero padding, so the DIB's rows are the pages' rows.
        const unsigned char* rows = dib.data() + 40 + 4 * colours;
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(Bytes(rows + static_cast<std::size_t>(y) * image.GetBPLine(),
                            rows + static_cast<std::size_t>(y + 1) * image.GetBPLine()),
                      QornTestPeer::ReadRow(image, y))
                << "row " << y;

        WA* back = WA::FromDIB(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), dib.size() - 1);
        EXPECT_EQ(back->GetType(), type);
        EXPECT_EQ(back->GetW(), width);
        EXPECT_EQ(back->GetH(), height);
        EXPECT_EQ(Snapshot(*back), Snapshot(image));
        std::vector<PALETTEENTRY> a(256), b(256);
        EXPECT_EQ(back->GetPaletteEntries(0, 256, a.data()), image.GetPaletteEntries(0, 256, b.data()));
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(PALETTEENTRY) * colours), 0);
        back->Release();
    }
}

// GetDIB writes and FromDIB reads nothing past the DIB: a DIB of bit pixels
// whose last row ends right before a page that cannot be touched.
TEST_F(RowsIo, DibsEndingAtAnUnreadablePage) {
    std::vector<PALETTEENTRY> palette = SomePalette();
    std::mt19937 random(29);
    for (int type : {WA_TYPE_1, WA_TYPE_4})
        for (int width : {256, 250}) {  // rows whose last byte is full or partly used
            SCOPED_TRACE(testing::Message() << "type " << type << " width " << width);
            WA image(type, width, 3, palette.data());
            FillImage(image, random);
            GuardedRows dib(image.GetDIBSize(), 1, 1);
            ASSERT_TRUE(dib.Ready());
            auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.RowOf(0));
            image.GetDIB(header, image.GetDIBSize());
            WA* back = WA::FromDIB(header, image.GetDIBSize());
            EXPECT_EQ(Snapshot(*back), Snapshot(image));
            back->Release();
        }
}

// FromDIB reads what other writers make: top-down rows, an inverted bilevel
// palette, an 8-bit grey ramp, short colour tables, later header versions,
// 24-bit DIBs with a colour table to skip, a nonzero biSizeImage.
TEST_F(RowsIo, FromDibReadsTheFormsOfPackedDibs) {
    std::mt19937 random(23);
    struct Case {
        const char* what;
        int bitCount, width, height;
        std::vector<RGBQUAD> colours;
        DWORD clrUsed, headerSize;
        int type;
        bool invert;
    };
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    const Case cases[] = {
        {"1-bit bottom-up", 1, 333, 250, {black, white}, 0, 40, WA_TYPE_1, false},
        {"1-bit top-down", 1, 333, -250, {black, white}, 2, 40, WA_TYPE_1, false},
        {"1-bit white, black", 1, 333, 250, {white, black}, 2, 40, WA_TYPE_1, true},
        {"4-bit", 4, 77, 40, Colours(16), 0, 40, WA_TYPE_4, false},
        {"4-bit top-down, 5 colours", 4, 77, -40, Colours(5), 5, 40, WA_TYPE_4, false},
        {"8-bit grey ramp", 8, 1001, 70, Ramp(256), 0, 40, WA_TYPE_GRAY, false},
        {"8-bit grey ramp top-down", 8, 1001, -70, Ramp(256), 256, 40, WA_TYPE_GRAY, false},
        {"8-bit colours", 8, 1001, 70, Colours(256), 0, 40, WA_TYPE_8, false},
        {"8-bit half a ramp", 8, 1001, 70, Ramp(128), 128, 40, WA_TYPE_8, false},
        {"8-bit ramp of step 2", 8, 100, 7, Ramp(256, 2), 0, 40, WA_TYPE_8, false},
        {"8-bit, header of 124 bytes", 8, 100, 7, Colours(256), 0, 124, WA_TYPE_8, false},
        {"24-bit", 24, 999, 35, {}, 0, 40, WA_TYPE_RGB, false},
        {"24-bit top-down, header of 108 bytes", 24, 999, -35, {}, 0, 108, WA_TYPE_RGB, false},
        {"24-bit with 3 colours to skip", 24, 10, 10, Colours(3), 3, 40, WA_TYPE_RGB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib(c.bitCount, c.width, c.height, c.colours, c.clrUsed, random, c.headerSize);
        for (DWORD sizeImage : {DWORD{0}, static_cast<DWORD>(dib.bytes.size() - dib.rowsAt)}) {
            dib.Header().biSizeImage = sizeImage;
            WA* image = WA::FromDIB(dib.Get(), dib.bytes.size());
            EXPECT_EQ(image->GetType(), c.type);
            EXPECT_EQ(image->GetW(), c.width);
            EXPECT_EQ(image->GetH(), c.height < 0 ? -c.height : c.height);
            EXPECT_EQ(image->GetDPI(), 0x012C012Cu);
            ExpectPixelsOf(*image, dib, c.invert);
            if (c.type == WA_TYPE_4 || c.type == WA_TYPE_8) ExpectPalette(*image, c.colours);
            image->Release();
        }
    }
}

// Every header field that does not describe rows FromDIB can read is
// refused with wabadparams, and nothing is left behind.
TEST_F(RowsIo, FromDibRefusesBadHeaders) {
    std::mt19937 random(29);
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    struct Case {
        const char* what;
        int bitCount;
        std::vector<RGBQUAD> colours;
        std::function<void(BITMAPINFOHEADER&)> change;
        long sizeChange;  // added to the bytes passed
    };
    const Case cases[] = {
        {"biSize 12", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biSize = 12; }, 0},
        {"biSize 39", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biSize = 39; }, 0},
        {"biSize 64", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biSize = 64; }, 0},
        {"biSize past the bytes", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biSize = 124; }, 0},
        {"width 0", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, 0},
        {"negative width", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biWidth = -16; }, 0},
        {"height 0", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, 0},
        {"height INT_MIN", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biHeight = INT_MIN; }, 0},
        {"planes 0", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biPlanes = 0; }, 0},
        {"planes 2", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }, 0},
        {"16 bits", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }, 0},
        {"32 bits", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biBitCount = 32; }, 0},
        {"2 bits", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }, 0},
        {"0 bits", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }, 0},
        {"run-length coded", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biCompression = 1; }, 0},
        {"bit fields", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biCompression = 3; }, 0},
        {"257 colours of 8 bits", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biClrUsed = 257; }, 4096},
        {"17 colours of 4 bits", 4, Colours(16), [](BITMAPINFOHEADER& h) { h.biClrUsed = 17; }, 4096},
        {"1 colour of 1 bit", 1, {black, white}, [](BITMAPINFOHEADER& h) { h.biClrUsed = 1; }, 0},
        {"3 colours of 1 bit", 1, {black, white}, [](BITMAPINFOHEADER& h) { h.biClrUsed = 3; }, 4096},
        {"1 bit, red and blue", 1, {RGBQUAD{0, 0, 255, 0}, RGBQUAD{255, 0, 0, 0}}, nullptr, 0},
        {"1 bit, black and black", 1, {black, black}, nullptr, 0},
        {"biSizeImage short of the rows", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biSizeImage = 100 * 10 - 1; },
         0},
        {"biSizeImage past the bytes", 8, Colours(256), [](BITMAPINFOHEADER& h) { h.biSizeImage = 100 * 10 + 1; }, 0},
        {"one byte short", 8, Colours(256), nullptr, -1},
        {"colours past the bytes", 24, {}, [](BITMAPINFOHEADER& h) { h.biClrUsed = 0xFFFFFFFFu; }, 0},
        {"rows past any size", 24, {}, [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 0x7FFFFFFF; }, 0},
        {"a row too long for an image", 24, {}, [](BITMAPINFOHEADER& h) { h.biWidth = 10563; }, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib(c.bitCount, 100, 10, c.colours, 0, random);
        if (c.change) c.change(dib.Header());
        if (c.sizeChange > 0) dib.bytes.resize(dib.bytes.size() + static_cast<std::size_t>(c.sizeChange));
        const std::size_t bytes = dib.bytes.size() - (c.sizeChange < 0 ? 1 : 0);
        EXPECT_THROW(WA::FromDIB(dib.Get(), bytes), wabadparams);
        EXPECT_EQ(QornTest_LivePageBlocks(), 0);
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
    }
    Dib dib(8, 100, 10, Colours(256), 0, random);
    EXPECT_THROW(WA::FromDIB(nullptr, dib.bytes.size()), wabadparams);
    EXPECT_THROW(WA::FromDIB(dib.Get(), 39), wabadparams);
    EXPECT_THROW(WA::FromDIB(dib.Get(), 0), wabadparams);
}

unsigned BaseSeed() {
    const char* text = std::getenv("QORN_TEST_SEED");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 20261224u;
}

// Seeded hostile DIBs: valid ones with header fields set to wild values and
// the bytes cut short at random. Each is taken whole or refused with
// wabadparams, reads nothing past `bytes` (the sanitizers check natively),
// and an image taken has the header's size and comes back out as a DIB.
TEST_F(RowsIo, HostileDibsAreTakenWholeOrRefused) {
    const unsigned seed = BaseSeed();
    const char* only = std::getenv("QORN_TEST_CASE");
    const long wild[] = {0,
                         1,
                         2,
                         3,
                         4,
                         8,
                         16,
                         24,
                         32,
                         39,
                         40,
                         41,
                         108,
                         124,
                         255,
                         256,
                         257,
                         0x7FFF,
                         0xFFFF,
                         0x7FFFFFFF,
                         -1,
                         -2,
                         -0x7FFFFFFF - 1};
    int taken = 0;
    for (unsigned n = 0; n < 600; ++n) {
        if (only && std::strtoul(only, nullptr, 10) != n) continue;
        SCOPED_TRACE(testing::Message() << "replay alone with QORN_TEST_SEED=" << seed << " QORN_TEST_CASE=" << n);
        std::mt19937 random(seed + n);
        const int bitCounts[] = {1, 4, 8, 24};
        const int bitCount = bitCounts[random() % 4];
        const int colours = bitCount == 24 ? 0 : 1 << bitCount;
        std::vector<RGBQUAD> table =
            bitCount == 1 ? std::vector<RGBQUAD>{{0, 0, 0, 0}, {255, 255, 255, 0}} : Colours(colours);
        Dib dib(bitCount, 1 + static_cast<int>(random() % 90), 1 + static_cast<int>(random() % 40), table, 0, random);
        // Up to two of the header's fields get a wild value.
        for (unsigned k = 0, changes = random() % 3; k < changes; ++k) {
            const long v = wild[random() % (sizeof wild / sizeof wild[0])];
            BITMAPINFOHEADER& h = dib.Header();
            switch (random() % 9) {
            case 0: h.biSize = static_cast<DWORD>(v); break;
            case 1: h.biWidth = static_cast<LONG>(v); break;
            case 2: h.biHeight = static_cast<LONG>(v); break;
            case 3: h.biPlanes = static_cast<WORD>(v); break;
            case 4: h.biBitCount = static_cast<WORD>(v); break;
            case 5: h.biCompression = static_cast<DWORD>(v); break;
            case 6: h.biSizeImage = static_cast<DWORD>(v); break;
            case 7: h.biClrUsed = static_cast<DWORD>(v); break;
            default: h.biClrImportant = static_cast<DWORD>(v); break;
            }
        }
        // Cut short a third of the time, into the header, colours or rows.
        if (random() % 3 == 0) dib.bytes.resize(random() % (dib.bytes.size() + 1));
        const BITMAPINFOHEADER h = dib.bytes.size() >= 40 ? *dib.Get() : BITMAPINFOHEADER{};
        WA* image = nullptr;
        try {
            image = WA::FromDIB(dib.bytes.empty() ? nullptr : dib.Get(), dib.bytes.size());
        } catch (const wabadparams&) {
            EXPECT_EQ(QornTest_LivePageBlocks(), 0);
            EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
            continue;
        }
        ++taken;
        EXPECT_EQ(image->GetW(), h.biWidth);
        EXPECT_EQ(image->GetH(), h.biHeight < 0 ? -h.biHeight : h.biHeight);
        EXPECT_EQ(image->GetBPP(), h.biBitCount);
        Bytes out(image->GetDIBSize());
        image->GetDIB(reinterpret_cast<BITMAPINFOHEADER*>(out.data()), out.size());
        image->Release();
    }
    std::printf("hostile DIBs: %d of 600 taken\n", taken);
}

// GetDIB refuses a null or short buffer before writing anything.
TEST_F(RowsIo, GetDibRefusesAShortBuffer) {
    WA image(WA_TYPE_RGB, 50, 20, nullptr);
    Bytes dib(image.GetDIBSize(), 0x33);
    EXPECT_THROW(image.GetDIB(nullptr, dib.size()), wabadparams);
    EXPECT_THROW(image.GetDIB(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), dib.size() - 1), wabadparams);
    EXPECT_EQ(dib, Bytes(dib.size(), 0x33));
    EXPECT_EQ(QornTest_LivePageBlocks(), 0);
}

// FromDIB failing at any allocation or lock leaves nothing behind.
TEST_F(RowsIo, FailedFromDibLeavesNothing) {
    std::mt19937 random(31);
    const Dib dib(4, 5999, -35, Colours(16), 0, random);  // 10 rows a band
    WA* image = nullptr;
    AtEveryFailurePoint([&] { image = nullptr; }, [&] { image = WA::FromDIB(dib.Get(), dib.bytes.size()); },
                        [&](bool failed) {
                            if (failed) {
                                EXPECT_EQ(QornTest_LivePageBlocks(), 0);
                                EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
                                return;
                            }
                            ASSERT_NE(image, nullptr);
                            ExpectPixelsOf(*image, dib);
                            image->Release();
                        });
}

/* ---- small things ------------------------------------------------------ */

// Each rop name does what its name says, on the four pairs of a source bit
// and a destination bit, through WA::Copy.
TEST_F(RowsIo, RopNamesCombineAsNamed) {
    struct Named {
        int rop;
        unsigned (*f)(unsigned s, unsigned d);
    };
    const Named names[] = {
        {WA_ROP_CLEAR, [](unsigned, unsigned) { return 0u; }},
        {WA_ROP_NOR, [](unsigned s, unsigned d) { return ~(s | d); }},
        {WA_ROP_NOTSRC_AND_DST, [](unsigned s, unsigned d) { return ~s & d; }},
        {WA_ROP_NOTSRC, [](unsigned s, unsigned) { return ~s; }},
        {WA_ROP_SRC_AND_NOTDST, [](unsigned s, unsigned d) { return s & ~d; }},
        {WA_ROP_NOTDST, [](unsigned, unsigned d) { return ~d; }},
        {WA_ROP_XOR, [](unsigned s, unsigned d) { return s ^ d; }},
        {WA_ROP_NAND, [](unsigned s, unsigned d) { return ~(s & d); }},
        {WA_ROP_AND, [](unsigned s, unsigned d) { return s & d; }},
        {WA_ROP_XNOR, [](unsigned s, unsigned d) { return ~(s ^ d); }},
        {WA_ROP_DST, [](unsigned, unsigned d) { return d; }},
        {WA_ROP_NOTSRC_OR_DST, [](unsigned s, unsigned d) { return ~s | d; }},
        {WA_ROP_SRC, [](unsigned s, unsigned) { return s; }},
        {WA_ROP_SRC_OR_NOTDST, [](unsigned s, unsigned d) { return s | ~d; }},
        {WA_ROP_OR, [](unsigned s, unsigned d) { return s | d; }},
        {WA_ROP_SET, [](unsigned, unsigned) { return 1u; }},
    };
    for (const Named& n : names) {
        // Pixels 0..3 of the source are 0, 0, 1, 1; of the destination 0, 1, 0, 1.
        WA src(WA_TYPE_1, 4, 1, nullptr), dst(WA_TYPE_1, 4, 1, nullptr);
        unsigned char s = 0x30, d = 0x50;
        src.PutRows(0, 0, 4, 1, WAROWS{&s, 1, 1});
        dst.PutRows(0, 0, 4, 1, WAROWS{&d, 1, 1});
        POINT at{0, 0};
        ASSERT_EQ(WA::Copy(dst, &at, src, &at, 4, 1, n.rop), 1);
        unsigned char out = 0;
        dst.GetRows(0, 0, 4, 1, WAROWS{&out, 1, 1});
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_EQ((out >> (7 - k)) & 1u, n.f(k >> 1, k & 1) & 1u)
                << "rop " << n.rop << ", s " << (k >> 1) << ", d " << (k & 1);
    }
}

// GetRows tells the rows a window holds, also when they are cut at the
// image's last row; WA_BAND_WRITE makes a writing window.
TEST_F(RowsIo, BandWindowRowsAndWriteFlag) {
    WA image(WA_TYPE_GRAY, 1000, 1000, nullptr);  // 31 rows a band
    const int cases[][3] = {{0, 10, 10}, {20, 30, 30}, {990, 100, 10}, {1000, 5, 0}, {5, INT_MAX, 995}};
    for (const auto& c : cases) {
        WABAND window(&image, c[0], c[1], 0);
        EXPECT_EQ(window.GetRows(), c[2]) << "WABAND(image, " << c[0] << ", " << c[1] << ", 0)";
    }
    {
        WABAND window(&image, 20, 30, WA_BAND_WRITE);
        std::memset(window.GetAddress(), 9, static_cast<std::size_t>(window.GetRows()) * image.GetBPLine());
    }
    unsigned char pixel = 0;
    image.GetRows(999, 49, 1, 1, WAROWS{&pixel, 1, 1});
    EXPECT_EQ(pixel, 9);
}

#ifdef _WIN32
/* ---- the system's graphics interface, under wine ----------------------- */

/* A memory DC with a w x h 24-bit bottom-up DIB section selected into it. */
class Canvas {
public:
    Canvas(int w, int h) : w(w), h(h), dc(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{40, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        Deselect();
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    bool Ok() const { return dc && bitmap && bits; }
    void Deselect() {
        if (old) SelectObject(dc, old);
        old = nullptr;
    }
    /* The colour at (x, row), row 0 the bottom row, as r | g << 8 | b << 16. */
    unsigned At(int x, int row) const {
        const auto* p =
            static_cast<const unsigned char*>(bits) + static_cast<std::size_t>(row) * ((w * 3 + 3) / 4 * 4) + 3 * x;
        return p[2] | p[1] << 8 | p[0] << 16;
    }

    const int w, h;
    HDC dc;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    void* bits = nullptr;
};

/* The colour of pixel (x, y) of the image, as r | g << 8 | b << 16. */
unsigned ColourOf(WA& image, int x, int y) {
    const Bytes row = QornTestPeer::ReadRow(image, y);
    const unsigned v = ref::GetPixel(row.data(), x, image.GetType());
    if (image.GetType() == WA_TYPE_RGB) return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;
    PALETTEENTRY e;
    image.GetPaletteEntries(static_cast<unsigned short>(v), 1, &e);
    return e.peRed | e.peGreen << 8 | e.peBlue << 16;
}

// GDI draws a DIB of each of the five types that GetDIB wrote: every pixel
// lands where the image has it, in the image's colour.
TEST_F(RowsIo, GdiDrawsOurDibs) {
    std::vector<PALETTEENTRY> palette = SomePalette();
    std::mt19937 random(41);
    for (int type : kTypes) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const int w = 37, h = 23;
        WA image(type, w, h, palette.data());
        FillImage(image, random);
        Bytes dib(image.GetDIBSize());
        image.GetDIB(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), dib.size());
        Canvas canvas(w, h);
        ASSERT_TRUE(canvas.Ok());
        const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
        const unsigned char* rows = dib.data() + 40 + 4 * ref::PaletteSize(type);
        ASSERT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, w, h, 0, 0, 0, h, rows, info, DIB_RGB_COLORS), h);
        GdiFlush();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(canvas.At(x, y), ColourOf(image, x, y)) << "(" << x << ", " << y << ")";
    }
}

// GDI draws into a 24-bit bitmap and hands it out with GetDIBits as DIBs of
// 1, 4, 8 and 24 bits; FromDIB takes each, with GDI's colour table, and
// every pixel has the colour GDI reports for it.
TEST_F(RowsIo, WeReadGdisDibs) {
    const int w = 45, h = 29;
    struct Drawn {
        int bitCount;
        bool blackAndWhite;
    };
    for (const Drawn& d : {Drawn{1, true}, Drawn{4, false}, Drawn{8, false}, Drawn{24, false}}) {
        SCOPED_TRACE(testing::Message() << d.bitCount << " bits");
        Canvas canvas(w, h);
        ASSERT_TRUE(canvas.Ok());
        // Colours of the 16-colour VGA set, which every DIB depth GDI
        // makes holds exactly.
        const COLORREF colours[] = {RGB(0, 0, 0),   RGB(255, 255, 255), RGB(128, 0, 0),     RGB(0, 128, 0),
                                    RGB(0, 0, 255), RGB(255, 255, 0),   RGB(128, 128, 128), RGB(0, 255, 255)};
        for (int i = 0; i < 8; ++i) {
            HBRUSH brush = CreateSolidBrush(colours[d.blackAndWhite ? i % 2 : i]);
            const RECT r{i * 5, i * 3, i * 5 + 11, i * 3 + 9};
            FillRect(canvas.dc, &r, brush);
            DeleteObject(brush);
        }
        for (int i = 0; i < 40; ++i)
            SetPixel(canvas.dc, (i * 7) % w, (i * 11) % h, colours[d.blackAndWhite ? 1 : i % 8]);
        GdiFlush();
        canvas.Deselect();  // GetDIBits wants the bitmap selected into no DC

        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[256];
        } info{};
        info.header = BITMAPINFOHEADER{40, w, h, 1, static_cast<WORD>(d.bitCount), BI_RGB, 0, 0, 0, 0, 0};
        const int stride = (w * d.bitCount + 31) / 32 * 4;
        Bytes rows(static_cast<std::size_t>(stride) * h);
        ASSERT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, h, rows.data(), reinterpret_cast<BITMAPINFO*>(&info),
                            DIB_RGB_COLORS),
                  h);
        const DWORD used = d.bitCount == 24        ? info.header.biClrUsed
                           : info.header.biClrUsed ? info.header.biClrUsed
                                                   : 1u << d.bitCount;
        Bytes dib(sizeof info.header + 4 * static_cast<std::size_t>(d.bitCount == 24 ? 0 : used));
        std::memcpy(dib.data(), &info, dib.size());
        if (d.bitCount == 24) reinterpret_cast<BITMAPINFOHEADER*>(dib.data())->biClrUsed = 0;
        dib.insert(dib.end(), rows.begin(), rows.end());

        WA* image = WA::FromDIB(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), dib.size());
        ASSERT_EQ(image->GetW(), w);
        ASSERT_EQ(image->GetH(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int k = y * stride;
                unsigned want;
                if (d.bitCount == 24) {
                    want = rows[k + 3 * x + 2] | rows[k + 3 * x + 1] << 8 | rows[k + 3 * x] << 16;
                } else {
                    const unsigned index = ref::GetPixel(rows.data() + k, x,
                                                         d.bitCount == 1   ? WA_TYPE_1
                                                         : d.bitCount == 4 ? WA_TYPE_4
                                                                           : WA_TYPE_8);
                    const RGBQUAD q = info.colours[index];
                    want = q.rgbRed | q.rgbGreen << 8 | q.rgbBlue << 16;
                }
                ASSERT_EQ(ColourOf(*image, x, y), want) << "(" << x << ", " << y << ")";
                ASSERT_EQ(want, canvas.At(x, y))
                    << "GDI's own DIB differs from its bitmap at (" << x << ", " << y << ")";
            }
        image->Release();
    }
}
#endif

}  // namespace

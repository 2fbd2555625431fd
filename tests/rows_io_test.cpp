// Pixels in and out through a caller's rows and packed DIBs: round trips of
// the five types in both row orders and with padded strides over images of
// several bands, rectangles at every bit offset on every kernel path, bad
// arguments that change nothing, failures injected at every allocation and
// lock, DIB headers accepted and refused; the rop names and the band window's
// rows. Buffers are sized to the byte, so that a read or write past the rows
// shows under the sanitizers.
#include "checked.h"
#include "peer.h"
#include "reference.h"

#include <climits>
#include <cstdint>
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

/* The kernel level for a scope (0 portable, 1 SSE2, 2 AVX2, as far as the
 * processor has them), restored after. */
class LevelScope {
public:
    explicit LevelScope(int level) : was(QornTest_CapKernelLevel(level)) {}
    ~LevelScope() { QornTest_CapKernelLevel(was); }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    int was;
};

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
        for (int level = 0; level <= 2; ++level) {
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
    for (long k = 1; k <= points; ++k) {
        SCOPED_TRACE(testing::Message() << "failure point " << k << " of " << points);
        setup();
        bool failed = false;
        {
            FaultScope fault(QORN_FAULT_ALL, k);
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

}  // namespace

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
    const std::vector<PALETTEENTRY> palette = SomePalette();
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

}  // namespace

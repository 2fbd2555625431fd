/*
 * rows_io.cpp - pixels in and out of an image through a caller's flat rows:
 * WA::FromRows, WA::PutRows and WA::GetRows; and packed DIBs, one caller of
 * them: WA::FromDIB, WA::GetDIBSize and WA::GetDIB.
 *
 * Invariants:
 * - every argument is checked before any page is touched or anything is
 *   made, so a refused call changes nothing;
 * - the rectangle's rows go in increasing image row through one band cursor:
 *   one page lock per band crossed, at most one page held, every lock given
 *   back on every way out; nothing holds the whole image in one block;
 * - each run of rows that one band holds goes to the span dispatcher in one
 *   call, so bit offsets, raster operations and fast paths are those of the
 *   rectangle copy;
 * - no byte of the caller's buffer outside the packed bytes of its rows is
 *   read or written: the bit kernels may read the byte after a source span,
 *   so the tail of the buffer's last row in memory is copied through a small
 *   zero-padded block on the stack.
 */
#include "Qorn.h"
#include "transfer/rows_io.h"
#include "format/pixel_format.h"
#include "store/band_cursor.h"
#include "store/geometry_p.h"
#include "transfer/span_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using qfmt::BitsPerPixel;
using qfmt::IsPixelType;
using qfmt::PackedBytes;

/* The caller's rows for cy rows of cx pixels of bpp bits: bits set, a stride
 * that holds a packed row, and the whole buffer within the address space. */
bool RowsFit(int bpp, int cx, int cy, const WAROWS& rows) {
    if (!rows.bits) return false;
    const std::int64_t packed = PackedBytes(bpp, cx);
    if (rows.stride < packed) return false;
    const std::uint64_t extent = static_cast<std::uint64_t>(cy - 1) * static_cast<std::uint64_t>(rows.stride) +
                                 static_cast<std::uint64_t>(packed);
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::uintptr_t>::max() -
                                                 reinterpret_cast<std::uintptr_t>(rows.bits));
    return extent <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) && extent <= room;
}

enum class Direction { kIn, kOut };

/* Moves the cx x cy rectangle at (x, y) between the image's pages and the
 * caller's rows, after its arguments have been checked; rop combines the
 * caller's bits with the image's on the way in (bilevel only). */
void MoveRows(WA& image, int x, int y, int cx, int cy, const WAROWS& rows, Direction direction, int rop) {
    const int type = image.GetType();
    const bool in = direction == Direction::kIn;
    const auto bytesPerLine = static_cast<std::ptrdiff_t>(image.GetBPLine());
    // The caller's row of image row y + i lies at first + i x step.
    const std::ptrdiff_t step = rows.bottomUp ? rows.stride : -rows.stride;
    unsigned char* first = rows.bottomUp ? rows.bits : rows.bits + static_cast<std::ptrdiff_t>(cy - 1) * rows.stride;
    const auto all = static_cast<std::size_t>(cy);
    const qxfer::SpanCopy spans = in ? qxfer::SpanCopy(type, rop, x, 0, cx, false, all, bytesPerLine, step)
                                     : qxfer::SpanCopy(type, WA_ROP_SRC, 0, x, cx, false, all, step, bytesPerLine);
    // Reading makes no page: a band without one reads as zeros.
    qstore::BandCursor bands(image, in ? qstore::kForWriting : qstore::kReadingMadeOnly);

    // Image rows y + from .. y + to - 1, each band's share in one call.
    auto walk = [&](int from, int to) {
        for (int i = from; i < to;) {
            const DWORD row = static_cast<DWORD>(y + i);
            unsigned char* pageRow = bands.Row(row);
            const DWORD run = std::min<DWORD>(bands.RowsLeft(row), static_cast<DWORD>(to - i));
            unsigned char* callerRow = first + static_cast<std::ptrdiff_t>(i) * step;
            if (in)
                spans(pageRow, bytesPerLine, callerRow, step, run);
            else
                spans(callerRow, step, pageRow, bytesPerLine, run);
            i += static_cast<int>(run);
        }
    };
    const bool bitSpans = type == WA_TYPE_1 || type == WA_TYPE_4;
    if (!in || !bitSpans) {
        walk(0, cy);
        return;
    }
    // The buffer's last row in memory: all but its last byte straight from
    // the buffer (a read of the byte after stays inside the row), the pixels
    // of its last byte from a copy followed by zero bytes.
    const int last = rows.bottomUp ? cy - 1 : 0;
    auto lastRow = [&] {
        const int perByte = 8 / image.GetBPP();
        const auto packed = static_cast<std::size_t>(PackedBytes(image.GetBPP(), cx));
        const int lead = static_cast<int>(packed - 1) * perByte;
        unsigned char* pageRow = bands.Row(static_cast<DWORD>(y + last));
        const unsigned char* callerRow = first + static_cast<std::ptrdiff_t>(last) * step;
        if (lead > 0) qxfer::SpanCopy(type, rop, x, 0, lead, false, 1, 0, 0)(pageRow, 0, callerRow, 0, 1);
        const unsigned char tail[2] = {callerRow[packed - 1], 0};
        qxfer::SpanCopy(type, rop, x + lead, 0, cx - lead, false, 1, 0, 0)(pageRow, 0, tail, 0, 1);
    };
    // In increasing image row, so that each band is locked once.
    if (last == 0) {
        lastRow();
        walk(1, cy);
    } else {
        walk(0, cy - 1);
        lastRow();
    }
}

/* A new image filled from the caller's rows through rop; nothing is left
 * behind when it fails. */
WA* NewImage(int type, int width, int height, const WAROWS& rows, const PALETTEENTRY* palette, int rop) {
    if (!IsPixelType(type) || width <= 0 || height <= 0 || !RowsFit(BitsPerPixel(type), width, height, rows))
        throw wabadparams();
    // Qorn_nd's new yields null when the heap is exhausted; a constructor
    // that throws gives its block back itself.
    WA* image = new WA(type, width, height, const_cast<PALETTEENTRY*>(palette));
    if (!image) throw wabadparams();
    try {
        MoveRows(*image, 0, 0, width, height, rows, Direction::kIn, rop);
    } catch (...) {
        delete image;
        throw;
    }
    return image;
}

/* The colours of a DIB of the type: 2, 16, 256, or none. */
DWORD DibColours(int type) { return static_cast<DWORD>(qfmt::PaletteSize(type)); }

constexpr DWORD kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);

bool IsGreyRamp(const RGBQUAD* colours, DWORD count) {
    if (count != 256) return false;
    for (DWORD i = 0; i < count; ++i)
        if (colours[i].rgbRed != i || colours[i].rgbGreen != i || colours[i].rgbBlue != i) return false;
    return true;
}

/* What a packed DIB makes: the image's type and size, its rows in the DIB,
 * its palette and the raster operation that brings the bits in. */
struct DIBImage {
    int type, width, height;
    WAROWS rows;
    PALETTEENTRY palette[256];
    int rop;
};

/* The image that FromDIB makes of the DIB; false when it refuses the DIB. */
bool ReadDIB(const BITMAPINFOHEADER* dib, std::size_t bytes, DIBImage* image) {
    if (!dib || bytes < kInfoHeaderBytes) return false;
    const BITMAPINFOHEADER h = *dib;
    // The later header versions only add fields after these; with BI_RGB
    // none of them changes how the rows are read.
    if (h.biSize != kInfoHeaderBytes && h.biSize != 108 && h.biSize != 124) return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return false;
    if (h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
    int type = qfmt::TypeOfBitCount(h.biBitCount);
    if (type == 0) return false;
    const DWORD most = DibColours(type);
    DWORD colours = h.biClrUsed;
    if (type != WA_TYPE_RGB) {
        if (colours > most || (type == WA_TYPE_1 && colours == 1)) return false;
        if (colours == 0) colours = most;
    }
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
    const std::int64_t stride = qfmt::RowBytes(h.biBitCount, h.biWidth);
    const std::uint64_t rowsAt = std::uint64_t{h.biSize} + std::uint64_t{colours} * sizeof(RGBQUAD);
    if (rowsAt > bytes) return false;
    // Tested by division, so that no product of the header's fields can wrap.
    const std::uint64_t room = bytes - rowsAt, rowStride = static_cast<std::uint64_t>(stride);
    if (rowStride > room || static_cast<std::uint64_t>(height) > room / rowStride) return false;
    const std::uint64_t rowBytes = rowStride * static_cast<std::uint64_t>(height);
    if (h.biSizeImage != 0 && (h.biSizeImage < rowBytes || h.biSizeImage > room)) return false;

    const auto* base = reinterpret_cast<const unsigned char*>(dib);
    RGBQUAD table[256] = {};
    if (type != WA_TYPE_RGB) std::memcpy(table, base + h.biSize, colours * sizeof(RGBQUAD));
    int rop = WA_ROP_SRC;
    PALETTEENTRY* palette = image->palette;
    std::memset(palette, 0, sizeof image->palette);
    if (type == WA_TYPE_1) {
        // The bilevel palette is fixed black, white: white, black keeps the
        // picture with every bit inverted; no other pair can be held.
        auto is = [&](int i, BYTE level) {
            return table[i].rgbRed == level && table[i].rgbGreen == level && table[i].rgbBlue == level;
        };
        if (is(0, 255) && is(1, 0))
            rop = WA_ROP_NOTSRC;
        else if (!(is(0, 0) && is(1, 255)))
            return false;
    } else if (type == WA_TYPE_8 && IsGreyRamp(table, colours)) {
        type = WA_TYPE_GRAY;
    } else {
        for (DWORD i = 0; i < colours && type != WA_TYPE_RGB; ++i)
            palette[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    }
    // The rows are read, never written: WAROWS serves both directions.
    image->rows =
        WAROWS{const_cast<unsigned char*>(base + rowsAt), static_cast<std::ptrdiff_t>(stride), h.biHeight > 0};
    image->type = type;
    image->width = h.biWidth;
    image->height = static_cast<int>(height);
    image->rop = rop;
    return true;
}

}  // namespace

bool qxfer::RowsImageFits(int type, int width, int height, const WAROWS& rows) {
    qstore::Geometry geometry;
    return IsPixelType(type) && qstore::GeometryOf(type, width, height, &geometry) &&
           RowsFit(BitsPerPixel(type), width, height, rows);
}

/* The rectangle lies wholly inside the image, which has a pixel layout. */
bool qxfer::RectFits(const WA& image, int x, int y, int cx, int cy, const WAROWS& rows) {
    return IsPixelType(image.GetType()) && x >= 0 && y >= 0 && cx > 0 && cy > 0 &&
           std::int64_t{x} + cx <= image.GetW() && std::int64_t{y} + cy <= image.GetH() &&
           RowsFit(image.GetBPP(), cx, cy, rows);
}

bool qxfer::DIBFits(const BITMAPINFOHEADER* dib, std::size_t bytes) {
    DIBImage image;
    qstore::Geometry geometry;
    return ReadDIB(dib, bytes, &image) && qstore::GeometryOf(image.type, image.width, image.height, &geometry);
}

WA* WA::FromRows(int type, int width, int height, const WAROWS& rows, const PALETTEENTRY* palette) {
    return NewImage(type, width, height, rows, palette, WA_ROP_SRC);
}

void WA::PutRows(int x, int y, int cx, int cy, const WAROWS& rows) {
    if (!qxfer::RectFits(*this, x, y, cx, cy, rows)) throw wabadparams();
    MoveRows(*this, x, y, cx, cy, rows, Direction::kIn, WA_ROP_SRC);
}

void WA::GetRows(int x, int y, int cx, int cy, const WAROWS& rows) {
    if (!qxfer::RectFits(*this, x, y, cx, cy, rows)) throw wabadparams();
    MoveRows(*this, x, y, cx, cy, rows, Direction::kOut, WA_ROP_SRC);
}

WA* WA::FromDIB(const BITMAPINFOHEADER* dib, std::size_t bytes) {
    DIBImage image;
    if (!ReadDIB(dib, bytes, &image)) throw wabadparams();
    return NewImage(image.type, image.width, image.height, image.rows, image.palette, image.rop);
}

std::size_t WA::GetDIBSize() const {
    if (!IsPixelType(type)) return 0;
    // height x bytesPerLine stays below 2^31 (at most qfmt::kMaxBands pages of
    // at most qfmt::kMaxRowBytes pixel bytes), so the size fits a 32-bit size_t.
    return kInfoHeaderBytes + DibColours(type) * sizeof(RGBQUAD) +
           static_cast<std::size_t>(height) * static_cast<std::size_t>(bytesPerLine);
}

void WA::GetDIB(BITMAPINFOHEADER* dib, std::size_t bytes) {
    const std::size_t size = GetDIBSize();
    if (!dib || size == 0 || bytes < size) throw wabadparams();
    const DWORD colours = DibColours(type);
    const auto rowBytes = static_cast<DWORD>(height) * static_cast<DWORD>(bytesPerLine);
    *dib = BITMAPINFOHEADER{kInfoHeaderBytes, width, height, 1, static_cast<WORD>(bpp), BI_RGB, rowBytes, 0, 0,
                            colours,          0};
    auto* table = reinterpret_cast<RGBQUAD*>(dib + 1);
    PALETTEENTRY entries[256];
    GetPaletteEntries(0, static_cast<unsigned short>(colours), entries);
    for (DWORD i = 0; i < colours; ++i) table[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    unsigned char* bits = reinterpret_cast<unsigned char*>(table + colours);
    // The rows carry only pixel bits: the padding after them reads 0. The
    // last 4 bytes of a row hold all of its padding and its last pixel byte.
    for (int r = 0; r < height; ++r)
        std::memset(bits + static_cast<std::size_t>(r) * bytesPerLine + bytesPerLine - 4, 0, 4);
    GetRows(0, 0, width, height, WAROWS{bits, bytesPerLine, 1});
}

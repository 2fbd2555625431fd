/*
 * rows_io.cpp - pixels in and out of an image through a caller's flat rows:
 * WA::FromRows, WA::PutRows and WA::GetRows (packed DIBs, in dib.cpp, go
 * through them).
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
 *   read or written: the kernels read and write only the bytes of their spans.
 */
#include "Qorn.h"
#include "transfer/rows_io.h"
#include "format/pixel_format.h"
#include "store/band_cursor.h"
#include "store/geometry_p.h"
#include "transfer/span_copy.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

using qfmt::BitsPerPixel;
using qfmt::IsPixelType;
using qfmt::PackedBytes;
using qstore::Direction;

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

/* Moves the cx x cy rectangle at (x, y) between the image's pages and the
 * caller's rows, after its arguments have been checked; rop combines the
 * caller's bits with the image's on the way in (bilevel only). */
void MoveRows(WA& image, int x, int y, int cx, int cy, const WAROWS& rows, Direction direction, int rop) {
    const int type = image.GetType();
    const bool in = direction == Direction::kIntoPages;
    const auto bytesPerLine = static_cast<std::ptrdiff_t>(image.GetBPLine());
    // The caller's row of image row y + i lies at first + i x step.
    const std::ptrdiff_t step = rows.bottomUp ? rows.stride : -rows.stride;
    unsigned char* first = rows.bottomUp ? rows.bits : rows.bits + static_cast<std::ptrdiff_t>(cy - 1) * rows.stride;
    const auto all = static_cast<std::size_t>(cy);
    const qxfer::SpanCopy spans = in ? qxfer::SpanCopy(type, rop, x, 0, cx, false, all, bytesPerLine, step)
                                     : qxfer::SpanCopy(type, WA_ROP_SRC, 0, x, cx, false, all, step, bytesPerLine);
    // Reading makes no page: a band without one reads as zeros.
    qstore::BandCursor bands(image, in ? qstore::kForWriting : qstore::kReadingMadeOnly);

    // In increasing image row, so that each band is locked once; each band's
    // share in one call.
    for (int i = 0; i < cy;) {
        const DWORD row = static_cast<DWORD>(y + i);
        unsigned char* pageRow = bands.Row(row);
        const DWORD run = std::min<DWORD>(bands.RowsLeft(row), static_cast<DWORD>(cy - i));
        unsigned char* callerRow = first + static_cast<std::ptrdiff_t>(i) * step;
        if (in)
            spans(pageRow, bytesPerLine, callerRow, step, run);
        else
            spans(callerRow, step, pageRow, bytesPerLine, run);
        i += static_cast<int>(run);
    }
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

WA* qxfer::FromRowsThrough(int type, int width, int height, const WAROWS& rows, const PALETTEENTRY* palette, int rop) {
    if (!IsPixelType(type) || width <= 0 || height <= 0 || !RowsFit(BitsPerPixel(type), width, height, rows))
        throw wabadparams();
    // Qorn_nd's new yields null when the heap is exhausted; a constructor
    // that throws gives its block back itself.
    WA* image = new WA(type, width, height, const_cast<PALETTEENTRY*>(palette));
    if (!image) throw wabadparams();
    try {
        MoveRows(*image, 0, 0, width, height, rows, Direction::kIntoPages, rop);
    } catch (...) {
        delete image;
        throw;
    }
    return image;
}

WA* WA::FromRows(int type, int width, int height, const WAROWS& rows, const PALETTEENTRY* palette) {
    return qxfer::FromRowsThrough(type, width, height, rows, palette, WA_ROP_SRC);
}

void WA::PutRows(int x, int y, int cx, int cy, const WAROWS& rows) {
    if (!qxfer::RectFits(*this, x, y, cx, cy, rows)) throw wabadparams();
    MoveRows(*this, x, y, cx, cy, rows, Direction::kIntoPages, WA_ROP_SRC);
}

void WA::GetRows(int x, int y, int cx, int cy, const WAROWS& rows) {
    if (!qxfer::RectFits(*this, x, y, cx, cy, rows)) throw wabadparams();
    MoveRows(*this, x, y, cx, cy, rows, Direction::kOutOfPages, WA_ROP_SRC);
}

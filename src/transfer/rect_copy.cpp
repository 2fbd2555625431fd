/*
 * rect_copy.cpp - WA::Copy, the rectangle copy between two images of one type
 * code, and WA::RowCopy, the copy of one row span; both copy through the span
 * dispatcher SpanCopy (span_copy.h).
 *
 * Invariants:
 * - clipping never overflows: the rectangles are clamped to the images in
 *   64-bit arithmetic before any int value reaches the rectangle functions, so
 *   every point and size behaves as exact arithmetic would, and a span handed
 *   to RowCopy lies inside both images;
 * - rows go in increasing row number; each image's page is locked once per
 *   band crossed, the source's before the destination's; on every way out the
 *   destination's page is given back first, then the source's; within one
 *   image, a band that the copy writes is locked for writing by the source
 *   too, so the source reads the image's own pages only;
 * - RowCopy writes only the bytes that hold pixels of the span and reads only
 *   the bytes that hold pixels of either span; its result is that of a copy
 *   pixel by pixel from left to right, also for spans that overlap within one
 *   row of one image;
 * - between two page steps WA::Copy hands the rows to SpanCopy as one run,
 *   with the result of RowCopy row after row; it allocates nothing.
 */
#include "Qorn.h"
#include "platform/platform.h"
#include "store/band_cursor.h"
#include "transfer/span_copy.h"

#include <algorithm>
#include <cstdint>

namespace {

std::int64_t Clamp(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value < low ? low : value > high ? high : value;
}

/* The cx x cy rectangle at (x, y) cut to (0, 0, width, height). Clamping each
 * edge first keeps the ints in range and yields the exact intersection. */
void ClipToImage(RECT* rect, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy, const WA& image) {
    const std::int64_t w = image.GetW(), h = image.GetH();
    RECT clamped, bounds;
    qplat::SetRect(&clamped, static_cast<int>(Clamp(x, 0, w)), static_cast<int>(Clamp(y, 0, h)),
                   static_cast<int>(Clamp(x + cx, 0, w)), static_cast<int>(Clamp(y + cy, 0, h)));
    qplat::SetRect(&bounds, 0, 0, image.GetW(), image.GetH());
    qplat::IntersectRect(rect, &clamped, &bounds);
}

}  // namespace

void WA::RowCopy(char* dstRow, int dstX, char* srcRow, int srcX, int count, int type, int rop) {
    const qxfer::SpanCopy span(type, rop, dstX, srcX, count, true, 1, 0, 0);
    span(reinterpret_cast<unsigned char*>(dstRow), 0, reinterpret_cast<unsigned char*>(srcRow), 0, 1);
}

int WA::Copy(WA& dst, POINT* dstPoint, WA& src, POINT* srcPoint, int cx, int cy, int rop) {
    if (!dstPoint || !srcPoint || cx <= 0 || cy <= 0 || dst.type != src.type) return 0;

    RECT s, d, moved;
    ClipToImage(&s, srcPoint->x, srcPoint->y, cx, cy, src);
    ClipToImage(&d, dstPoint->x, dstPoint->y, cx, cy, dst);

    // S in the destination's coordinates; clamping it to the destination
    // first leaves its intersection with D unchanged and the sums in range.
    const std::int64_t shiftX = std::int64_t{dstPoint->x} - srcPoint->x;
    const std::int64_t shiftY = std::int64_t{dstPoint->y} - srcPoint->y;
    qplat::SetRect(&moved, static_cast<int>(Clamp(s.left + shiftX, 0, dst.width)),
                   static_cast<int>(Clamp(s.top + shiftY, 0, dst.height)),
                   static_cast<int>(Clamp(s.right + shiftX, 0, dst.width)),
                   static_cast<int>(Clamp(s.bottom + shiftY, 0, dst.height)));
    qplat::IntersectRect(&d, &d, &moved);
    if (qplat::IsRectEmpty(&d)) return 1;

    // D is not empty, so D moved back lies inside the source and the shift fits an int.
    qplat::CopyRect(&s, &d);
    qplat::OffsetRect(&s, static_cast<int>(-shiftX), static_cast<int>(-shiftY));
    const int w = s.right - s.left;
    const int h = s.bottom - s.top;

    // Destroyed in reverse order: the destination's page goes back first.
    // Within one image the source locks the bands that the copy writes for
    // writing too, so it never reads a page that the destination's lock
    // hands over to a copy of the image.
    qstore::BandCursor srcBands = &src == &dst
                                      ? qstore::BandCursor(src, static_cast<DWORD>(d.top), static_cast<DWORD>(d.bottom))
                                      : qstore::BandCursor(src, qstore::kForReading);
    qstore::BandCursor dstBands(dst, qstore::kForWriting);
    const auto dstStride = static_cast<std::ptrdiff_t>(dst.bytesPerLine),
               srcStride = static_cast<std::ptrdiff_t>(src.bytesPerLine);
    const qxfer::SpanCopy spans(src.type, rop, d.left, s.left, w, &src == &dst, static_cast<std::size_t>(h), dstStride,
                                srcStride);
    for (DWORD i = 0; i < static_cast<DWORD>(h);) {
        const DWORD sy = static_cast<DWORD>(s.top) + i, dy = static_cast<DWORD>(d.top) + i;
        unsigned char* srcRow = srcBands.Row(sy);
        unsigned char* dstRow = dstBands.Row(dy);
        // The rows up to the end of either held band follow each other at bytesPerLine.
        const DWORD run = std::min({static_cast<DWORD>(h) - i, srcBands.RowsLeft(sy), dstBands.RowsLeft(dy)});
        spans(dstRow, dstStride, srcRow, srcStride, run);
        i += run;
    }
    return 1;
}

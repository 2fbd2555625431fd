/*
 * rect_copy.cpp - WA::Copy, the rectangle copy between two images of one type
 * code, WA::RowCopy, the copy of one row span, and SpanCopy, the one place
 * where the pixel formats and raster operations of a span are told apart:
 * both copies go through it.
 *
 * Invariants:
 * - clipping never overflows: the rectangles are clamped to the images in
 *   64-bit arithmetic before any int value reaches the rectangle functions, so
 *   every point and size behaves as exact arithmetic would, and a span handed
 *   to RowCopy lies inside both images;
 * - rows go in increasing row number; each image's page is locked once per
 *   band crossed, the source's before the destination's; on every way out the
 *   destination's page is given back first, then the source's;
 * - RowCopy writes only the bytes that hold pixels of the span and reads only
 *   the bytes that hold pixels of either span; its result is that of a copy
 *   pixel by pixel from left to right, also for spans that overlap within one
 *   row of one image;
 * - between two page steps WA::Copy hands the rows to SpanCopy as one run,
 *   with the result of RowCopy row after row; it allocates nothing.
 */
#include "Qorn.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/seams.h"
#include "store/band_cursor.h"
#include "store/block_copy.h"
#include "transfer/kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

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

/* Bit b of a row is bit 7 - b % 8 of byte b / 8. */
unsigned GetBit(const unsigned char* row, std::size_t b) { return (row[b / 8] >> (7 - b % 8)) & 1u; }

/* Spans that share a byte (within one row of one image): one bit at a time,
 * left to right, each bit read from memory as the copy so far has left it. */
void CopyOverlappingBits(unsigned char* dst, std::size_t dstBit, const unsigned char* src, std::size_t srcBit,
                         std::size_t bits, int rop) {
    for (std::size_t k = 0; k < bits; ++k) {
        const unsigned s = GetBit(src, srcBit + k), d = GetBit(dst, dstBit + k);
        const unsigned mask = 0x80u >> ((dstBit + k) % 8);
        unsigned char& byte = dst[(dstBit + k) / 8];
        byte = static_cast<unsigned char>((rop >> (2 * s + d)) & 1 ? byte | mask : byte & ~mask);
    }
}

/* A bit span (bilevel, and 4-bit as four bits a pixel with code 12) free to
 * share bytes with its source. */
void CopyBitSpan(qrow::RopKernel kernel, unsigned char* dst, std::size_t dstBit, const unsigned char* src,
                 std::size_t srcBit, std::size_t bits, int rop) {
    const auto dstFirst = reinterpret_cast<std::uintptr_t>(dst) + dstBit / 8;
    const auto dstLast = reinterpret_cast<std::uintptr_t>(dst) + (dstBit + bits - 1) / 8;
    const auto srcFirst = reinterpret_cast<std::uintptr_t>(src) + srcBit / 8;
    const auto srcLast = reinterpret_cast<std::uintptr_t>(src) + (srcBit + bits - 1) / 8;
    if (dstFirst <= srcLast && srcFirst <= dstLast)
        CopyOverlappingBits(dst, dstBit, src, srcBit, bits, rop);
    else
        kernel(dst, 0, dstBit, src, 0, srcBit, bits, 1);
}

/* Whole bytes with the result of a copy in increasing address order. Only a
 * destination that starts inside the source differs from memmove: there the
 * bytes repeat with the period of the distance, which each doubling of the
 * copied part keeps. */
void CopyBytes(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    const auto d = reinterpret_cast<std::uintptr_t>(dst), s = reinterpret_cast<std::uintptr_t>(src);
    if (d <= s || d >= s + bytes) {
        std::memmove(dst, src, bytes);
        return;
    }
    std::size_t done = d - s;
    std::memcpy(dst, src, done);
    while (done < bytes) {
        const std::size_t more = done < bytes - done ? done : bytes - done;
        std::memcpy(dst + done, dst, more);
        done += more;
    }
}

/* Set by a test to stream copies of other sizes; 0 when not set. */
std::atomic<std::size_t> forcedStreamFrom{0};

// Copies of at least this many bytes outgrow the caches: they are written past
// them, which spares reading each destination line first. Below half the
// largest cache, source and destination both fit and the copy runs faster
// through it; a 4-bit A4 page (4.3 MB) always goes through it.
std::size_t StreamFrom() {
    static const std::size_t from = std::max(std::size_t{6} << 20, qplat::LargestCacheBytes() / 2);
    const std::size_t forced = forcedStreamFrom.load(std::memory_order_relaxed);
    return forced ? forced : from;
}

/* The span dispatcher: how the count-pixel spans at dstX and srcX of a run of
 * rows are copied, decided once from the type code, the raster operation and
 * where the spans lie, then applied to any run of rows in one call.
 *
 * Spans that may share bytes (one row of one image) go pixel for pixel as a
 * copy from left to right leaves them. Otherwise no source span can overlap a
 * destination span (a page written is held by its image alone): bit spans go
 * to the rop kernel for the whole run, byte spans to the block copy, one call
 * for the run when whole rows of one length lie end to end. */
class SpanCopy {
public:
    /* rowsInAll: the rows of the whole copy, which decides whether byte
     * spans stream past the caches. */
    SpanCopy(int type, int rop, int dstX, int srcX, int count, bool mayOverlap, std::size_t rowsInAll,
             std::size_t dstStride, std::size_t srcStride)
        : type(type), rop(rop & 15), dstX(dstX), srcX(srcX), count(count) {
        const std::size_t pixelBytes = type == WA_TYPE_RGB ? 3 : type == WA_TYPE_8 || type == WA_TYPE_GRAY ? 1 : 0;
        if (count <= 0 || (type != WA_TYPE_1 && type != WA_TYPE_4 && !pixelBytes)) {
            way = Way::kNothing;  // other type codes have no pixel layout of their own
            return;
        }
        kernel = qxfer::ChosenTransferKernels().rop[type == WA_TYPE_1 ? this->rop : 12];
        if (mayOverlap) {
            way = Way::kOverlapping;
            return;
        }
        way = pixelBytes ? Way::kBytes : Way::kBits;
        rowBytes = pixelBytes * static_cast<std::size_t>(count);
        dstOffset = pixelBytes * static_cast<std::size_t>(dstX);
        srcOffset = pixelBytes * static_cast<std::size_t>(srcX);
        // 4-bit spans of whole bytes are byte copies, which spares the rop
        // kernel's edge and shift work.
        if (type == WA_TYPE_4 && dstX % 2 == 0 && srcX % 2 == 0 && count % 2 == 0) {
            way = Way::kBytes;
            rowBytes = static_cast<std::size_t>(count) / 2;
            dstOffset = static_cast<std::size_t>(dstX) / 2;
            srcOffset = static_cast<std::size_t>(srcX) / 2;
        }
        const qstore::BlockCopies& copies = qstore::ChosenBlockCopies();
        blockCopy = rowsInAll * rowBytes >= StreamFrom() ? copies.streamed : copies.cached;
        wholeRows = rowBytes == dstStride && dstStride == srcStride;
    }

    /* The spans of `rows` rows that follow each other at the strides. */
    void operator()(unsigned char* dstRow, std::size_t dstStride, unsigned char* srcRow, std::size_t srcStride,
                    DWORD rows) const {
        const auto n = static_cast<std::size_t>(count), d = static_cast<std::size_t>(dstX),
                   s = static_cast<std::size_t>(srcX);
        const std::size_t scale = type == WA_TYPE_1 ? 1 : 4;
        switch (way) {
        case Way::kNothing: break;
        case Way::kOverlapping:
            for (DWORD k = 0; k < rows; ++k, srcRow += srcStride, dstRow += dstStride) {
                if (type == WA_TYPE_1 || type == WA_TYPE_4)
                    CopyBitSpan(kernel, dstRow, scale * d, srcRow, scale * s, scale * n, type == WA_TYPE_1 ? rop : 12);
                else
                    CopyBytes(dstRow + d * PixelBytes(), srcRow + s * PixelBytes(), n * PixelBytes());
            }
            break;
        case Way::kBits:
            kernel(dstRow, static_cast<std::ptrdiff_t>(dstStride), scale * d, srcRow,
                   static_cast<std::ptrdiff_t>(srcStride), scale * s, scale * n, rows);
            break;
        case Way::kBytes:
            dstRow += dstOffset;
            srcRow += srcOffset;
            if (wholeRows) {
                blockCopy(dstRow, srcRow, rows * rowBytes);
                break;
            }
            for (DWORD k = 0; k < rows; ++k, srcRow += srcStride, dstRow += dstStride)
                blockCopy(dstRow, srcRow, rowBytes);
            break;
        }
    }

private:
    enum class Way { kNothing, kOverlapping, kBits, kBytes };
    std::size_t PixelBytes() const { return type == WA_TYPE_RGB ? 3 : 1; }

    int type, rop, dstX, srcX, count;
    Way way = Way::kNothing;
    qrow::RopKernel kernel = nullptr;
    std::size_t rowBytes = 0, dstOffset = 0, srcOffset = 0;
    qstore::BlockCopy blockCopy = nullptr;
    bool wholeRows = false;
};

}  // namespace

void WA::RowCopy(char* dstRow, int dstX, char* srcRow, int srcX, int count, int type, int rop) {
    const SpanCopy span(type, rop, dstX, srcX, count, true, 1, 0, 0);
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
    qstore::BandCursor srcBands(src, qstore::kForReading);
    qstore::BandCursor dstBands(dst, qstore::kForWriting);
    const auto dstStride = static_cast<std::size_t>(dst.bytesPerLine),
               srcStride = static_cast<std::size_t>(src.bytesPerLine);
    const SpanCopy spans(src.type, rop, d.left, s.left, w, &src == &dst, static_cast<std::size_t>(h), dstStride,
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

#ifdef QORN_TEST_SEAMS
extern "C" size_t QornTest_StreamFrom(size_t bytes) { return forcedStreamFrom.exchange(bytes); }
#endif

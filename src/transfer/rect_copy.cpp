/*
 * rect_copy.cpp - WA::Copy, the rectangle copy between two images of one type
 * code, and WA::RowCopy, the one place where the pixel formats of a row span
 * are told apart.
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
 * - between two page steps WA::Copy hands the rows to the kernels of
 *   rowcopy.h as one run, with the result of RowCopy row after row; it
 *   allocates nothing.
 */
#include "Qorn.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/seams.h"
#include "store/page_p.h"
#include "transfer/rowcopy.h"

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

/* Bit spans (bilevel, and 4-bit as four bits a pixel with code 12). */
void CopyBits(const qrow::BitsKernel* kernels, unsigned char* dst, std::size_t dstBit, const unsigned char* src,
              std::size_t srcBit, std::size_t bits, int rop) {
    const auto dstFirst = reinterpret_cast<std::uintptr_t>(dst) + dstBit / 8;
    const auto dstLast = reinterpret_cast<std::uintptr_t>(dst) + (dstBit + bits - 1) / 8;
    const auto srcFirst = reinterpret_cast<std::uintptr_t>(src) + srcBit / 8;
    const auto srcLast = reinterpret_cast<std::uintptr_t>(src) + (srcBit + bits - 1) / 8;
    if (dstFirst <= srcLast && srcFirst <= dstLast)
        CopyOverlappingBits(dst, dstBit, src, srcBit, bits, rop);
    else
        kernels[rop](dst, 0, dstBit, src, 0, srcBit, bits, 1);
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

/* One row span, with the spans free to overlap. */
void CopyRow(const qrow::BitsKernel* kernels, char* dstRow, int dstX, char* srcRow, int srcX, int count, int type,
             int rop) {
    if (count <= 0) return;
    auto* dst = reinterpret_cast<unsigned char*>(dstRow);
    auto* src = reinterpret_cast<const unsigned char*>(srcRow);
    const auto n = static_cast<std::size_t>(count), d = static_cast<std::size_t>(dstX),
               s = static_cast<std::size_t>(srcX);
    switch (type) {
    case WA_TYPE_1: CopyBits(kernels, dst, d, src, s, n, rop & 15); break;
    case WA_TYPE_4: CopyBits(kernels, dst, 4 * d, src, 4 * s, 4 * n, 12); break;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: CopyBytes(dst + d, src + s, n); break;
    case WA_TYPE_RGB: CopyBytes(dst + 3 * d, src + 3 * s, 3 * n); break;
    default: break;  // other codes have no pixel layout of their own
    }
}

/* Walks one image's bands for the rows of a copy: relocks only when a row
 * lies past the held band, and gives the address of a row. */
class BandCursor {
public:
    BandCursor(WA::WAPAGE_AUTO& holder, int write, DWORD bandSize, int bytesPerLine)
        : holder(holder), write(write), bandSize(bandSize), bytesPerLine(bytesPerLine) {}

    /* Null when the lock made the band's page but could not lock it. */
    unsigned char* Row(DWORD row, bool first) {
        if (first || row >= bandFirst + bandSize) {
            const unsigned short pageNo = static_cast<unsigned short>(row / bandSize);
            holder.SetPage(pageNo, write);
            bandFirst = pageNo * bandSize;
        }
        WA::WAPAGEHEADER* page = holder.operator->();
        if (!page) return nullptr;
        return qstore::PageRows(page) + (row - bandFirst) * static_cast<DWORD>(bytesPerLine);
    }
    /* Rows of the held band from row on. */
    DWORD RowsLeft(DWORD row) const { return bandFirst + bandSize - row; }

private:
    WA::WAPAGE_AUTO& holder;
    const int write;
    const DWORD bandSize;
    const int bytesPerLine;
    DWORD bandFirst = 0;
};

/* Set by a test to stream copies of other sizes; 0 when not set. */
std::atomic<std::size_t> forcedStreamFrom{0};

/* RowCopy for the rows of one WA::Copy, with what is the same for all of
 * them decided once: the kernels, and whether the two images differ, in which
 * case no source span can overlap a destination span (a page written is held
 * by its image alone) and a run of rows goes in one step. */
class RunCopy {
public:
    RunCopy(const WA& dst, int dstX, const WA& src, int srcX, int w, int h, int rop)
        : kernels(qrow::ChosenBits()),
          oneImage(&src == &dst),
          type(src.GetType()),
          rop(rop),
          dstX(dstX),
          srcX(srcX),
          w(w),
          dstStride(dst.GetBPLine()),
          srcStride(src.GetBPLine()) {
        const std::size_t pixelBytes = type == WA_TYPE_RGB ? 3 : type == WA_TYPE_8 || type == WA_TYPE_GRAY ? 1 : 0;
        rowBytes = pixelBytes * static_cast<std::size_t>(w);
        dstOffset = pixelBytes * static_cast<std::size_t>(dstX);
        srcOffset = pixelBytes * static_cast<std::size_t>(srcX);
        // 4-bit spans of whole bytes in two images are byte copies, which
        // spares the bit kernel's edge and shift work.
        if (type == WA_TYPE_4 && !oneImage && dstX % 2 == 0 && srcX % 2 == 0 && w % 2 == 0) {
            rowBytes = static_cast<std::size_t>(w) / 2;
            dstOffset = static_cast<std::size_t>(dstX) / 2;
            srcOffset = static_cast<std::size_t>(srcX) / 2;
        }
        copy = static_cast<std::size_t>(h) * rowBytes >= StreamFrom() ? qrow::ChosenStream() : qrow::ChosenCopy();
        // Whole rows of two images with one row length lie end to end in a band.
        wholeRows = rowBytes && rowBytes == static_cast<std::size_t>(dstStride) && dstStride == srcStride;
    }

    void operator()(unsigned char* dstRow, unsigned char* srcRow, DWORD rows) const {
        if (oneImage) {
            for (DWORD k = 0; k < rows; ++k, srcRow += srcStride, dstRow += dstStride)
                CopyRow(kernels, reinterpret_cast<char*>(dstRow), dstX, reinterpret_cast<char*>(srcRow), srcX, w, type,
                        rop);
        } else if (type == WA_TYPE_1 || (type == WA_TYPE_4 && !rowBytes)) {
            const std::size_t scale = type == WA_TYPE_1 ? 1 : 4;
            kernels[type == WA_TYPE_1 ? rop & 15 : 12](dstRow, dstStride, scale * dstX, srcRow, srcStride, scale * srcX,
                                                       scale * w, rows);
        } else if (rowBytes) {
            dstRow += dstOffset;
            srcRow += srcOffset;
            const std::size_t bytes = wholeRows ? rows * rowBytes : rowBytes;
            for (DWORD k = 0; k < (wholeRows ? 1 : rows); ++k, srcRow += srcStride, dstRow += dstStride)
                copy(dstRow, srcRow, bytes);
        }  // other type codes copy nothing
    }

private:
    // Copies of at least this many bytes outgrow the caches: they are written
    // past them, which spares reading each destination line first. Below half
    // the largest cache, source and destination both fit and the copy runs
    // faster through it; a 4-bit A4 page (4.3 MB) always goes through it.
    static std::size_t StreamFrom() {
        static const std::size_t from = std::max(std::size_t{6} << 20, qplat::LargestCacheBytes() / 2);
        const std::size_t forced = forcedStreamFrom.load(std::memory_order_relaxed);
        return forced ? forced : from;
    }

    const qrow::BitsKernel* kernels;
    bool oneImage;
    int type, rop, dstX, srcX, w, dstStride, srcStride;
    std::size_t rowBytes = 0, dstOffset = 0, srcOffset = 0;
    qrow::CopyKernel copy = nullptr;
    bool wholeRows = false;
};

}  // namespace

void WA::RowCopy(char* dstRow, int dstX, char* srcRow, int srcX, int count, int type, int rop) {
    CopyRow(qrow::ChosenBits(), dstRow, dstX, srcRow, srcX, count, type, rop);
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
    WAPAGE_AUTO srcPage(&src);
    WAPAGE_AUTO dstPage(&dst);
    BandCursor srcBands(srcPage, 0, src.bandSize, src.bytesPerLine);
    BandCursor dstBands(dstPage, 1, dst.bandSize, dst.bytesPerLine);
    const RunCopy copyRuns(dst, d.left, src, s.left, w, h, rop);
    for (DWORD i = 0; i < static_cast<DWORD>(h);) {
        const DWORD sy = static_cast<DWORD>(s.top) + i, dy = static_cast<DWORD>(d.top) + i;
        unsigned char* srcRow = srcBands.Row(sy, i == 0);
        if (!srcRow) throw wabadparams();
        unsigned char* dstRow = dstBands.Row(dy, i == 0);
        if (!dstRow) throw wabadparams();
        // The rows up to the end of either held band follow each other at bytesPerLine.
        DWORD run = static_cast<DWORD>(h) - i;
        if (srcBands.RowsLeft(sy) < run) run = srcBands.RowsLeft(sy);
        if (dstBands.RowsLeft(dy) < run) run = dstBands.RowsLeft(dy);
        copyRuns(dstRow, srcRow, run);
        i += run;
    }
    return 1;
}

#ifdef QORN_TEST_SEAMS
extern "C" size_t QornTest_StreamFrom(size_t bytes) { return forcedStreamFrom.exchange(bytes); }
#endif

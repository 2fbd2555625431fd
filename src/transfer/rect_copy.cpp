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
 *   the bytes that hold pixels of either span.
 */
#include "Qorn.h"
#include "platform/platform.h"

#include <cstdint>

namespace {

constexpr int kRowsOffset = 52;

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

/* Bilevel: bit 7 - (x mod 8) of byte x / 8. Each destination byte is read
 * once, changed pixel by pixel through the truth table, and written once. */
void CopyBits(unsigned char* dst, unsigned dstX, const unsigned char* src, unsigned srcX, unsigned count, int rop) {
    const unsigned end = dstX + count;
    unsigned d = dstX, s = srcX;
    while (d < end) {
        unsigned char* byte = dst + d / 8;
        unsigned value = *byte;
        const unsigned byteEnd = (d / 8 + 1) * 8;
        for (const unsigned stop = end < byteEnd ? end : byteEnd; d < stop; ++d, ++s) {
            const unsigned srcBit = (src[s / 8] >> (7 - s % 8)) & 1u;
            const unsigned shift = 7 - d % 8;
            const unsigned dstBit = (value >> shift) & 1u;
            const unsigned newBit = (static_cast<unsigned>(rop) >> (2 * srcBit + dstBit)) & 1u;
            value = (value & ~(1u << shift)) | (newBit << shift);
        }
        *byte = static_cast<unsigned char>(value);
    }
}

/* 4-bit: the high nibble of byte x / 2 for even x, the low one for odd x. */
void CopyNibbles(unsigned char* dst, unsigned dstX, const unsigned char* src, unsigned srcX, unsigned count) {
    const unsigned end = dstX + count;
    unsigned d = dstX, s = srcX;
    while (d < end) {
        unsigned char* byte = dst + d / 2;
        unsigned value = *byte;
        const unsigned byteEnd = (d / 2 + 1) * 2;
        for (const unsigned stop = end < byteEnd ? end : byteEnd; d < stop; ++d, ++s) {
            const unsigned nibble = s % 2 ? src[s / 2] & 0x0Fu : src[s / 2] >> 4;
            value = d % 2 ? (value & 0xF0u) | nibble : (value & 0x0Fu) | (nibble << 4);
        }
        *byte = static_cast<unsigned char>(value);
    }
}

/* Whole bytes in increasing address order, also when the spans overlap within
 * one row of one image. */
void CopyBytes(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) dst[i] = src[i];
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
        auto* page = reinterpret_cast<unsigned char*>(holder.operator->());
        if (!page) return nullptr;
        return page + kRowsOffset + (row - bandFirst) * static_cast<DWORD>(bytesPerLine);
    }

private:
    WA::WAPAGE_AUTO& holder;
    const int write;
    const DWORD bandSize;
    const int bytesPerLine;
    DWORD bandFirst = 0;
};

}  // namespace

void WA::RowCopy(char* dstRow, int dstX, char* srcRow, int srcX, int count, int type, int rop) {
    if (count <= 0) return;
    auto* dst = reinterpret_cast<unsigned char*>(dstRow);
    auto* src = reinterpret_cast<const unsigned char*>(srcRow);
    const auto n = static_cast<unsigned>(count);
    switch (type) {
    case WA_TYPE_1: CopyBits(dst, static_cast<unsigned>(dstX), src, static_cast<unsigned>(srcX), n, rop & 15); break;
    case WA_TYPE_4: CopyNibbles(dst, static_cast<unsigned>(dstX), src, static_cast<unsigned>(srcX), n); break;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: CopyBytes(dst + dstX, src + srcX, n); break;
    case WA_TYPE_RGB:
        CopyBytes(dst + 3 * static_cast<std::size_t>(dstX), src + 3 * static_cast<std::size_t>(srcX),
                  3 * static_cast<std::size_t>(n));
        break;
    default: break;  // other codes have no pixel layout of their own
    }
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
    for (int i = 0; i < h; ++i) {
        unsigned char* srcRow = srcBands.Row(static_cast<DWORD>(s.top + i), i == 0);
        if (!srcRow) throw wabadparams();
        unsigned char* dstRow = dstBands.Row(static_cast<DWORD>(d.top + i), i == 0);
        if (!dstRow) throw wabadparams();
        RowCopy(reinterpret_cast<char*>(dstRow), d.left, reinterpret_cast<char*>(srcRow), s.left, w, src.type, rop);
    }
    return 1;
}

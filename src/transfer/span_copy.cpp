/*
 * span_copy.cpp - SpanCopy, the span dispatcher of the pixel transfer (see
 * span_copy.h), with the copies of spans that may share bytes and the size
 * from which byte copies stream past the caches.
 *
 * Spans that may share bytes (one row of one image) go pixel for pixel as a
 * copy from left to right leaves them. Otherwise no source span can overlap a
 * destination span (a page written is held by its image alone, and a
 * caller's buffer is not a page): bit spans go to the rop kernel for the whole
 * run, byte spans to the byte copy, one call for the run when whole rows of
 * one length lie end to end.
 */
#include "transfer/span_copy.h"

#include "platform/cpu.h"
#include "platform/seams.h"
#include "kernels/kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace qxfer {
namespace {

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
void CopyBitSpan(qkern::RopKernel kernel, unsigned char* dst, std::size_t dstBit, const unsigned char* src,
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
void CopyOverlappingBytes(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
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

}  // namespace

SpanCopy::SpanCopy(int type, int rop, int dstX, int srcX, int count, bool mayOverlap, std::size_t rowsInAll,
                   std::ptrdiff_t dstStride, std::ptrdiff_t srcStride)
    : type(type), rop(rop & 15), dstX(dstX), srcX(srcX), count(count) {
    const std::size_t pixelBytes = type == WA_TYPE_RGB ? 3 : type == WA_TYPE_8 || type == WA_TYPE_GRAY ? 1 : 0;
    if (count <= 0 || (type != WA_TYPE_1 && type != WA_TYPE_4 && !pixelBytes)) {
        way = Way::kNothing;  // other type codes have no pixel layout of their own
        return;
    }
    kernel = qkern::ChosenKernels().rop[type == WA_TYPE_1 ? this->rop : WA_ROP_SRC];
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
    const auto rowLength = static_cast<std::ptrdiff_t>(rowBytes);
    wholeRows = rowLength == dstStride && dstStride == srcStride;
    // Only runs of whole rows stream: streaming row by row would leave the
    // part lines at both ends of every row to ordinary stores, which then
    // wait on the streamed lines beside them (a 24-bit A4 page row by row
    // took 2.6 times as long as in one run).
    const qkern::KernelTable& kernels = qkern::ChosenKernels();
    byteCopy = wholeRows && rowsInAll * rowBytes >= StreamFrom() ? kernels.streamedCopy : kernels.cachedCopy;
}

void SpanCopy::operator()(unsigned char* dstRow, std::ptrdiff_t dstStride, const unsigned char* srcRow,
                          std::ptrdiff_t srcStride, DWORD rows) const {
    const auto n = static_cast<std::size_t>(count), d = static_cast<std::size_t>(dstX),
               s = static_cast<std::size_t>(srcX);
    const std::size_t scale = type == WA_TYPE_1 ? 1 : 4;
    switch (way) {
    case Way::kNothing: break;
    case Way::kOverlapping:
        for (DWORD k = 0; k < rows; ++k, srcRow += srcStride, dstRow += dstStride) {
            if (type == WA_TYPE_1 || type == WA_TYPE_4)
                CopyBitSpan(kernel, dstRow, scale * d, srcRow, scale * s, scale * n,
                            type == WA_TYPE_1 ? rop : WA_ROP_SRC);
            else
                CopyOverlappingBytes(dstRow + d * PixelBytes(), srcRow + s * PixelBytes(), n * PixelBytes());
        }
        break;
    case Way::kBits: kernel(dstRow, dstStride, scale * d, srcRow, srcStride, scale * s, scale * n, rows); break;
    case Way::kBytes:
        dstRow += dstOffset;
        srcRow += srcOffset;
        if (wholeRows) {
            byteCopy(dstRow, srcRow, rows * rowBytes);
            break;
        }
        // The last row is not stepped past: a caller's buffer walked
        // downwards may end at the row before.
        for (DWORD k = 0;;) {
            byteCopy(dstRow, srcRow, rowBytes);
            if (++k == rows) break;
            srcRow += srcStride;
            dstRow += dstStride;
        }
        break;
    }
}

}  // namespace qxfer

#ifdef QORN_TEST_SEAMS
extern "C" size_t QornTest_StreamFrom(size_t bytes) { return qxfer::forcedStreamFrom.exchange(bytes); }
#endif

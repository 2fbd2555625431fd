/*
 * rowcopy.h - the row-span kernels of the rectangle copy, one table of the 16
 * raster operations per instruction set, and the choice among them.
 *
 * A bit kernel combines `bits` source bits from bit srcBit of src with the
 * destination bits from bit dstBit of dst, bit 0 being the most significant
 * bit of byte 0, in `rows` (at least 1) rows that follow each other at the
 * given strides. It writes only the bytes that hold bits of the destination
 * span and reads those and the bytes of the source span, and perhaps the one
 * byte after the source span, a spare byte of the page for a page's last row.
 * No source span may share a byte with a destination span. 4-bit spans are
 * bit spans of four times the length with code 12.
 */
#ifndef QORN_TRANSFER_ROWCOPY_H
#define QORN_TRANSFER_ROWCOPY_H

#include <cstddef>

namespace qrow {

using BitsKernel = void (*)(unsigned char* dst, std::ptrdiff_t dstStride, std::size_t dstBit, const unsigned char* src,
                            std::ptrdiff_t srcStride, std::size_t srcBit, std::size_t bits, std::size_t rows);

/* Indexed by the raster operation code 0 to 15. */
const BitsKernel* PortableBits();
#if defined(__i386__) || defined(__x86_64__)
const BitsKernel* Sse2Bits();  // call only when the processor has SSE2
const BitsKernel* Avx2Bits();  // call only when the processor has AVX2
#endif

/* The fastest table the processor runs, the portable one while it is forced. */
const BitsKernel* ChosenBits();

/* Copies `bytes` bytes forward between spans that do not overlap. */
using CopyKernel = void (*)(unsigned char* dst, const unsigned char* src, std::size_t bytes);
#if defined(__i386__) || defined(__x86_64__)
void Sse2Copy(unsigned char* dst, const unsigned char* src, std::size_t bytes);    // only with SSE2
void Avx2Copy(unsigned char* dst, const unsigned char* src, std::size_t bytes);    // only with AVX2
void Sse2Stream(unsigned char* dst, const unsigned char* src, std::size_t bytes);  // only with SSE2
#endif
/* The copy through the caches: wide blocks with aligned stores (the string
 * copy that memcpy uses for spans of page size is slow on some processors),
 * memcpy on the portable paths. */
CopyKernel ChosenCopy();
/* The copy for spans that outgrow the caches: it writes the destination's
 * whole cache lines past them (not read first) and makes the writes visible
 * in order before it returns; memcpy on the portable paths. */
CopyKernel ChosenStream();

}  // namespace qrow

#endif

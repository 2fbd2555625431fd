/*
 * rop.h - the raster-operation kernels of the bit spans: one set of the 16
 * raster operations per kernel level, for the kernel table (kernels.h).
 *
 * A rop kernel combines `bits` source bits from bit srcBit of src with the
 * destination bits from bit dstBit of dst, bit 0 being the most significant
 * bit of byte 0, in `rows` (at least 1) rows that follow each other at the
 * given strides. It writes only the bytes that hold bits of the destination
 * span and reads those and the bytes of the source span, and perhaps the one
 * byte after the source span, a spare byte of the page for a page's last row.
 * No source span may share a byte with a destination span. 4-bit spans are
 * bit spans of four times the length with code 12.
 */
#ifndef QORN_KERNELS_ROP_H
#define QORN_KERNELS_ROP_H

#include <cstddef>

namespace qkern {

using RopKernel = void (*)(unsigned char* dst, std::ptrdiff_t dstStride, std::size_t dstBit, const unsigned char* src,
                           std::ptrdiff_t srcStride, std::size_t srcBit, std::size_t bits, std::size_t rows);

/* The 16 kernels of one level, indexed by the raster operation code. */
const RopKernel* RopKernelsPortable();
#if defined(__i386__) || defined(__x86_64__)
const RopKernel* RopKernelsSse2();
const RopKernel* RopKernelsAvx2();
#endif

}  // namespace qkern

#endif

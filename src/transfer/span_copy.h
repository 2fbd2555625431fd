/*
 * span_copy.h - SpanCopy, the span dispatcher of the pixel transfer: the one
 * place where the pixel formats and raster operations of a row span are told
 * apart. The rectangle copy between images (rect_copy.cpp) and the row
 * transfer between an image and a caller's rows (rows_io.cpp) both copy
 * through it.
 *
 * How the count-pixel spans at dstX and srcX of a run of rows are copied is
 * decided once from the type code, the raster operation and where the spans
 * lie, then applied to any run of rows in one call. Rows follow each other at
 * the strides given with each run, which may be negative (a caller's buffer
 * walked against its row order).
 *
 * Reads and writes: only the bytes that hold pixels of the destination span
 * are written, and they and the bytes of the source span are read; a bit span
 * (bilevel, or 4-bit off whole bytes) may also read the one byte after the
 * source span, which must exist (a page's rows are followed by spare bytes).
 */
#ifndef QORN_TRANSFER_SPAN_COPY_H
#define QORN_TRANSFER_SPAN_COPY_H

#include "Qorn.h"
#include "kernels/kernels.h"

#include <cstddef>

namespace qxfer {

class SpanCopy {
public:
    /* mayOverlap: the spans may share bytes (one row of one image); they are
     * then copied pixel by pixel as a copy from left to right leaves them.
     * rowsInAll: the rows of the whole copy, which decides whether byte spans
     * stream past the caches. The strides tell whether whole rows lie end to
     * end, so that a run goes as one byte copy. */
    SpanCopy(int type, int rop, int dstX, int srcX, int count, bool mayOverlap, std::size_t rowsInAll,
             std::ptrdiff_t dstStride, std::ptrdiff_t srcStride);

    /* The spans of `rows` rows that follow each other at the strides. */
    void operator()(unsigned char* dstRow, std::ptrdiff_t dstStride, const unsigned char* srcRow,
                    std::ptrdiff_t srcStride, DWORD rows) const;

private:
    enum class Way { kNothing, kOverlapping, kBits, kBytes };
    std::size_t PixelBytes() const { return type == WA_TYPE_RGB ? 3 : 1; }

    int type, rop, dstX, srcX, count;
    Way way = Way::kNothing;
    qkern::RopKernel kernel = nullptr;
    std::size_t rowBytes = 0, dstOffset = 0, srcOffset = 0;
    qkern::ByteCopy byteCopy = nullptr;
    bool wholeRows = false;
};

}  // namespace qxfer

#endif

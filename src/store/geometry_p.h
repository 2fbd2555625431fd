/*
 * geometry_p.h - how the store cuts an image of a type and size into bands,
 * for the image's construction and for layers above it that must tell a size
 * the store refuses from a construction that ran out of memory.
 *
 * Invariants of every accepted geometry: 1 <= bytesPerLine <=
 * qfmt::kMaxRowBytes, so a page block stays within 31744 bytes; 1 <=
 * bandSize <= height; pageCount <= qfmt::kMaxBands, so a 16-bit page number
 * reaches every band. The rules themselves are the format record's
 * (format/pixel_format.h).
 */
#ifndef QORN_GEOMETRY_P_H
#define QORN_GEOMETRY_P_H

#include "Qorn.h"
#include "format/pixel_format.h"

namespace qstore {

struct Geometry {
    int bpp;
    int bytesPerLine;
    DWORD bandSize;
    DWORD pageCount;
};

/* The geometry of an image of this type and size; false when the store
 * cannot hold it (a width or height below 1, a row over qfmt::kMaxRowBytes
 * bytes, more than qfmt::kMaxBands bands). Any type code outside the five is
 * a 24-bit one. */
bool GeometryOf(int type, int width, int height, Geometry* geometry);

}  // namespace qstore

#endif

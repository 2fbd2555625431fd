/*
 * geometry_p.h - how the store cuts an image of a type and size into bands,
 * for the image's construction and for layers above it that must tell a size
 * the store refuses from a construction that ran out of memory.
 *
 * Invariants of every accepted geometry: 1 <= bytesPerLine <= 31688, so a
 * page block stays within 31744 bytes; 1 <= bandSize <= height; pageCount <=
 * 65536, so a 16-bit page number reaches every band.
 */
#ifndef QORN_GEOMETRY_P_H
#define QORN_GEOMETRY_P_H

#include "Qorn.h"

namespace qstore {

struct Geometry {
    int bpp;
    int bytesPerLine;
    DWORD bandSize;
    DWORD pageCount;
};

/* The geometry of an image of this type and size; false when the store
 * cannot hold it (a width or height below 1, a row over 31688 bytes, more
 * than 65536 bands). Any type code outside the five is a 24-bit one. */
bool GeometryOf(int type, int width, int height, Geometry* geometry);

/* The five type codes that have a pixel layout of their own; every other code
 * makes a 24-bit image that only row addresses serve. */
constexpr bool IsPixelType(int type) {
    return type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY || type == WA_TYPE_RGB;
}

/* The type codes whose palette the caller gives; only their palette changes. */
constexpr bool TakesCallerPalette(int type) { return type == WA_TYPE_4 || type == WA_TYPE_8; }

}  // namespace qstore

#endif

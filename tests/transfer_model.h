/*
 * transfer_model.h - the plain per-pixel model of the rectangle copy, and
 * whole-image snapshots written and read by the tests' band walk
 * (QornTestPeer::WalkRows), against which the transfer tests compare the
 * library's results.
 *
 * The model knows nothing of bands or clipping rectangles: a destination
 * pixel takes part exactly when exact (64-bit) arithmetic puts it inside the
 * rectangle and its source pixel inside the source image, and it is copied
 * by ref::RowCopy of reference.h.
 */
#ifndef QORN_TESTS_TRANSFER_MODEL_H
#define QORN_TESTS_TRANSFER_MODEL_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Qorn.h"
#include "peer.h"
#include "reference.h"

namespace model {

/* All rows of an image, row 0 first. */
struct Raster {
    int type, width, height, bpl;
    std::vector<unsigned char> bytes;
    unsigned char* Row(int y) { return bytes.data() + static_cast<std::size_t>(y) * bpl; }
    const unsigned char* Row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * bpl; }
    bool operator==(const Raster& other) const { return bytes == other.bytes; }
};

/* Zero rows in the geometry of an image. */
inline Raster Blank(WA& image) {
    Raster r{image.GetType(), image.GetW(), image.GetH(), image.GetBPLine(), {}};
    r.bytes.resize(static_cast<std::size_t>(r.height) * r.bpl);
    return r;
}

/* Snapshot through read locks (which make the pages of untouched bands). */
inline Raster Read(WA& image) {
    Raster r = Blank(image);
    QornTestPeer::WalkRows(image, 0, r.height, qstore::kForReading, false, [&](int y, unsigned char* rows, int n) {
        std::memcpy(r.Row(y), rows, static_cast<std::size_t>(n) * r.bpl);
        return true;
    });
    return r;
}

inline void Write(WA& image, const Raster& r) {
    QornTestPeer::WalkRows(image, 0, r.height, qstore::kForWriting, false, [&](int y, unsigned char* rows, int n) {
        std::memcpy(rows, r.Row(y), static_cast<std::size_t>(n) * r.bpl);
        return true;
    });
}

/* Fills every row of an image with random bytes and returns what it wrote. */
inline Raster Fill(WA& image, std::mt19937& random) {
    Raster r = Blank(image);
    for (auto& b : r.bytes) b = static_cast<unsigned char>(random());
    Write(image, r);
    return r;
}

/* What WA::Copy must leave in dst, pixel by pixel with exact arithmetic. */
inline Raster Copy(Raster dst, POINT dstPoint, const Raster& src, POINT srcPoint, int cx, int cy, int rop) {
    for (int y = 0; y < dst.height; ++y) {
        const std::int64_t v = std::int64_t{y} - dstPoint.y, sy = srcPoint.y + v;
        if (v < 0 || v >= cy || sy < 0 || sy >= src.height) continue;
        for (int x = 0; x < dst.width; ++x) {
            const std::int64_t u = std::int64_t{x} - dstPoint.x, sx = srcPoint.x + u;
            if (u < 0 || u >= cx || sx < 0 || sx >= src.width) continue;
            ref::RowCopy(dst.Row(y), x, src.Row(static_cast<int>(sy)), static_cast<int>(sx), 1, dst.type, rop);
        }
    }
    return dst;
}

}  // namespace model

#endif

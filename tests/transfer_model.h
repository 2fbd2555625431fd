/*
 * transfer_model.h - plain per-pixel models of the row copy and the rectangle
 * copy, and whole-image snapshots taken through the page locks, against which
 * the transfer tests compare the library's results.
 *
 * The models know nothing of bands or clipping rectangles: a destination
 * pixel takes part exactly when exact (64-bit) arithmetic puts it inside the
 * rectangle and its source pixel inside the source image.
 */
#ifndef QORN_TESTS_TRANSFER_MODEL_H
#define QORN_TESTS_TRANSFER_MODEL_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Qorn.h"
#include "peer.h"

namespace model {

/* Pixel x of a row in the layout of the type code; 24-bit pixels as b | g << 8 | r << 16. */
inline unsigned GetPixel(const unsigned char* row, int x, int type) {
    switch (type) {
    case WA_TYPE_1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case WA_TYPE_4: return x % 2 ? row[x / 2] & 0x0Fu : row[x / 2] >> 4;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: return row[x];
    default: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    }
}

inline void SetPixel(unsigned char* row, int x, int type, unsigned value) {
    switch (type) {
    case WA_TYPE_1: {
        const unsigned mask = 1u << (7 - x % 8);
        row[x / 8] = static_cast<unsigned char>(value ? row[x / 8] | mask : row[x / 8] & ~mask);
        break;
    }
    case WA_TYPE_4:
        row[x / 2] = static_cast<unsigned char>(x % 2 ? (row[x / 2] & 0xF0) | value : (row[x / 2] & 0x0F) | value << 4);
        break;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: row[x] = static_cast<unsigned char>(value); break;
    default:
        row[3 * x] = static_cast<unsigned char>(value);
        row[3 * x + 1] = static_cast<unsigned char>(value >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(value >> 16);
        break;
    }
}

/* The pixel a bilevel copy leaves: bit 2s + d of the code. */
inline unsigned Combine(unsigned s, unsigned d, int rop) { return (static_cast<unsigned>(rop) >> (2 * s + d)) & 1u; }

/* One pixel at a time, left to right; other type codes copy nothing. */
inline void RowCopy(unsigned char* dst, int dstX, const unsigned char* src, int srcX, int count, int type, int rop) {
    if (type != WA_TYPE_1 && type != WA_TYPE_4 && type != WA_TYPE_8 && type != WA_TYPE_GRAY && type != WA_TYPE_RGB)
        return;
    for (int k = 0; k < count; ++k) {
        unsigned value = GetPixel(src, srcX + k, type);
        if (type == WA_TYPE_1) value = Combine(value, GetPixel(dst, dstX + k, type), rop);
        SetPixel(dst, dstX + k, type, value);
    }
}

/* All rows of an image, row 0 first. */
struct Raster {
    int type, width, height, bpl;
    std::vector<unsigned char> bytes;
    unsigned char* Row(int y) { return bytes.data() + static_cast<std::size_t>(y) * bpl; }
    const unsigned char* Row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * bpl; }
    bool operator==(const Raster& other) const { return bytes == other.bytes; }
};

/* Snapshot through read locks (which make the pages of untouched bands). */
inline Raster Read(WA& image) {
    Raster r{image.GetType(), image.GetW(), image.GetH(), image.GetBPLine(), {}};
    r.bytes.resize(static_cast<std::size_t>(r.height) * r.bpl);
    const int band = image.GetBandSize();
    for (int first = 0; first < r.height; first += band) {
        WA::WAPAGEHEADER* page = QornTestPeer::LockPage(image, static_cast<unsigned short>(first / band), 0);
        const int rows = r.height - first < band ? r.height - first : band;
        std::memcpy(r.Row(first), reinterpret_cast<unsigned char*>(page) + 52, static_cast<std::size_t>(rows) * r.bpl);
        QornTestPeer::UnlockPage(image, page);
    }
    return r;
}

inline void Write(WA& image, const Raster& r) {
    const int band = image.GetBandSize();
    for (int first = 0; first < r.height; first += band) {
        WA::WAPAGEHEADER* page = QornTestPeer::LockPage(image, static_cast<unsigned short>(first / band), 1);
        const int rows = r.height - first < band ? r.height - first : band;
        std::memcpy(reinterpret_cast<unsigned char*>(page) + 52, r.Row(first), static_cast<std::size_t>(rows) * r.bpl);
        QornTestPeer::UnlockPage(image, page);
    }
}

/* Fills every row of an image with random bytes and returns what it wrote. */
inline Raster Fill(WA& image, std::mt19937& random) {
    Raster r{image.GetType(), image.GetW(), image.GetH(), image.GetBPLine(), {}};
    r.bytes.resize(static_cast<std::size_t>(r.height) * r.bpl);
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
            RowCopy(dst.Row(y), x, src.Row(static_cast<int>(sy)), static_cast<int>(sx), 1, dst.type, rop);
        }
    }
    return dst;
}

}  // namespace model

#endif

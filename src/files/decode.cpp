/*
 * decode.cpp - the uncompressed codings of the BMP reader: rows laid out as
 * the image's rows (read straight into the band), and 16- and 32-bit pixels
 * whose colours the masks pick out (read a chunk at a time and written as
 * 24-bit blue, green, red; an alpha channel is dropped). The band dispatch
 * is here too; run-length data is in rle.cpp.
 */
#include "files/decode.h"

#include "QornBmp.h"

#include <algorithm>

namespace qbmp {
namespace {

/* One colour of a masked pixel: its bits shifted down and scaled to 0-255
 * as v x 255 / max, rounded down. */
struct Channel {
    std::uint32_t mask;
    int shift;
    std::uint32_t max;

    explicit Channel(std::uint32_t m) : mask(m), shift(0) {
        while (((m >> shift) & 1) == 0) ++shift;
        max = m >> shift;
    }
    unsigned char Of(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & mask) >> shift;
        return static_cast<unsigned char>(max == 255 ? v : static_cast<std::uint64_t>(v) * 255 / max);
    }
};

}  // namespace

int Decoder::Band(unsigned char* rows, std::uint32_t stride, int fileRow, int count, Filled& filled) {
    filled = Filled{0, count};
    switch (layout.coding) {
    case Coding::kRows: return RowsBand(rows, stride, fileRow, count);
    case Coding::kMasks: return MasksBand(rows, stride, fileRow, count);
    case Coding::kRunLength: return RunLengthBand(rows, stride, fileRow, count, filled);
    }
    return QORNBMP_ERR_HEADER;
}

int Decoder::RowsBand(unsigned char* rows, std::uint32_t stride, int fileRow, int count) {
    const std::uint64_t offset = layout.dataOffset + static_cast<std::uint64_t>(fileRow) * layout.stride;
    const std::size_t bytes = static_cast<std::size_t>(count) * stride;
    if (!source.ReadAt(offset, rows, bytes)) return QORNBMP_ERR_IO;
    if (invertBits)
        for (std::size_t b = 0; b < bytes; ++b) rows[b] = static_cast<unsigned char>(~rows[b]);
    return QORNBMP_OK;
}

int Decoder::MasksBand(unsigned char* rows, std::uint32_t stride, int fileRow, int count) {
    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]);
    const std::size_t pixelBytes = static_cast<std::size_t>(layout.bitCount) / 8;
    const std::size_t chunkPixels = kChunkBytes / pixelBytes;
    for (int r = 0; r < count; ++r) {
        std::uint64_t offset = layout.dataOffset + static_cast<std::uint64_t>(fileRow + r) * layout.stride;
        unsigned char* out = rows + static_cast<std::size_t>(r) * stride;
        for (std::size_t left = static_cast<std::size_t>(layout.width); left > 0;) {
            const std::size_t pixels = std::min(left, chunkPixels);
            if (!source.ReadAt(offset, chunk, pixels * pixelBytes)) return QORNBMP_ERR_IO;
            for (const unsigned char* p = chunk; p < chunk + pixels * pixelBytes; p += pixelBytes) {
                std::uint32_t pixel = p[0] | (p[1] << 8);
                if (pixelBytes == 4) pixel |= (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
                *out++ = blue.Of(pixel);
                *out++ = green.Of(pixel);
                *out++ = red.Of(pixel);
            }
            offset += pixels * pixelBytes;
            left -= pixels;
        }
    }
    return QORNBMP_OK;
}

}  // namespace qbmp

/*
 * rle.cpp - run-length data of the BMP reader (RLE8 and RLE4), decoded into
 * one band of rows at a time. The data is a list of two-byte codes: a count
 * and an index (a run of that many pixels, in RLE4 the two nibbles taking
 * turns), or 0 and an escape: 0 ends the row, 1 ends the picture, 2 moves
 * the pen right and up by the next two bytes, 3 to 255 are that many
 * pixels given one by one, padded to an even number of bytes.
 *
 * Pixels that no code reaches (passed over by an end of row, a move or the
 * end of the picture) are index 0. A row spans its padding too (its bytes
 * rounded up to 4, as in an uncompressed file): writers run their codes into
 * it, and those pixels are dropped. A run or a move that leaves the row so
 * padded, or the picture, is corrupt data; data that ends before the picture
 * does is a truncated file. Rows run bottom-up, so the pen moves through the
 * image's bands in order and never back. A band that no code reaches gets no
 * page, and of a band only the rows from the first pixel to the last are
 * cleared and put: a short file of moves cannot fill memory with pages of
 * zeros, nor make the reader clear and copy them.
 */
#include "files/decode.h"

#include "QornBmp.h"

#include <algorithm>
#include <cstring>

namespace qbmp {

bool Decoder::NextByte(unsigned char& byte) {
    if (chunkAt == chunkBytes) {
        const std::uint64_t next = chunkOffset + chunkBytes, size = source.Size();
        if (next >= size) {
            status = QORNBMP_ERR_TRUNCATED;
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size - next));
        if (!source.ReadAt(next, chunk, bytes)) {
            status = QORNBMP_ERR_IO;
            return false;
        }
        chunkOffset = next;
        chunkBytes = bytes;
        chunkAt = 0;
    }
    byte = chunk[chunkAt++];
    return true;
}

int Decoder::RunLengthBand(unsigned char* rows, std::uint32_t stride, int fileRow, int count, Filled& filled) {
    const bool nibbles = layout.bitCount == 4;
    // The band's rows are the file's rows, padding and all.
    const int width = static_cast<int>(stride * 8 / static_cast<std::uint32_t>(layout.bitCount));
    const int end = fileRow + count;
    // Pixel at of the pen's row; y lies in this band whenever a pixel is put.
    // The rows from the first one a pixel reaches to the pen's are filled:
    // each is cleared when the pen first puts a pixel in it or past it, so
    // that rows and bands no code reaches cost nothing.
    filled = Filled{0, 0};
    const auto put = [&](int at, unsigned char index) {
        const int r = y - fileRow;
        if (filled.count == 0) filled.first = r;
        if (r >= filled.first + filled.count) {
            const int clearFrom = filled.count == 0 ? r : filled.first + filled.count;
            std::memset(rows + static_cast<std::size_t>(clearFrom) * stride, 0,
                        static_cast<std::size_t>(r + 1 - clearFrom) * stride);
            filled.count = r + 1 - filled.first;
        }
        unsigned char* row = rows + static_cast<std::size_t>(y - fileRow) * stride;
        if (!nibbles) {
            row[at] = index;
        } else if (at % 2 == 0) {
            row[at / 2] = static_cast<unsigned char>((row[at / 2] & 0x0F) | (index << 4));
        } else {
            row[at / 2] = static_cast<unsigned char>((row[at / 2] & 0xF0) | (index & 0x0F));
        }
    };
    unsigned char first, second;
    while (!ended && y < end) {
        if (!NextByte(first) || !NextByte(second)) return status;
        if (first > 0) {  // a run of one index, or of two nibbles in turn
            if (first > width - x) return QORNBMP_ERR_DATA;
            for (int i = 0; i < first; ++i) put(x + i, nibbles ? (i % 2 == 0 ? second >> 4 : second & 0x0F) : second);
            x += first;
            continue;
        }
        switch (second) {
        case 0:  // end of row
            x = 0;
            ++y;
            break;
        case 1: ended = true; break;
        case 2: {  // a move right and up
            unsigned char right, up;
            if (!NextByte(right) || !NextByte(up)) return status;
            if (right > width - x || up > layout.height - y) return QORNBMP_ERR_DATA;
            x += right;
            y += up;
            break;
        }
        default: {  // pixels one by one
            if (second > width - x) return QORNBMP_ERR_DATA;
            const int bytes = nibbles ? (second + 1) / 2 : second;
            unsigned char value = 0;
            for (int i = 0; i < second; ++i) {
                if ((!nibbles || i % 2 == 0) && !NextByte(value)) return status;
                put(x + i, nibbles ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            }
            if (bytes % 2 != 0 && !NextByte(value)) return status;
            x += second;
            break;
        }
        }
    }
    return QORNBMP_OK;
}

}  // namespace qbmp

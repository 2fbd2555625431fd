/*
 * decode.h - the codecs of the BMP reader: a Decoder turns a file's pixel
 * data into the image's rows one band at a time, in the file's row order,
 * whichever way the file holds them (rows as the image lays them out,
 * 16- and 32-bit pixels under colour masks, run-length codes). The reader
 * walks the bands; a Decoder knows nothing of images or pages.
 *
 * Memory: besides the caller's band, a Decoder holds a fixed buffer of file
 * bytes (kChunkBytes), whatever the file's size.
 */
#ifndef QORN_BMP_DECODE_H
#define QORN_BMP_DECODE_H

#include "files/file.h"
#include "files/format.h"

#include <cstddef>
#include <cstdint>

namespace qbmp {

class Decoder {
public:
    Decoder(Source& from, const Layout& file, bool invert)
        : source(from), layout(file), invertBits(invert), chunkOffset(file.dataOffset) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    /* The rows of a band that a Band call filled: rows first to first +
     * count - 1 of the band. Rows outside them are 0, and count is 0 when no
     * code of run-length data reached the band, so that it needs no page. */
    struct Filled {
        int first, count;
    };

    /* Fills count rows of stride bytes at rows with file rows fileRow
     * onwards, in the file's order (row r of the band at rows + r x stride).
     * Bands are asked for in the file's order. Returns QORNBMP_OK or the
     * status that stopped it; the band is then unspecified. */
    int Band(unsigned char* rows, std::uint32_t stride, int fileRow, int count, Filled& filled);

    static constexpr std::size_t kChunkBytes = 4096;

private:
    int RowsBand(unsigned char* rows, std::uint32_t stride, int fileRow, int count);
    int MasksBand(unsigned char* rows, std::uint32_t stride, int fileRow, int count);
    int RunLengthBand(unsigned char* rows, std::uint32_t stride, int fileRow, int count, Filled& filled);
    /* The next byte of run-length data: false at its end or on a failed read
     * (status says which). */
    bool NextByte(unsigned char& byte);

    Source& source;
    const Layout& layout;
    const bool invertBits; /* a 1-bit file whose first palette entry is the lighter */

    unsigned char chunk[kChunkBytes];
    /* Run-length state, kept from one band to the next. */
    std::uint64_t chunkOffset; /* file offset of chunk[0] */
    std::size_t chunkBytes = 0, chunkAt = 0;
    int x = 0, y = 0;   /* where the next pixel goes: column, file row from the bottom */
    bool ended = false; /* an end-of-bitmap code was read */
    int status = 0;     /* why NextByte gave false */
};

}  // namespace qbmp

#endif

/*
 * format.h - the BMP file layout for the companion: the headers of a file
 * checked field by field into a Layout, the image type a file's palette
 * chooses, and the headers the writer puts before its rows.
 *
 * Invariant of a Layout that ParseHeaders accepted: every offset and size in
 * Invariant of a Layout that ParseHeaders accepted: every offset and size in
 * it was worked out in 64 bits and lies within the file (for a run-length
 * file: where its data begins), the image it makes fits the store (the
 * format record's row and band limits), and the palette lies between the
 * info header (with its colour masks) and the pixel data.
 */
#ifndef QORN_BMP_FORMAT_H
#define QORN_BMP_FORMAT_H

#include "Qorn.h"

#include <cstddef>
#include <cstdint>

namespace qbmp {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kLargestInfoHeader = 124;
/* Bytes that hold every header this reader knows. */
constexpr std::size_t kHeadBytes = kFileHeaderBytes + kLargestInfoHeader;
constexpr std::size_t kWriterHeadBytes = kFileHeaderBytes + 40;
constexpr std::size_t kMaxPaletteBytes = 256 * 4;

/* How a file holds its pixels. */
enum class Coding {
    kRows,      /* rows of 1, 4, 8 or 24 bits, laid out as the image's rows */
    kMasks,     /* 16- or 32-bit pixels whose colours the masks pick out */
    kRunLength, /* RLE8 or RLE4: runs of 8- or 4-bit indexes, bottom-up */
};

struct Layout {
    int width;
    int height;   /* rows, always positive */
    bool topDown; /* the first row of the file is the top row of the picture */
    int bitCount; /* bits of a pixel in the file: 1, 4, 8, 16, 24 or 32 */
    Coding coding;
    std::uint32_t masks[3]; /* red, green, blue: contiguous bits of a kMasks pixel */
    std::uint64_t paletteOffset;
    int paletteEntries;    /* entries the file holds, at most 2^bitCount; 0 above 8 bits */
    int paletteEntryBytes; /* 3 in a 12-byte header, else 4 */
    std::uint64_t dataOffset;
    std::uint32_t stride;                      /* bytes of a file row; 0 for run-length data */
    std::int32_t pelsPerMeterX, pelsPerMeterY; /* 0 when the file gives none */
};

/* Bits of a pixel of the image a file makes: 24 for 16- and 32-bit files,
 * the file's own otherwise. */
inline int ImageBitCount(const Layout& layout) {
    return layout.bitCount > 24 || layout.bitCount == 16 ? 24 : layout.bitCount;
}

/* Checks the headers in head (the first headBytes bytes of a file of
 * fileSize bytes) and fills layout. Returns QORNBMP_OK or the status of the
 * first field that fails; layout is then unspecified. */
int ParseHeaders(const unsigned char* head, std::size_t headBytes, std::uint64_t fileSize, Layout& layout);

/* What an image read from a file is made as. */
struct ImageKind {
    int type;
    bool invertBits; /* a 1-bit file whose first entry is the lighter */
    PALETTEENTRY palette[256];
};

/* Chooses the image type from the layout and the palette bytes as the file
 * holds them (layout.paletteEntries entries of layout.paletteEntryBytes). */
ImageKind ChooseKind(const Layout& layout, const unsigned char* paletteBytes);

/* Fills head with the file and info headers and the palette of a bottom-up
 * file of the image and returns their length (at most kWriterHeadBytes +
 * kMaxPaletteBytes); 0 for a type code the writer does not know. */
std::size_t BuildHeaders(const WA& image, unsigned char* head);

/* Sets the bits past width in each of count rows to 0: the rows calls leave
 * a buffer's padding as it was, and a file's padding is written as 0. */
void ClearRowTails(unsigned char* rows, int count, std::uint32_t stride, int width, int bitCount);

class Source;
class Sink;
/* A BMP file into a new image, and an image (of the five types: BmpWritable)
 * as a BMP file; QORNBMP_ statuses. */
int ReadBmp(Source& source, WA** image);
bool BmpWritable(const WA& image);
int WriteBmp(Sink& sink, WA& image);

}  // namespace qbmp

#endif

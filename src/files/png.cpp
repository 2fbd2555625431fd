/*
 * png.cpp - PNG files: the chunks walked in order with every CRC checked,
 * the image data inflated as one stream over its IDAT chunks (a Feed that
 * steps from chunk to chunk), each row unfiltered against the row before it
 * and turned into the image's layout in a band buffer. Interlaced files are
 * read pass by pass, each pass row's pixels set into their image row (taken
 * out of the image and put back), so that no buffer holds more than a row.
 *
 * Writing: IHDR, PLTE for the palette types, pHYs, then the rows in IDAT
 * chunks of at most one Out buffer, then IEND.
 */
#include "files/png.h"

#include "files/codec.h"
#include "files/rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace qfiles {
namespace {

// The chunk walker starts at offset 8, just past these bytes, so the signature has to be tested
// before any chunk is read.
const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores its integers with the high byte first. Shifting byte by byte makes the result
// independent of the machine's own byte order.
std::uint32_t Be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void PutBe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
// Compares exactly four bytes, since a chunk type has no terminating zero.
bool Is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

/* The chunk walker: the header of each chunk, and its data read in pieces
 * with the CRC kept. */
class Chunks {
public:
    // Holds a reference, so the source must outlive the walker. Calls go in a cycle: Next, any
    // number of Reads, then Finish, which leaves the position at the following header.
    explicit Chunks(qbmp::Source& from) : source(from) {}
    /* The next chunk's header; the previous one must have been read whole. */
    int Next() {
        unsigned char head[8];
        if (!source.ReadAt(at, head, 8)) return QORNBMP_ERR_TRUNCATED;
        length = Be32(head);
        // PNG limits a chunk's length to 31 bits. The bound also keeps every count that Read
        // accepts within zlib's uInt.
        if (length > 0x7FFFFFFF) return QORNBMP_ERR_HEADER;
        std::memcpy(type, head + 4, 4);
        // A chunk's CRC covers its type and data but not its length, so the sum is seeded with the
        // type here and Read carries it on.
        crc = crc32(0, type, 4);
        at += 8;
        // length keeps the header's value for callers to test, while left counts down as the data
        // is read.
        left = length;
        return QORNBMP_OK;
    }
    /* Up to count bytes of the chunk's data into buffer; false past its
     * data or the file's end. */
    bool Read(unsigned char* buffer, std::size_t count) {
        // Neither the position nor the CRC has moved when this fails. A count beyond the chunk is
        // refused whole rather than shortened.
        if (count > left || !source.ReadAt(at, buffer, count)) return false;
        crc = crc32(crc, buffer, static_cast<uInt>(count));
        at += count;
        left -= static_cast<std::uint32_t>(count);
        return true;
    }
    /* Reads what is left of the data and checks the CRC. */
    int Finish() {
        // Data the caller did not want is still read, in pieces of 4096 bytes, because the CRC
        // needs every byte. This is how unused chunks are skipped.
        unsigned char piece[4096];
        while (left > 0)
            if (!Read(piece, std::min<std::size_t>(left, sizeof piece))) return QORNBMP_ERR_TRUNCATED;
        unsigned char stored[4];
        if (!source.ReadAt(at, stored, 4)) return QORNBMP_ERR_TRUNCATED;
        at += 4;
        // A wrong CRC is reported as corrupt data, whereas running out of bytes above is a
        // truncated file.
        return Be32(stored) == crc ? int{QORNBMP_OK} : int{QORNFILES_ERR_DATA};
    }

    qbmp::Source& source;
    std::uint64_t at = 8;
    std::uint32_t length = 0, left = 0;
    uLong crc = 0;
    unsigned char type[4]{};
};

/* The image data as one stream: the data of consecutive IDAT chunks. */
class IdatFeed final : public Feed {
public:
    // The walker is shared with ReadPng, not copied. It must stand at an IDAT header with its data
    // unread, as ReadHead leaves it, and nobody else may move it while the feed is in use.
    IdatFeed(qbmp::Source& from, Chunks& walker) : Feed(from), chunks(walker) {}
    int status = QORNBMP_OK; /* of the walk, once the stream ran dry */
    bool pastIdat = false;   /* chunks stands at the header after the last IDAT */

protected:
    // Called for more bytes when the buffer is used up. It returns false both at the proper end of
    // the image data and on an error; pastIdat and status tell the two apart.
    bool Refill() override {
        // A loop rather than a test, because an IDAT chunk may be empty and the next one must then
        // be tried.
        while (chunks.left == 0) {
            if (pastIdat || status != QORNBMP_OK) return false;
            // The finished chunk's CRC is checked before the next header is read, so a damaged
            // IDAT stops the stream at its end.
            status = chunks.Finish();
            if (status == QORNBMP_OK) status = chunks.Next();
            if (status != QORNBMP_OK) return false;
            if (!Is(chunks.type, "IDAT")) {
                // The header of this other chunk has already been read but its data has not, so
                // ReadPng carries on with Finish and not with Next.
                pastIdat = true;
                return false;
            }
        }
        const std::size_t n = std::min<std::size_t>(chunks.left, sizeof buffer);
        if (!chunks.Read(buffer, n)) {
            status = QORNBMP_ERR_TRUNCATED;
            return false;
        }
        at = buffer;
        end = buffer + n;
        return true;
    }

private:
    Chunks& chunks;
};

struct Header {
    std::uint32_t width, height;
    int depth, colour, interlace;
    int channels;    /* samples a pixel */
    std::size_t bpp; /* bytes a whole pixel, at least 1, for the filters */
    int type;        /* the image's */
    int expandFrom;  /* 1 or 2 for depths widened to 4 bits, else 0 */
};

// Turns the 13 bytes of IHDR into the reader's settings: how wide a file row is, which image type
// receives it, and whether its samples must be widened. The header may be used only if this
// returns QORNBMP_OK, since a refusal can leave later fields unset.
int Describe(const unsigned char* ihdr, Header& h) {
    h.width = Be32(ihdr);
    h.height = Be32(ihdr + 4);
    h.depth = ihdr[8];
    h.colour = ihdr[9];
    h.interlace = ihdr[12];
    // Bytes 10 and 11 are the compression and filter methods, for which PNG defines only 0.
    // Interlace is 0 for none or 1 for Adam7.
    if (ihdr[10] != 0 || ihdr[11] != 0 || h.interlace > 1) return QORNBMP_ERR_HEADER;
    // The upper bound lets both sizes be cast to int later on.
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF) return QORNBMP_ERR_HEADER;
    const int d = h.depth;
    const bool lowDepth = d == 1 || d == 2 || d == 4 || d == 8;
    h.expandFrom = 0;
    switch (h.colour) {
    case 0:
        // Sixteen-bit samples are valid PNG but are not read, so they get an error of their own
        // instead of the one for a malformed header.
        if (d == 16) return QORNFILES_ERR_SAMPLES;
        if (!lowDepth) return QORNBMP_ERR_HEADER;
        h.channels = 1;
        // Grey of 2 or 4 bits becomes a 4-bit palette image, whose grey ramp ReadPng fills in.
        // One-bit grey needs no widening.
        h.type = d == 1 ? WA_TYPE_1 : d == 8 ? WA_TYPE_GRAY : WA_TYPE_4;
        if (d == 2) h.expandFrom = 2;
        break;
    case 3:
        if (!lowDepth) return QORNBMP_ERR_HEADER;
        h.channels = 1;
        // One-bit palette files also go into a 4-bit image, so that both of their colours come
        // from the file's palette.
        h.type = d == 8 ? WA_TYPE_8 : WA_TYPE_4;
        if (d < 4) h.expandFrom = d;
        break;
    case 2:
    case 4:
    case 6:
        if (d == 16) return QORNFILES_ERR_SAMPLES;
        if (d != 8) return QORNBMP_ERR_HEADER;
        // Colour 2 has three samples, 4 is grey with alpha, and 6 is RGB with alpha. ToImageRow
        // drops the alpha, so the image types are the same as without it.
        h.channels = h.colour == 2 ? 3 : h.colour == 4 ? 2 : 4;
        h.type = h.colour == 4 ? WA_TYPE_GRAY : WA_TYPE_RGB;
        break;
    default: return QORNBMP_ERR_HEADER;
    }
    // Filters work on bytes, so pixels smaller than a byte refer to the byte before. A 1-bit pixel
    // gives 1 * 1 / 8 = 0, raised to 1; 8-bit RGB gives 3.
    h.bpp = std::max<std::size_t>(1, static_cast<std::size_t>(d * h.channels / 8));
    // The size is checked for the image's layout, not the file's: a 2-bit file counts as 4 bits a
    // pixel here.
    const int bits = h.type == WA_TYPE_1 ? 1 : h.type == WA_TYPE_4 ? 4 : h.type == WA_TYPE_RGB ? 24 : 8;
    return CheckSize(bits, h.width, h.height);
}

// Rounds up to whole bytes, without the filter byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2. The
// width is a parameter because each interlace pass has its own.
std::size_t RowBytes(const Header& h, std::uint32_t width) {
    return (static_cast<std::size_t>(width) * h.depth * h.channels + 7) / 8;
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. Ties go to
// a, then b, an order that reader and writer must share. For 10, 20 and 10 the estimate is 20, so
// b is chosen.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/* Undoes the filter of a row (its filter byte first) against prior. */
bool Unfilter(unsigned char* row, const unsigned char* prior, std::size_t bytes, std::size_t bpp) {
    // Both rows start with their filter byte, so x and b step over it. bytes counts the data
    // alone.
    const int filter = row[0];
    unsigned char* x = row + 1;
    const unsigned char* b = prior + 1;
    switch (filter) {
    case 0: break;
    case 1:
        // Works in place from left to right, since x[i - bpp] must already be restored when it is
        // added. The first pixel has nothing to its left and stays as it is. Sums wrap modulo 256,
        // as the filter intends.
        for (std::size_t i = bpp; i < bytes; ++i) x[i] = static_cast<unsigned char>(x[i] + x[i - bpp]);
        break;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i) x[i] = static_cast<unsigned char>(x[i] + b[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < bytes; ++i)
            x[i] = static_cast<unsigned char>(x[i] + ((i >= bpp ? x[i - bpp] : 0) + b[i]) / 2);
        break;
    case 4:
        for (std::size_t i = 0; i < bytes; ++i)
            x[i] = static_cast<unsigned char>(x[i] + Paeth(i >= bpp ? x[i - bpp] : 0, b[i], i >= bpp ? b[i - bpp] : 0));
        break;
    default: return false;
    }
    return true;
}

/* A file row of cx pixels into the image's layout. */
void ToImageRow(const Header& h, const unsigned char* from, unsigned char* to, std::uint32_t cx) {
    // Unpacks 1-bit or 2-bit samples into nibbles, the leftmost pixel in the high bits on both
    // sides.
    if (h.expandFrom) {
        const int bits = h.expandFrom, perByte = 8 / bits, mask = (1 << bits) - 1;
        // The nibbles are ORed in below, so the row has to start at zero. An odd cx leaves the
        // last low nibble 0.
        std::memset(to, 0, (cx + 1) / 2);
        for (std::uint32_t i = 0; i < cx; ++i) {
            // For 2-bit samples, pixel 5 is in byte 1 at place 1: the shift is 8 - 2 * 2 = 4, and
            // the value goes into the low nibble of to[2].
            const int v = from[i / perByte] >> (8 - bits * (1 + i % perByte)) & mask;
            to[i / 2] = static_cast<unsigned char>(to[i / 2] | v << (i % 2 ? 0 : 4));
        }
    } else if (h.type == WA_TYPE_RGB) {
        // The image keeps blue first where the file has red first. Stepping by h.channels also
        // passes over the alpha byte of four-channel pixels.
        for (std::uint32_t i = 0; i < cx; ++i, from += h.channels, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    } else if (h.channels == 2) {
        for (std::uint32_t i = 0; i < cx; ++i) to[i] = from[2 * i];
    } else {
        // What remains has the same packing in file and image: 1, 4 or 8 bits a pixel in one
        // channel.
        std::memcpy(to, from, (static_cast<std::size_t>(cx) * h.depth + 7) / 8);
    }
}

/* Pixel i of an image-layout row of bits a pixel into pixel at of another. */
void MovePixel(const unsigned char* from, std::uint32_t i, unsigned char* to, std::uint32_t at, int bits) {
    switch (bits) {
    case 1: {
        const int v = from[i / 8] >> (7 - i % 8) & 1;
        // For at = 5 the mask clears 0x80 >> 5 = 0x04, and v is shifted by 7 - 5 = 2 into that
        // same bit.
        to[at / 8] = static_cast<unsigned char>((to[at / 8] & ~(0x80 >> at % 8)) | v << (7 - at % 8));
        break;
    }
    case 4: {
        const int v = from[i / 2] >> (i % 2 ? 0 : 4) & 15;
        const int shift = at % 2 ? 0 : 4;
        to[at / 2] = static_cast<unsigned char>((to[at / 2] & ~(15 << shift)) | v << shift);
        break;
    }
    case 8: to[at] = from[i]; break;
    default: std::memcpy(to + 3 * static_cast<std::size_t>(at), from + 3 * static_cast<std::size_t>(i), 3); break;
    }
}

struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
// Each entry gives a pass's first column and row, then its steps across and down. Together the
// seven passes reach each pixel once, and they must stay in this order because the file stores
// them so.
const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

/* The rows of the image data into the image, band by band or pass by pass. */
class PixelRows {
public:
    // Keeps references only, so the header, image and feed must outlive this object.
    PixelRows(const Header& header, WA& target, Feed& feed) : h(header), image(target), in(feed) {}

    int Read() {
        // One byte more than the data, for the filter byte. Pass rows are never wider than a full
        // row, so the same two buffers serve interlaced files too.
        const std::size_t full = RowBytes(h, h.width) + 1;
        current.reset(new (std::nothrow) unsigned char[full]);
        prior.reset(new (std::nothrow) unsigned char[full]);
        band = BandBuffer(image);
        std::unique_ptr<Inflate> made(new (std::nothrow) Inflate);
        if (!current || !prior || !band || !made) return QORNBMP_ERR_MEMORY;
        stream = std::move(made);
        const int status = stream->Begin();
        if (status != QORNBMP_OK) return status;
        return h.interlace ? Interlaced() : Progressive(full);
    }

private:
    int Progressive(std::size_t bytes) {
        const std::size_t stride = static_cast<std::size_t>(image.GetBPLine());
        const int bandRows = image.GetBandSize(), height = static_cast<int>(h.height);
        // NextRow swaps before it reads, so this cleared row becomes the prior of the first one,
        // which PNG defines as all zeros.
        std::memset(current.get(), 0, bytes);
        int gathered = 0;
        for (int r = 0; r < height; ++r) {
            const int status = NextRow(bytes);
            if (status != QORNBMP_OK) return status;
            ToImageRow(h, current.get() + 1, band.get() + stride * gathered, h.width);
            // The last band may be short. With bands of 64 and a height of 100, rows 0 to 63 are
            // put at 0, then 36 rows at 99 + 1 - 36 = 64.
            if (++gathered == bandRows || r + 1 == height) {
                PutPictureRows(image, 0, r + 1 - gathered, static_cast<int>(h.width), gathered, band.get(), stride);
                gathered = 0;
            }
        }
        return QORNBMP_OK;
    }

    int Interlaced() {
        const std::size_t stride = static_cast<std::size_t>(image.GetBPLine());
        const int bits = image.GetBPP();
        unsigned char* passRow = band.get();  // a pass row in the image's layout
        unsigned char* imageRow;              // the image row it goes into
        // A band of two rows or more has room for both the pass row and the image row; with a
        // smaller one the image row needs its own buffer.
        if (image.GetBandSize() >= 2) {
            imageRow = band.get() + stride;
        } else {
            spare.reset(new (std::nothrow) unsigned char[stride]);
            if (!spare) return QORNBMP_ERR_MEMORY;
            imageRow = spare.get();
        }
        for (const Pass& pass : kAdam7) {
            // An empty pass has no bytes in the stream, not even filter bytes. Without this test a
            // picture 3 wide would still read one byte a row for the second pass and lose its
            // place. It also keeps the subtractions below from wrapping.
            if (pass.x0 >= h.width || pass.y0 >= h.height) continue;
            // Counts the pass's columns, rounded up. For a width of 10 and a pass starting at 2
            // with step 4, (10 - 2 + 3) / 4 = 2: columns 2 and 6.
            const std::uint32_t cx = (h.width - pass.x0 + pass.dx - 1) / pass.dx;
            const std::uint32_t rows = (h.height - pass.y0 + pass.dy - 1) / pass.dy;
            const std::size_t bytes = RowBytes(h, cx) + 1;
            // Filtering starts afresh in each pass, so its first row must see zeros and not the
            // last row of the pass before.
            std::memset(current.get(), 0, bytes);
            for (std::uint32_t r = 0; r < rows; ++r) {
                const int status = NextRow(bytes);
                if (status != QORNBMP_OK) return status;
                ToImageRow(h, current.get() + 1, passRow, cx);
                const int y = static_cast<int>(pass.y0 + r * pass.dy);
                // The row is fetched first because it may already hold pixels of earlier passes,
                // which putting it back must not lose.
                GetPictureRows(image, y, 1, imageRow, stride);
                for (std::uint32_t i = 0; i < cx; ++i) MovePixel(passRow, i, imageRow, pass.x0 + i * pass.dx, bits);
                PutPictureRows(image, 0, y, static_cast<int>(h.width), 1, imageRow, stride);
            }
        }
        return QORNBMP_OK;
    }

    /* The next row of bytes (its filter byte first) into current, unfiltered
     * against the row before, which becomes prior. */
    int NextRow(std::size_t bytes) {
        // Only the pointers change places. The old prior is no longer needed and is overwritten by
        // the new row.
        std::swap(current, prior);
        const int status = stream->Fill(in, current.get(), bytes);
        if (status != QORNBMP_OK) return status;
        return Unfilter(current.get(), prior.get(), bytes - 1, h.bpp) ? int{QORNBMP_OK} : int{QORNFILES_ERR_DATA};
    }

    const Header& h;
    WA& image;
    Feed& in;
    std::unique_ptr<Inflate> stream;
    std::unique_ptr<unsigned char[]> current, prior, band, spare;
};

/* Reads the chunks before the image data: IHDR first, PLTE, pHYs. */
int ReadHead(Chunks& chunks, Header& h, PALETTEENTRY* palette, int& entries, DWORD& dpi) {
    bool haveHeader = false;
    entries = 0;
    // The resolution if no usable pHYs is found: 300 in each half, across in the low word and down
    // in the high word.
    dpi = 0x012C012C;
    for (;;) {
        int status = chunks.Next();
        if (status != QORNBMP_OK) return status;
        const unsigned char* type = chunks.type;
        if (!haveHeader && !Is(type, "IHDR")) return QORNBMP_ERR_HEADER;
        if (Is(type, "IDAT")) return haveHeader ? QORNBMP_OK : QORNBMP_ERR_HEADER;
        unsigned char data[768];
        if (Is(type, "IHDR")) {
            if (haveHeader || chunks.length != 13 || !chunks.Read(data, 13)) return QORNBMP_ERR_HEADER;
            status = Describe(data, h);
            if (status != QORNBMP_OK) return status;
            haveHeader = true;
        } else if (Is(type, "PLTE")) {
            // Whole triples only, and at most 256 of them, which is what data and the caller's
            // palette hold.
            if (chunks.length % 3 || chunks.length > 768 || !chunks.Read(data, chunks.length))
                return QORNBMP_ERR_HEADER;
            entries = static_cast<int>(chunks.length / 3);
            for (int i = 0; i < entries; ++i)
                palette[i] = PALETTEENTRY{data[3 * i], data[3 * i + 1], data[3 * i + 2], 0};
        } else if (Is(type, "pHYs")) {
            if (chunks.length != 9 || !chunks.Read(data, 9)) return QORNBMP_ERR_HEADER;
            if (data[8] == 1) {  // pixels a metre
                const auto dots = [](std::uint32_t perMetre) -> DWORD {
                    // Rounds to the nearest whole dot an inch, as 0.0254 metres make an inch:
                    // 11811 a metre gives (2999994 + 5000) / 10000 = 300. A result that is 0 or
                    // does not fit in 16 bits becomes 0, meaning unusable.
                    const std::uint64_t d = (static_cast<std::uint64_t>(perMetre) * 254 + 5000) / 10000;
                    return d == 0 || d > 0xFFFF ? 0 : static_cast<DWORD>(d);
                };
                DWORD x = dots(Be32(data)), y = dots(Be32(data + 4));
                // Both directions must be usable, or the default stays for both.
                if (x && y) dpi = x | (y << 16);
            }
        } else if (Is(type, "IEND")) {
            return QORNBMP_ERR_TRUNCATED;  // no image data
        } else if (!(type[0] & 0x20)) {
            return QORNBMP_ERR_UNSUPPORTED;  // a critical chunk this reader does not know
        }
        status = chunks.Finish();
        if (status != QORNBMP_OK) return status;
    }
}

/* IDAT chunks framed around each buffer of the stream. */
class IdatOut final : public Out {
public:
    explicit IdatOut(qbmp::Sink& to) : Out(to) {}

protected:
    // Each call writes one complete chunk, so the compressed stream may be cut anywhere; IdatFeed
    // joins the pieces again.
    bool Emit(const unsigned char* bytes, std::size_t count) override {
        unsigned char head[8], tail[4];
        PutBe32(head, static_cast<std::uint32_t>(count));
        static const unsigned char kIdat[4] = {'I', 'D', 'A', 'T'};
        std::memcpy(head + 4, kIdat, 4);
        // The inner call sums the type and the outer one continues over the data, matching the
        // order in Next and Read.
        PutBe32(tail, static_cast<std::uint32_t>(crc32(crc32(0, head + 4, 4), bytes, static_cast<uInt>(count))));
        return Target().Write(head, 8) && Target().Write(bytes, count) && Target().Write(tail, 4);
    }
};

// type must have at least four characters. data may be null only when length is 0.
bool WriteChunk(qbmp::Sink& sink, const char* type, const unsigned char* data, std::uint32_t length) {
    unsigned char head[8], tail[4];
    PutBe32(head, length);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (length) crc = crc32(crc, data, length);  // a null buffer would restart the sum
    PutBe32(tail, static_cast<std::uint32_t>(crc));
    return sink.Write(head, 8) && (length == 0 || sink.Write(data, length)) && sink.Write(tail, 4);
}

/* Filter f of row (bytes bytes, bpp bytes a pixel) against prior into out. */
void Filter(int f, const unsigned char* x, const unsigned char* b, std::size_t bytes, std::size_t bpp,
            unsigned char* out) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? x[i - bpp] : 0, c = i >= bpp ? b[i - bpp] : 0;
        int p = 0;
        switch (f) {
        case 1: p = a; break;
        case 2: p = b[i]; break;
        case 3: p = (a + b[i]) / 2; break;
        case 4: p = Paeth(a, b[i], c); break;
        default: break;
        }
        // The difference wraps modulo 256: 10 - 250 is stored as 16, and 16 + 250 wraps back to 10
        // on reading.
        out[i] = static_cast<unsigned char>(x[i] - p);
    }
}

// Bytes from 128 up count as negative, so 255 adds 1 and 128 adds 128. Small differences either
// way thus give a small sum, a sign that the row will compress well.
std::uint64_t AbsoluteSum(const unsigned char* row, std::size_t bytes) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) sum += row[i] < 128 ? row[i] : 256 - row[i];
    return sum;
}

}  // namespace

bool LooksLikePng(const unsigned char* head, std::size_t bytes) {
    return bytes >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

// *out is set only on success, after the last CRC has been checked; every earlier return leaves it
// alone.
int ReadPng(qbmp::Source& source, WA** out) {
    unsigned char signature[8];
    if (source.Size() < 8 || !source.ReadAt(0, signature, 8) || !LooksLikePng(signature, 8))
        return QORNFILES_ERR_FORMAT;
    Chunks chunks(source);
    Header h;
    PALETTEENTRY palette[256] = {};
    int entries;
    DWORD dpi;
    int status = ReadHead(chunks, h, palette, entries, dpi);
    if (status != QORNBMP_OK) return status;
    // Palette pixels mean nothing without PLTE, so a missing or empty one is refused.
    if (h.colour == 3 && entries == 0) return QORNBMP_ERR_HEADER;
    if (h.type == WA_TYPE_4 && h.colour == 0) {
        // Depth 2 gives the greys 0, 85, 170 and 255, and depth 4 gives steps of 17. ToImageRow
        // keeps the sample values, so they serve directly as indexes.
        const int levels = 1 << h.depth;
        for (int i = 0; i < levels; ++i) {
            const BYTE v = static_cast<BYTE>(i * 255 / (levels - 1));
            palette[i] = PALETTEENTRY{v, v, v, 0};
        }
    }
    ImageHold image;
    status = MakeImage(image, h.type, static_cast<int>(h.width), static_cast<int>(h.height), palette);
    if (status != QORNBMP_OK) return status;
    image.Get()->SetDPI(dpi);
    IdatFeed feed(source, chunks);
    try {
        PixelRows rows(h, *image.Get(), feed);
        status = rows.Read();
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;  // a page that could not be made
    }
    // When the walk failed, the inflater saw only a stream that ran dry, so the walker's more
    // exact error is preferred.
    if (status != QORNBMP_OK) return feed.status != QORNBMP_OK ? feed.status : status;
    // The rest of the image data and the chunks after it, to IEND, for their CRCs.
    while (!feed.pastIdat) {
        const unsigned char* bytes;
        // The bytes taken are ignored. Nothing taken with pastIdat still false means that the walk
        // failed, and its status says why.
        if (feed.Take(&bytes, ~std::size_t{0}) == 0 && !feed.pastIdat) return feed.status;
    }
    // The walker stands at a header whose data is unread, hence Finish before Next. A file that
    // ends without IEND makes Next fail.
    while (!Is(chunks.type, "IEND")) {
        status = chunks.Finish();
        if (status == QORNBMP_OK) status = chunks.Next();
        if (status != QORNBMP_OK) return status;
    }
    status = chunks.Finish();
    if (status != QORNBMP_OK) return status;
    *out = image.HandOn();
    return QORNBMP_OK;
}

// WritePng does not test the type itself and would treat any other as 8 bits in one channel, so
// callers must ask here first.
bool PngWritable(const WA& image) {
    const int type = image.GetType();
    return type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY || type == WA_TYPE_RGB;
}

int WritePng(qbmp::Sink& sink, WA& image) {
    const int type = image.GetType();
    const int width = image.GetW(), height = image.GetH(), bandRows = image.GetBandSize();
    const int depth = type == WA_TYPE_1 ? 1 : type == WA_TYPE_4 ? 4 : 8;
    const int channels = type == WA_TYPE_RGB ? 3 : 1;
    const bool palette = type == WA_TYPE_4 || type == WA_TYPE_8;
    // Only 8-bit grey and RGB rows try the filters. Neighbouring palette indexes need not be
    // similar in value, and packed pixels share bytes, so those rows go out with filter 0.
    const bool filtered = type == WA_TYPE_GRAY || type == WA_TYPE_RGB;
    const std::size_t stride = static_cast<std::size_t>(image.GetBPLine());
    const std::size_t bytes = (static_cast<std::size_t>(width) * depth * channels + 7) / 8;
    // Enough as the pixel size in bytes because only the 8-bit types are filtered.
    const std::size_t bpp = static_cast<std::size_t>(channels);

    const std::unique_ptr<unsigned char[]> band = BandBuffer(image);
    // One block for three rows: the current and the previous row of bytes each, and the coded row
    // with its extra filter byte.
    const std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[3 * bytes + 1]);
    const std::unique_ptr<unsigned char[]> trial(new (std::nothrow) unsigned char[bytes]);
    const std::unique_ptr<Deflate> stream(new (std::nothrow) Deflate);
    const std::unique_ptr<IdatOut> out(new (std::nothrow) IdatOut(sink));
    if (!band || !rows || !trial || !stream || !out) return QORNBMP_ERR_MEMORY;
    unsigned char* row = rows.get();       // this row in the file's layout
    unsigned char* prior = row + bytes;    // the row before it
    unsigned char* coded = prior + bytes;  // the filter byte, then the filtered row
    // The first row is filtered against zeros, just as the reader clears its own prior row.
    std::memset(prior, 0, bytes);

    unsigned char head[13];
    PutBe32(head, static_cast<std::uint32_t>(width));
    PutBe32(head + 4, static_cast<std::uint32_t>(height));
    head[8] = static_cast<unsigned char>(depth);
    // Colour 3 is palette, 2 is RGB and 0 is grey, which one-bit images use as well.
    head[9] = static_cast<unsigned char>(palette ? 3 : type == WA_TYPE_RGB ? 2 : 0);
    head[10] = head[11] = head[12] = 0;
    if (!sink.Write(kSignature, 8) || !WriteChunk(sink, "IHDR", head, 13)) return QORNBMP_ERR_IO;
    if (palette) {
        PALETTEENTRY entries[256];
        const int count = image.GetPaletteEntries(0, static_cast<unsigned short>(image.GetPaletteSize()), entries);
        unsigned char colours[768];
        for (int i = 0; i < count; ++i) {
            colours[3 * i] = entries[i].peRed;
            colours[3 * i + 1] = entries[i].peGreen;
            colours[3 * i + 2] = entries[i].peBlue;
        }
        if (!WriteChunk(sink, "PLTE", colours, static_cast<std::uint32_t>(3 * count))) return QORNBMP_ERR_IO;
    }
    const DWORD dpi = image.GetDPI();
    unsigned char physical[9];
    // Dots an inch to pixels a metre, rounded to nearest: 300 gives (3000000 + 127) / 254 = 11811,
    // which ReadHead turns back into 300.
    PutBe32(physical, static_cast<std::uint32_t>(((dpi & 0xFFFF) * 10000 + 127) / 254));
    PutBe32(physical + 4, static_cast<std::uint32_t>(((dpi >> 16) * 10000 + 127) / 254));
    physical[8] = 1;
    if (!WriteChunk(sink, "pHYs", physical, 9)) return QORNBMP_ERR_IO;

    int status = stream->Begin();
    if (status != QORNBMP_OK) return status;
    try {
        for (int top = 0; top < height; top += bandRows) {
            const int count = std::min(bandRows, height - top);
            GetPictureRows(image, top, count, band.get(), stride);
            for (int r = 0; r < count; ++r) {
                const unsigned char* from = band.get() + stride * r;
                if (type == WA_TYPE_RGB) {
                    for (int i = 0; i < width; ++i) {
                        row[3 * i] = from[3 * i + 2];
                        row[3 * i + 1] = from[3 * i + 1];
                        row[3 * i + 2] = from[3 * i];
                    }
                } else {
                    std::memcpy(row, from, bytes);
                    const unsigned used = static_cast<unsigned>(static_cast<std::uint64_t>(width) * depth % 8);
                    // Clears the unused bits after the last pixel, so that stray image padding
                    // does not reach the file. Ten 1-bit pixels use 2 bits of the last byte, and
                    // 0xFF00 >> 2 cut to a byte is 0xC0.
                    if (used) row[bytes - 1] &= static_cast<unsigned char>(0xFF00 >> used);
                }
                // Filter 0 is the starting choice and the only one for unfiltered types.
                coded[0] = 0;
                std::memcpy(coded + 1, row, bytes);
                if (filtered) {
                    // The filter whose bytes, taken as signed, sum to the least.
                    std::uint64_t best = AbsoluteSum(row, bytes);
                    for (int f = 1; f <= 4; ++f) {
                        Filter(f, row, prior, bytes, bpp, trial.get());
                        const std::uint64_t sum = AbsoluteSum(trial.get(), bytes);
                        // Strictly less, so on a tie the lower filter number stays.
                        if (sum < best) {
                            best = sum;
                            coded[0] = static_cast<unsigned char>(f);
                            std::memcpy(coded + 1, trial.get(), bytes);
                        }
                    }
                }
                status = stream->Put(*out, coded, bytes + 1);
                if (status != QORNBMP_OK) return status;
                // The unfiltered row becomes the prior of the next, across band borders too. coded
                // is a separate pointer into the block and is not affected by the swap.
                std::swap(row, prior);
            }
        }
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;  // a page that could not be made or locked
    }
    // Ends the compressed stream and must come before IEND, since data still held back goes out in
    // further IDAT chunks.
    status = stream->Finish(*out);
    if (status != QORNBMP_OK) return status;
    return WriteChunk(sink, "IEND", nullptr, 0) ? QORNBMP_OK : QORNBMP_ERR_IO;
}

}  // namespace qfiles

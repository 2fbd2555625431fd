/*
 * tiff_read.cpp - one page of a TIFF file into a new image. The header and
 * the chain of directories are walked to the page; its fields are checked
 * into a Page, which fixes the image type; then its segments (strips, or
 * tiles) are decoded row by row in file order, each row turned into the
 * image's layout in a band buffer that goes into the image whenever it is
 * full or the segment ends.
 *
 * Invariants: every offset and count from the file is taken at 64 bits
 * before any sum or product; a segment's rows past the picture are not
 * decoded, and its columns past the picture are not put; the chain of
 * directories is walked with a cycle check that needs no memory (a
 * remembered offset, moved at each power of two steps), so a loop is told
 * after at most twice its length.
 */
#include "files/tiff.h"

#include "files/codec.h"
#include "files/rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qfiles {
namespace {

// These tags are the keys by which the reader asks for fields. SlotOf turns a tag into an index,
// ReadDirectory fills the Field at that index, and ChooseType, Describe and ReadTiff work on the
// resulting array instead of searching the directory again.
enum : std::uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfig = 284,
    kT4Options = 292,
    kResolutionUnit = 296,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kExtraSamples = 338,
    kSampleFormat = 339,
};

// The position in this table is the slot number, so its order is free, but the Field array is
// sized by kTagSlots. A tag looked up as fields[SlotOf(tag)] must be listed here, since a missing
// one would give -1 and index before the array.
const std::uint16_t kKnownTags[] = {kImageWidth,     kImageLength,  kBitsPerSample,   kCompression,  kPhotometric,
                                    kFillOrder,      kStripOffsets, kSamplesPerPixel, kRowsPerStrip, kStripByteCounts,
                                    kXResolution,    kYResolution,  kPlanarConfig,    kT4Options,    kResolutionUnit,
                                    kPredictor,      kColorMap,     kTileWidth,       kTileLength,   kTileOffsets,
                                    kTileByteCounts, kExtraSamples, kSampleFormat};
constexpr int kTagSlots = sizeof kKnownTags / sizeof kKnownTags[0];

int SlotOf(std::uint16_t tag) {
    for (int i = 0; i < kTagSlots; ++i)
        if (kKnownTags[i] == tag) return i;
    return -1;
}

/* Bytes of one value of a field type; 0 for a type this reader does not take. */
unsigned TypeBytes(std::uint16_t type) {
    switch (type) {
    case 1:            // BYTE
    case 2:            // ASCII
    case 6:            // SBYTE
    case 7: return 1;  // UNDEFINED
    case 3:
    case 8: return 2;  // SHORT, SSHORT
    case 4:
    case 9: return 4;  // LONG, SLONG
    case 5:
    case 10: return 8;  // RATIONAL, SRATIONAL
    // Zero makes ReadDirectory refuse the file, but only when a known tag has such a type; entries
    // with unknown tags are skipped before their type is looked at.
    default: return 0;
    }
}

// Once present is set by ReadDirectory, count is at least 1, the type has a known size, and the
// values from at lie wholly within the file. A default Field means the tag was absent, and its
// count of 0 makes Value fail.
struct Field {
    bool present = false;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t at = 0;   /* where the values lie in the file */
    unsigned char raw[4]{}; /* the value bytes when they fit in the entry */
};

// Reads numbers in the file's own byte order. Open must succeed first, because it sets big, on
// which U16 and U32, and so the other methods, depend.
class TiffFile {
public:
    explicit TiffFile(qbmp::Source& from) : source(from) {}

    /* The header: QORNBMP_OK with the first directory's offset. */
    int Open(std::uint64_t& first) {
        unsigned char head[8];
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), 8));
        if (!source.ReadAt(0, head, got)) return QORNBMP_ERR_IO;
        // A file of 4 to 7 bytes with a good signature is told as truncated; anything shorter than
        // 4 bytes fails LooksLikeTiff and is told as not this format.
        if (got < 8) return LooksLikeTiff(head, got) ? int{QORNBMP_ERR_TRUNCATED} : int{QORNFILES_ERR_FORMAT};
        // Only the low byte of the version number is compared, which is the third byte in II order
        // and the fourth in MM order. This must come before LooksLikeTiff, which accepts 42 alone
        // and would turn the file away as a wrong format.
        if ((head[0] == 'I' && head[1] == 'I' && head[2] == 43) || (head[0] == 'M' && head[1] == 'M' && head[3] == 43))
            return QORNBMP_ERR_UNSUPPORTED;  // the 64-bit form of the container
        if (!LooksLikeTiff(head, 8)) return QORNFILES_ERR_FORMAT;
        // Set before the next line, since U32 already needs the byte order to read the first
        // directory's offset.
        big = head[0] == 'M';
        first = U32(head + 4);
        return QORNBMP_OK;
    }

    /* Steps to directory index (0 the first) or counts them all (index < 0). */
    int Walk(std::uint64_t offset, int index, std::uint64_t& found, int& count) {
        // No 32-bit offset from the file can equal this start value, so the first comparison never
        // matches by chance.
        std::uint64_t remembered = ~std::uint64_t{0};
        std::uint64_t power = 1, steps = 0;
        count = 0;
        while (offset != 0) {
            // For a chain A, B, A the first step remembers A and doubles power to 2, B is passed
            // with steps at 1, and the return to A matches, so the walk ends on its third visit.
            // With an index past a loop this status comes back instead of the page error.
            if (offset == remembered) return QORNBMP_ERR_HEADER;  // the chain loops
            if (++steps == power) {
                remembered = offset;
                power *= 2;
                steps = 0;
            }
            // A negative index never equals count, so counting runs to the end of the chain and
            // leaves found untouched. The test comes before the directory is read, so an
            // unreadable directory is told later, by ReadDirectory.
            if (count == index) {
                found = offset;
                return QORNBMP_OK;
            }
            unsigned char entries[2];
            if (!ReadAt(offset, entries, 2)) return QORNBMP_ERR_TRUNCATED;
            // The link follows the 2-byte entry count and the 12-byte entries: a directory at 8
            // with 3 entries has its link at 8 + 2 + 36 = 46.
            const std::uint64_t nextAt = offset + 2 + 12 * static_cast<std::uint64_t>(U16(entries));
            unsigned char next[4];
            if (!ReadAt(nextAt, next, 4)) return QORNBMP_ERR_TRUNCATED;
            // The limit holds for counting only; a walk to a given page stops at its index, at the
            // chain's end or at a loop.
            if (++count == 65535 && index < 0) return QORNBMP_ERR_TOO_LARGE;
            offset = U32(next);
        }
        return index < 0 ? int{QORNBMP_OK} : int{QORNFILES_ERR_PAGE};
    }

    /* The fields this reader knows, of the directory at offset. */
    int ReadDirectory(std::uint64_t offset, Field* fields) {
        unsigned char countBytes[2];
        if (!ReadAt(offset, countBytes, 2)) return QORNBMP_ERR_TRUNCATED;
        const unsigned entries = U16(countBytes);
        for (unsigned i = 0; i < entries; ++i) {
            const std::uint64_t entryAt = offset + 2 + 12 * static_cast<std::uint64_t>(i);
            unsigned char e[12];
            if (!ReadAt(entryAt, e, 12)) return QORNBMP_ERR_TRUNCATED;
            const int slot = SlotOf(static_cast<std::uint16_t>(U16(e)));
            if (slot < 0) continue;
            // When a tag is repeated, the later entry replaces the earlier one.
            Field& f = fields[slot];
            f.type = static_cast<std::uint16_t>(U16(e + 2));
            f.count = U32(e + 4);
            const unsigned size = TypeBytes(f.type);
            if (size == 0 || f.count == 0) return QORNBMP_ERR_HEADER;
            const std::uint64_t bytes = static_cast<std::uint64_t>(size) * f.count;
            std::memcpy(f.raw, e + 8, 4);
            // Values of up to 4 bytes sit in the entry itself, so at points into the entry. Two
            // SHORTs take 4 bytes and stay there; three take 6, and the entry's last 4 bytes are
            // then the offset of the values.
            f.at = bytes <= 4 ? entryAt + 8 : U32(e + 8);
            // The offset is compared first so that the subtraction cannot wrap. Passing this test
            // bounds a huge count by the file's size before anything loops over it or indexes by
            // it.
            if (f.at > source.Size() || bytes > source.Size() - f.at) return QORNBMP_ERR_TRUNCATED;
            f.present = true;
        }
        return QORNBMP_OK;
    }

    /* Value i of an integer field; false when it cannot be read. */
    bool Value(const Field& f, std::uint32_t i, std::uint32_t& value) {
        if (i >= f.count) return false;
        const unsigned size = TypeBytes(f.type);
        // Rationals and ASCII are not integers here. Signed types pass, but their bytes are read
        // as unsigned.
        if (size > 4 || f.type == 2) return false;
        unsigned char bytes[4];
        const std::uint64_t offset = static_cast<std::uint64_t>(i) * size;
        // This must be the same test of size times count as in ReadDirectory, or raw would be
        // taken for values when it holds an offset. Short values are thus served without another
        // read of the file.
        if (static_cast<std::uint64_t>(size) * f.count <= 4) {
            std::memcpy(bytes, f.raw + offset, size);
        } else if (!ReadAt(f.at + offset, bytes, size)) {
            return false;
        }
        value = size == 1 ? bytes[0] : size == 2 ? U16(bytes) : U32(bytes);
        return true;
    }

    /* A rational as a double; false when absent or its denominator is 0. */
    bool Rational(const Field& f, double& value) {
        // Only the unsigned RATIONAL is taken. ReadDirectory has already checked that its 8 bytes
        // lie in the file.
        if (!f.present || f.type != 5) return false;
        unsigned char bytes[8];
        if (!ReadAt(f.at, bytes, 8) || U32(bytes + 4) == 0) return false;
        value = static_cast<double>(U32(bytes)) / U32(bytes + 4);
        return true;
    }

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) { return source.ReadAt(offset, buffer, count); }

    std::uint32_t U16(const unsigned char* p) const { return big ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8); }
    std::uint32_t U32(const unsigned char* p) const {
        // U16 gives each half in file order, so only the order of the halves remains to be chosen.
        // They are unsigned 32-bit values, so the shift by 16 cannot overflow a signed int.
        const std::uint32_t a = U16(p), b = U16(p + 2);
        return big ? (a << 16 | b) : (b << 16 | a);
    }

    qbmp::Source& source;
    bool big = false;
};

/* What the page's fields amount to. */
struct Page {
    // The members have no defaults; they can be relied on only after Describe has returned
    // QORNBMP_OK.
    std::uint32_t width, height;
    int bits, samples, compression, predictor;
    bool reverseBits;
    const Codec* codec;
    Shape shape; /* of a segment's row */
    bool tiled;
    // The segment's size in pixels, then the grid of segments over the picture. Strips are treated
    // as segments as wide as the picture, with across at 1, so one decoding loop serves strips and
    // tiles alike.
    std::uint32_t segmentWidth, segmentHeight, across, down;
    Field offsets, counts;
    int type;
    bool invert;
    PALETTEENTRY palette[256];
    DWORD dpi;
};

// The mean of the three parts rounded to nearest: 10, 10 and 12 give 33 / 3 = 11.
int Grey(const PALETTEENTRY& e) { return (e.peRed + e.peGreen + e.peBlue + 1) / 3; }

/* 0 when absent; false when present but unreadable. */
bool Scalar(TiffFile& file, const Field& f, std::uint32_t fallback, std::uint32_t& value) {
    // An absent field leaves the fallback in value and counts as success, so callers need to test
    // for presence only where a field is required.
    value = fallback;
    return !f.present || file.Value(f, 0, value);
}

// Gives whole dots per inch, or 0 for a resolution that cannot be used. Unit 3 is the centimetre:
// 118.11 becomes 299.9994, which rounds to 300.
DWORD Dots(double perUnit, std::uint32_t unit) {
    if (unit == 3) perUnit *= 2.54;
    // Written as a negated comparison so that a NaN is refused too. The upper bound keeps the
    // result within the 16 bits that each direction has in page.dpi.
    if (!(perUnit >= 0.5) || perUnit > 65535) return 0;
    return static_cast<DWORD>(std::lround(perUnit));
}

int ReadPalette(TiffFile& file, const Field& map, Page& page) {
    // ChooseType has already limited bits to 1, 4 or 8, which keeps entries at 256 or fewer and
    // the read below within bytes.
    const std::uint32_t entries = 1u << page.bits;
    if (!map.present || map.type != 3 || map.count < 3 * entries) return QORNBMP_ERR_HEADER;
    unsigned char bytes[3 * 256 * 2];
    if (!file.ReadAt(map.at, bytes, 6 * entries)) return QORNBMP_ERR_TRUNCATED;
    // The map holds its reds first, then its greens, then its blues, as 16-bit values of which the
    // high byte is kept. With 16 entries, colour 2 takes its red from value 2, green from 18 and
    // blue from 34.
    for (std::uint32_t i = 0; i < entries; ++i)
        page.palette[i] = PALETTEENTRY{static_cast<BYTE>(file.U16(bytes + 2 * i) >> 8),
                                       static_cast<BYTE>(file.U16(bytes + 2 * (entries + i)) >> 8),
                                       static_cast<BYTE>(file.U16(bytes + 2 * (2 * entries + i)) >> 8), 0};
    return QORNBMP_OK;
}

/* The image type and its palette from the colour fields. */
int ChooseType(TiffFile& file, const Field* fields, std::uint32_t photometric, Page& page) {
    // Sets the type, invert and, where the type needs one, the palette. ToImageRow later relies on
    // the pairing of type and invert made here.
    const int bits = page.bits;
    page.invert = false;
    switch (photometric) {
    case 0:  // WhiteIsZero
    case 1:  // BlackIsZero
        if (page.samples != 1) return QORNFILES_ERR_SAMPLES;
        if (bits == 1) {
            page.type = WA_TYPE_1;
            page.invert = photometric == 0;
        } else if (bits == 4) {
            page.type = WA_TYPE_4;
            for (int i = 0; i < 16; ++i) {
                // Sixteen even steps from 0 to 255, as 15 * 17 = 255. Turning the ramp round in
                // the palette serves WhiteIsZero, so the pixels need no inverting: index 3 is 51,
                // or 204 when white is zero.
                const BYTE v = static_cast<BYTE>(photometric == 0 ? 255 - 17 * i : 17 * i);
                page.palette[i] = PALETTEENTRY{v, v, v, 0};
            }
        } else if (bits == 8) {
            page.type = WA_TYPE_GRAY;
            page.invert = photometric == 0;
        } else {
            return QORNFILES_ERR_SAMPLES;
        }
        return QORNBMP_OK;
    case 2: {  // RGB
        const Field& extra = fields[SlotOf(kExtraSamples)];
        // A fourth sample is accepted only when the file declares it as an extra one; ToImageRow
        // then steps over it.
        const bool withExtra = page.samples == 4 && extra.present && extra.count == 1;
        if (bits != 8 || (page.samples != 3 && !withExtra)) return QORNFILES_ERR_SAMPLES;
        page.type = WA_TYPE_RGB;
        return QORNBMP_OK;
    }
    case 3: {  // palette
        if (page.samples != 1 || (bits != 1 && bits != 4 && bits != 8)) return QORNFILES_ERR_SAMPLES;
        const int status = ReadPalette(file, fields[SlotOf(kColorMap)], page);
        if (status != QORNBMP_OK) return status;
        if (bits == 1) {
            page.type = WA_TYPE_1;  // the darker colour becomes black
            // The image's 0 bits are to be the darker colour, so the bits are turned over when
            // entry 0 is the lighter. Equal greys leave them as they are.
            page.invert = Grey(page.palette[0]) > Grey(page.palette[1]);
        } else if (bits == 4) {
            page.type = WA_TYPE_4;
        } else {
            bool ramp = true;
            // A palette in which each index i is the grey i, i, i adds nothing, so such a page
            // becomes a plain grey image.
            for (int i = 0; ramp && i < 256; ++i)
                ramp = page.palette[i].peRed == i && page.palette[i].peGreen == i && page.palette[i].peBlue == i;
            page.type = ramp ? WA_TYPE_GRAY : WA_TYPE_8;
        }
        return QORNBMP_OK;
    }
    default: return QORNFILES_ERR_COLOURS;  // a mask, CMYK, YCbCr, CIE Lab, ...
    }
}

// Checks run before the values they guard are used: bits, samples and codec before the type, the
// type before the size, and the segment's size before the divisions by it. Nothing is allocated
// here, so a bad page is refused before an image is made.
int Describe(TiffFile& file, const Field* fields, Page& page) {
    auto f = [fields](std::uint16_t tag) -> const Field& { return fields[SlotOf(tag)]; };
    std::uint32_t width, height, bits, samples, compression, photometric, fill, planar, predictor, options;
    if (!f(kImageWidth).present || !f(kImageLength).present) return QORNBMP_ERR_HEADER;
    if (!Scalar(file, f(kImageWidth), 0, width) || !Scalar(file, f(kImageLength), 0, height) ||
        !Scalar(file, f(kBitsPerSample), 1, bits) || !Scalar(file, f(kSamplesPerPixel), 1, samples) ||
        !Scalar(file, f(kCompression), 1, compression) || !Scalar(file, f(kFillOrder), 1, fill) ||
        !Scalar(file, f(kPlanarConfig), 1, planar) || !Scalar(file, f(kPredictor), 1, predictor) ||
        !Scalar(file, f(kT4Options), 0, options))
        return QORNBMP_ERR_HEADER;
    // Without a photometric field, three or more samples are taken as RGB and fewer as
    // WhiteIsZero.
    if (!Scalar(file, f(kPhotometric), samples >= 3 ? 2 : 0, photometric)) return QORNBMP_ERR_HEADER;
    if (width == 0 || height == 0 || samples == 0) return QORNBMP_ERR_HEADER;
    // Every sample must have the same bits, and be an unsigned integer; one
    // value given stands for all, as writers commonly take it.
    for (std::uint32_t i = 1; i < f(kBitsPerSample).count && i < samples && i < 4; ++i) {
        std::uint32_t other;
        if (!file.Value(f(kBitsPerSample), i, other)) return QORNBMP_ERR_HEADER;
        if (other != bits) return QORNFILES_ERR_SAMPLES;
    }
    std::uint32_t format;
    if (!Scalar(file, f(kSampleFormat), 1, format)) return QORNBMP_ERR_HEADER;
    if (format != 1) return QORNFILES_ERR_SAMPLES;
    // Separate planes differ from interleaved samples only when there are several, so a planar
    // page of one sample goes on as an ordinary one.
    if (planar == 2 && samples > 1) return QORNFILES_ERR_PLANAR;
    if (planar != 1 && planar != 2) return QORNBMP_ERR_HEADER;
    if (samples > 4) return QORNFILES_ERR_SAMPLES;
    page.bits = static_cast<int>(bits);
    page.samples = static_cast<int>(samples);

    page.codec = FindCodec(static_cast<int>(compression));
    if (!page.codec || !page.codec->makeDecoder) return QORNFILES_ERR_COMPRESSION;
    if (page.codec->bitsOnly && (bits != 1 || samples != 1)) return QORNBMP_ERR_HEADER;
    page.compression = static_cast<int>(compression);
    const int status = ChooseType(file, fields, photometric, page);
    if (status != QORNBMP_OK) return status;
    // Undifference adds whole bytes, so differencing is taken only for 8-bit samples.
    if (predictor == 2 && bits != 8) return QORNFILES_ERR_SAMPLES;
    if (predictor == 3) return QORNFILES_ERR_SAMPLES;  // floating-point differencing
    if (predictor != 1 && predictor != 2) return QORNBMP_ERR_HEADER;
    // Of the T4 options only bits 0 and 2 may be set; both go into the Shape below. A value of 5
    // passes, while 2 or 6 is refused.
    if (compression == 3 && (options & ~5u) != 0) return QORNFILES_ERR_COMPRESSION;  // uncompressed mode
    page.predictor = static_cast<int>(predictor);
    page.reverseBits = fill == 2;
    // The size check uses the image's depth and not the file's, so an RGB page with a fourth
    // sample counts as 24 bits.
    const int bpp = page.type == WA_TYPE_RGB ? 24 : page.type == WA_TYPE_1 ? 1 : page.type == WA_TYPE_4 ? 4 : 8;
    const int size = CheckSize(bpp, width, height);
    if (size != QORNBMP_OK) return size;
    page.width = width;
    page.height = height;

    page.tiled = f(kTileWidth).present || f(kTileLength).present;
    if (page.tiled) {
        std::uint32_t tw, th;
        if (!Scalar(file, f(kTileWidth), 0, tw) || !Scalar(file, f(kTileLength), 0, th) || tw == 0 || th == 0)
            return QORNBMP_ERR_HEADER;
        page.segmentWidth = tw;
        page.segmentHeight = th;
        page.offsets = f(kTileOffsets);
        page.counts = f(kTileByteCounts);
    } else {
        std::uint32_t rows;
        // An absent field means one strip for the whole picture: the fallback is the largest
        // value, which the minimum below cuts to the height.
        if (!Scalar(file, f(kRowsPerStrip), 0xFFFFFFFF, rows) || rows == 0) return QORNBMP_ERR_HEADER;
        page.segmentWidth = width;
        page.segmentHeight = std::min(rows, height);
        page.offsets = f(kStripOffsets);
        page.counts = f(kStripByteCounts);
    }
    // Takes the segment's full width, since a decoded row includes the columns past the picture.
    // The bound applies to strips as well and limits the fileRow buffer of DecodeSegments.
    const std::uint64_t rowBits = static_cast<std::uint64_t>(page.segmentWidth) * bits * samples;
    if (rowBits > 8u * (1u << 20)) return QORNBMP_ERR_TOO_LARGE;  // a tile row past 1 MB
    // Both divisions round up at 64 bits, where the sum cannot wrap: 1000 pixels in tiles of 256
    // give 1255 / 256 = 4 tiles across.
    page.across =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) + page.segmentWidth - 1) / page.segmentWidth);
    page.down =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(height) + page.segmentHeight - 1) / page.segmentHeight);
    // Dividing avoids the product across * down, which might not fit 32 bits. Passing means the
    // product is at most the count, so the index in DecodeSegments stays in range and cannot wrap.
    if (!page.offsets.present || page.offsets.count / page.across < page.down) return QORNBMP_ERR_HEADER;
    if (page.counts.present && page.counts.count / page.across < page.down) return QORNBMP_ERR_HEADER;
    page.shape = Shape{page.segmentWidth, static_cast<int>(bits * samples), static_cast<std::size_t>((rowBits + 7) / 8),
                       (options & 4) != 0, (options & 1) != 0};

    std::uint32_t unit;
    if (!Scalar(file, f(kResolutionUnit), 2, unit)) return QORNBMP_ERR_HEADER;
    double x = 0, y = 0;
    // 300 dots each way, x in the low 16 bits and y in the high. It stands when the unit is
    // neither inch nor centimetre.
    page.dpi = 0x012C012C;
    if (unit == 2 || unit == 3) {
        DWORD dx = file.Rational(f(kXResolution), x) ? Dots(x, unit) : 0;
        DWORD dy = file.Rational(f(kYResolution), y) ? Dots(y, unit) : 0;
        // One usable direction stands in for the other. After this line dx is not 0, so the next
        // can copy it.
        if (dx == 0) dx = dy ? dy : 300;
        if (dy == 0) dy = dx;
        page.dpi = dx | (dy << 16);
    }
    return QORNBMP_OK;
}

/* A decoded file row into the image's layout: cx pixels, the colours
 * turned over or the samples reordered as the page asks. */
void ToImageRow(const Page& page, const unsigned char* from, unsigned char* to, std::uint32_t cx) {
    if (page.type == WA_TYPE_RGB) {
        // The step is 3 or 4 bytes in the file but 3 in the image, so a fourth sample is dropped
        // while red and blue change places.
        const int step = page.samples;
        for (std::uint32_t i = 0; i < cx; ++i, from += step, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
        return;
    }
    // Rounds up to whole bytes, so bits past cx in the last byte are copied or inverted too;
    // PutPictureRows is given cx as the count of pixels to put.
    const std::size_t bytes = (static_cast<std::size_t>(cx) * page.bits + 7) / 8;
    if (page.invert) {
        for (std::size_t i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(~from[i]);
    } else {
        std::memcpy(to, from, bytes);
    }
}

void Undifference(unsigned char* row, std::size_t bytes, int samples) {
    // Must run from left to right, because each byte adds the already restored one a pixel before
    // it. With one sample, 10, 5, 255 becomes 10, 15, 14, the sums wrapping at 256.
    for (std::size_t i = static_cast<std::size_t>(samples); i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + row[i - samples]);
}

// One decoder and one Feed serve the whole page, and each segment starts with Start and then
// Begin. An error leaves the image partly filled, and ReadTiff then releases it. A page that
// cannot be made leaves by waerror.
int DecodeSegments(TiffFile& file, Page& page, WA& image) {
    const std::unique_ptr<unsigned char[]> band = BandBuffer(image);
    const std::unique_ptr<unsigned char[]> fileRow(new (std::nothrow) unsigned char[page.shape.rowBytes]);
    std::unique_ptr<Decoder> decoder = page.codec->makeDecoder(page.shape);
    if (!band || !fileRow || !decoder) return QORNBMP_ERR_MEMORY;
    const std::size_t stride = static_cast<std::size_t>(image.GetBPLine());
    const int bandRows = image.GetBandSize();
    Feed feed(file.source);
    for (std::uint32_t down = 0; down < page.down; ++down) {
        const std::uint32_t top = down * page.segmentHeight;
        // The last strip or row of tiles may reach below the picture. Only the rows inside are
        // decoded, and the next segment starts from its own offset, so the rest need not be read.
        const std::uint32_t rows = std::min(page.segmentHeight, page.height - top);
        for (std::uint32_t across = 0; across < page.across; ++across) {
            const std::uint32_t index = down * page.across + across;
            const std::uint32_t x = across * page.segmentWidth;
            const std::uint32_t cx = std::min(page.segmentWidth, page.width - x);
            std::uint32_t offset, count;
            if (!file.Value(page.offsets, index, offset)) return QORNBMP_ERR_TRUNCATED;
            if (page.counts.present) {
                if (!file.Value(page.counts, index, count)) return QORNBMP_ERR_TRUNCATED;
            } else {
                // Without counts a segment may run to the file's end.
                count =
                    page.compression == QORNFILES_NONE
                        ? static_cast<std::uint32_t>(std::min<std::uint64_t>(page.shape.rowBytes * rows, 0xFFFFFFFF))
                        : 0xFFFFFFFF;
            }
            feed.Start(offset, count, page.reverseBits);
            int status = decoder->Begin(feed);
            if (status != QORNBMP_OK) return status;
            int gathered = 0;
            for (std::uint32_t r = 0; r < rows; ++r) {
                status = decoder->Row(feed, fileRow.get());
                if (status != QORNBMP_OK) return status;
                // Differencing is undone over the full segment row and in the file's sample order,
                // so it comes before ToImageRow cuts the row to cx and reorders it.
                if (page.predictor == 2) Undifference(fileRow.get(), page.shape.rowBytes, page.samples);
                ToImageRow(page, fileRow.get(), band.get() + stride * gathered, cx);
                if (++gathered == bandRows || r + 1 == rows) {
                    // Row top + r + 1 is the one after the last decoded, so taking gathered away
                    // gives the first row in the band. With 64 band rows and a 100-row strip at
                    // top 200, the puts start at 200 with 64 rows and at 264 with 36.
                    PutPictureRows(image, static_cast<int>(x), static_cast<int>(top + r + 1) - gathered,
                                   static_cast<int>(cx), gathered, band.get(), stride);
                    gathered = 0;
                }
            }
        }
    }
    return QORNBMP_OK;
}

}  // namespace

// The number 42 is matched as two bytes in the order that the II or MM mark declares, so a mixed
// pair is refused.
bool LooksLikeTiff(const unsigned char* head, std::size_t bytes) {
    if (bytes < 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

// Pages is written only on success. A header whose first offset is 0 gives 0 pages and QORNBMP_OK.
int CountTiffPages(qbmp::Source& source, int* pages) {
    TiffFile file(source);
    std::uint64_t first, found;
    int status = file.Open(first);
    if (status != QORNBMP_OK) return status;
    int count = 0;
    status = file.Walk(first, -1, found, count);
    if (status == QORNBMP_OK) *pages = count;
    return status;
}

// Out is written only when the whole page has been decoded; on the ways out before that, ImageHold
// releases any image already made.
int ReadTiff(qbmp::Source& source, int pageIndex, WA** out) {
    TiffFile file(source);
    std::uint64_t first, at;
    int status = file.Open(first);
    if (status != QORNBMP_OK) return status;
    // Needed because Walk takes a negative index as a request to count, and would return
    // QORNBMP_OK without setting at.
    if (pageIndex < 0) return QORNFILES_ERR_PAGE;
    int count;
    status = file.Walk(first, pageIndex, at, count);
    if (status != QORNBMP_OK) return status;
    Field fields[kTagSlots];
    status = file.ReadDirectory(at, fields);
    if (status != QORNBMP_OK) return status;
    Page page;
    status = Describe(file, fields, page);
    if (status != QORNBMP_OK) return status;

    ImageHold image;
    status = MakeImage(image, page.type, static_cast<int>(page.width), static_cast<int>(page.height), page.palette);
    if (status != QORNBMP_OK) return status;
    image.Get()->SetDPI(page.dpi);
    try {
        status = DecodeSegments(file, page, *image.Get());
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;  // a page that could not be made
    }
    if (status != QORNBMP_OK) return status;
    *out = image.HandOn();
    // The image has been handed on by now, so the holder's destructor finds null and the caller
    // owns the reference.
    return QORNBMP_OK;
}

}  // namespace qfiles

/*
 * format.cpp - the BMP headers: checking a file's headers field by field,
 * choosing the image type from its palette, and building the writer's
 * headers.
 *
 * Every offset and size read from a file is widened to 64 bits before any
 * sum or product, so no field can wrap into a small value on a 32-bit host
 * or a 64-bit one.
 */
#include "files/format.h"

#include "QornBmp.h"
#include "files/bytes.h"
#include "format/pixel_format.h"

#include <cstring>

namespace qbmp {
namespace {

constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;

std::uint32_t U16(const unsigned char* p) { return qfiles::Le16(p); }
std::uint32_t U32(const unsigned char* p) { return qfiles::Le32(p); }
std::int32_t S32(const unsigned char* p) { return static_cast<std::int32_t>(U32(p)); }
void Put16(unsigned char* p, std::uint32_t v) { qfiles::PutLe16(p, v); }
void Put32(unsigned char* p, std::uint32_t v) { qfiles::PutLe32(p, v); }

bool KnownInfoHeader(std::uint32_t size) {
    return size == kCoreHeader || size == kInfoHeader || size == 52 || size == 56 || size == 108 || size == 124;
}

/* Compression codes that this reader reads. */
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

/* JPEG, PNG, alpha bit-field and CMYK codes: real BMP compressions that this
 * reader does not read, as against values that are no compression at all. */
bool KnownCompression(std::uint32_t code) { return (code >= 4 && code <= 6) || (code >= 11 && code <= 13); }

/* A mask of set bits that lie together, all within a pixel of bitCount bits. */
bool UsableMask(std::uint32_t mask, std::uint32_t bitCount) {
    if (mask == 0 || (bitCount < 32 && (mask >> bitCount) != 0)) return false;
    const std::uint32_t low = mask & (~mask + 1);  // its lowest set bit
    const std::uint32_t filled = mask + low;       // carries through the run of bits
    return (filled & mask) == 0;
}

/* Reads the colour masks of a 16- or 32-bit file: BI_RGB's fixed ones, or
 * the three words after a 40-byte header or inside a longer one. Returns
 * the bytes the masks take after the header. */
int ReadMasks(const unsigned char* info, std::uint32_t infoSize, std::size_t infoBytes, std::uint32_t bitCount,
              std::uint32_t compression, Layout& layout) {
    if (compression == kRgb) {
        const bool five = bitCount == 16;  // 5 bits each; 32-bit pixels are blue, green, red, unused
        layout.masks[0] = five ? 0x7C00 : 0xFF0000;
        layout.masks[1] = five ? 0x03E0 : 0x00FF00;
        layout.masks[2] = five ? 0x001F : 0x0000FF;
        return 0;
    }
    const int after = infoSize == kInfoHeader ? 12 : 0;
    if (infoBytes < kInfoHeader + 12) return -QORNBMP_ERR_TRUNCATED;
    for (int i = 0; i < 3; ++i) {
        layout.masks[i] = U32(info + kInfoHeader + 4 * i);
        if (!UsableMask(layout.masks[i], bitCount)) return -QORNBMP_ERR_HEADER;
    }
    return after;
}

}  // namespace

int ParseHeaders(const unsigned char* head, std::size_t headBytes, std::uint64_t fileSize, Layout& layout) {
    if (headBytes < 2 || head[0] != 'B' || head[1] != 'M') return QORNBMP_ERR_NOT_BMP;
    if (headBytes < kFileHeaderBytes + 4) return QORNBMP_ERR_TRUNCATED;
    // bfSize (head + 2) is not read: writers fill it in many ways, and the
    // pixel data's own extent tells where the file must end.
    const std::uint32_t dataOffset = U32(head + 10);
    const unsigned char* info = head + kFileHeaderBytes;
    const std::uint32_t infoSize = U32(info);
    if (infoSize < kCoreHeader) return QORNBMP_ERR_HEADER;
    if (!KnownInfoHeader(infoSize)) return QORNBMP_ERR_UNSUPPORTED;
    if (headBytes < kFileHeaderBytes + infoSize) return QORNBMP_ERR_TRUNCATED;

    std::int64_t width, height;
    std::uint32_t planes, bitCount, compression = kRgb, imageBytes = 0, coloursUsed = 0;
    std::int32_t pelsX = 0, pelsY = 0;
    if (infoSize == kCoreHeader) {
        width = U16(info + 4);
        height = U16(info + 6);
        planes = U16(info + 8);
        bitCount = U16(info + 10);
    } else {
        width = S32(info + 4);
        height = S32(info + 8);
        planes = U16(info + 12);
        bitCount = U16(info + 14);
        compression = U32(info + 16);
        imageBytes = U32(info + 20);
        pelsX = S32(info + 24);
        pelsY = S32(info + 28);
        coloursUsed = U32(info + 32);
        // biClrImportant (info + 36) only advises a display; any value reads.
    }
    if (planes != 1) return QORNBMP_ERR_HEADER;
    if (bitCount == 0 && infoSize != kCoreHeader) return QORNBMP_ERR_UNSUPPORTED;  // JPEG or PNG inside
    const bool direct = bitCount == 16 || bitCount == 32;
    if (direct && infoSize == kCoreHeader) return QORNBMP_ERR_HEADER;
    if (qfmt::TypeOfBitCount(bitCount) == 0 && !direct) return QORNBMP_ERR_HEADER;
    if (compression > kBitFields) return KnownCompression(compression) ? QORNBMP_ERR_UNSUPPORTED : QORNBMP_ERR_HEADER;
    // Each compression holds pixels of one size only.
    if ((compression == kRle8 && bitCount != 8) || (compression == kRle4 && bitCount != 4) ||
        (compression == kBitFields && !direct))
        return QORNBMP_ERR_HEADER;
    // A negative height is a top-down file; INT32_MIN has no positive twin.
    if (width <= 0 || height == 0 || height == INT32_MIN) return QORNBMP_ERR_HEADER;
    layout.topDown = height < 0;
    if (height < 0) height = -height;
    const bool runLength = compression == kRle8 || compression == kRle4;
    if (runLength && layout.topDown) return QORNBMP_ERR_HEADER;  // run-length data runs bottom-up only
    layout.bitCount = static_cast<int>(bitCount);
    layout.coding = runLength ? Coding::kRunLength : direct ? Coding::kMasks : Coding::kRows;

    int maskBytes = 0;
    if (direct) {
        maskBytes = ReadMasks(info, infoSize, headBytes - kFileHeaderBytes, bitCount, compression, layout);
        if (maskBytes < 0) return -maskBytes;
    }

    // The image store's limits, checked here so that a file too large for an
    // image is told apart from exhausted memory.
    qfmt::Bands bands{};
    if (!qfmt::BandsOf(qfmt::RowBytes(ImageBitCount(layout), width), height, &bands)) return QORNBMP_ERR_TOO_LARGE;
    // A file row is at most 4/3 of the longest image row here, so no height
    // takes this past 2^47.
    const std::uint64_t stride =
        runLength ? 0 : static_cast<std::uint64_t>(qfmt::RowBytes(static_cast<int>(bitCount), width));
    const std::uint64_t rowBytes = stride * static_cast<std::uint64_t>(height);
    if (imageBytes != 0 && imageBytes < rowBytes) return QORNBMP_ERR_HEADER;

    const std::uint64_t maxEntries = bitCount > 8 ? 0 : std::uint64_t{1} << bitCount;
    if (bitCount <= 8 && coloursUsed > maxEntries) return QORNBMP_ERR_HEADER;
    // A file of more than 8 bits may carry a table of colours (biClrUsed
    // entries) that no pixel indexes; it is skipped, but it must still lie
    // before the rows.
    const std::uint64_t entries = coloursUsed != 0 ? coloursUsed : maxEntries;
    layout.paletteEntryBytes = infoSize == kCoreHeader ? 3 : 4;
    layout.paletteOffset = kFileHeaderBytes + infoSize + static_cast<std::uint64_t>(maskBytes);
    const std::uint64_t paletteEnd = layout.paletteOffset + entries * layout.paletteEntryBytes;
    if (dataOffset < paletteEnd) return QORNBMP_ERR_HEADER;
    if (dataOffset + rowBytes > fileSize) return QORNBMP_ERR_TRUNCATED;

    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    layout.paletteEntries = bitCount > 8 ? 0 : static_cast<int>(entries);
    layout.dataOffset = dataOffset;
    layout.stride = static_cast<std::uint32_t>(stride);
    layout.pelsPerMeterX = pelsX > 0 ? pelsX : 0;
    layout.pelsPerMeterY = pelsY > 0 ? pelsY : 0;
    return QORNBMP_OK;
}

ImageKind ChooseKind(const Layout& layout, const unsigned char* paletteBytes) {
    ImageKind kind{};
    for (int i = 0; i < layout.paletteEntries; ++i) {
        const unsigned char* bgr = paletteBytes + i * layout.paletteEntryBytes;
        kind.palette[i] = PALETTEENTRY{bgr[2], bgr[1], bgr[0], 0};
    }
    kind.type = qfmt::TypeOfBitCount(static_cast<std::uint32_t>(ImageBitCount(layout)));
    // Unlike a packed DIB, a file of any two colours is read: the bits are
    // inverted when its first colour is the lighter, so that black stays the
    // darker of the two.
    if (kind.type == WA_TYPE_1) kind.invertBits = qfmt::FirstIsLighter(kind.palette[0], kind.palette[1]);
    if (kind.type == WA_TYPE_8 && qfmt::IsGreyRamp(kind.palette, layout.paletteEntries)) kind.type = WA_TYPE_GRAY;
    return kind;
}

std::size_t BuildHeaders(const WA& image, unsigned char* head) {
    if (!qfmt::IsPixelType(image.GetType())) return 0;
    const int bitCount = qfmt::BitsPerPixel(image.GetType());
    const int entries = image.GetPaletteSize();
    PALETTEENTRY palette[256];
    image.GetPaletteEntries(0, static_cast<unsigned short>(entries), palette);

    const std::uint32_t dataOffset = static_cast<std::uint32_t>(kWriterHeadBytes + 4 * entries);
    // An image holds at most kMaxBands bands of at most kMaxRowBytes bytes, so
    // its rows and the whole file stay below 2^31 bytes.
    const std::uint32_t rowBytes =
        static_cast<std::uint32_t>(image.GetBPLine()) * static_cast<std::uint32_t>(image.GetH());
    // Pixels per metre from dots per inch, rounded: 300 dpi is 11811.
    const DWORD dpi = image.GetDPI();
    const std::uint32_t pelsX = ((dpi & 0xFFFF) * 10000 + 127) / 254;
    const std::uint32_t pelsY = ((dpi >> 16) * 10000 + 127) / 254;

    std::memset(head, 0, dataOffset);
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, dataOffset + rowBytes);
    Put32(head + 10, dataOffset);
    unsigned char* info = head + kFileHeaderBytes;
    Put32(info, kInfoHeader);
    Put32(info + 4, static_cast<std::uint32_t>(image.GetW()));
    Put32(info + 8, static_cast<std::uint32_t>(image.GetH()));
    Put16(info + 12, 1);
    Put16(info + 14, static_cast<std::uint32_t>(bitCount));
    Put32(info + 20, rowBytes);
    Put32(info + 24, pelsX);
    Put32(info + 28, pelsY);
    Put32(info + 32, static_cast<std::uint32_t>(entries));
    unsigned char* table = head + kWriterHeadBytes;
    for (int i = 0; i < entries; ++i) {
        table[4 * i] = palette[i].peBlue;
        table[4 * i + 1] = palette[i].peGreen;
        table[4 * i + 2] = palette[i].peRed;
    }
    return dataOffset;
}

void ClearRowTails(unsigned char* rows, int count, std::uint32_t stride, int width, int bitCount) {
    const std::uint64_t usedBits = static_cast<std::uint64_t>(width) * bitCount;
    const std::uint32_t fullBytes = static_cast<std::uint32_t>(usedBits / 8);
    const unsigned partBits = static_cast<unsigned>(usedBits % 8);
    for (int r = 0; r < count; ++r) {
        unsigned char* row = rows + static_cast<std::size_t>(r) * stride;
        std::uint32_t from = fullBytes;
        if (partBits) row[from++] &= static_cast<unsigned char>(0xFF00 >> partBits);
        std::memset(row + from, 0, stride - from);
    }
}

}  // namespace qbmp

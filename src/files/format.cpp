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
#include "files/rows.h"

#include <cstring>

namespace qbmp {
namespace {

/* The image store's limits (rows.h), checked here so that a file too large
 * for an image is told apart from exhausted memory. */
using qfiles::kMaxBands;
using qfiles::kMaxRowBytes;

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

/* Run-length, bit-field, JPEG, PNG, alpha bit-field and CMYK codes: real
 * BMP compressions that this reader does not read, as against values that
 * are no compression at all. */
bool KnownCompression(std::uint32_t code) { return (code >= 1 && code <= 6) || (code >= 11 && code <= 13); }

int Grey(const PALETTEENTRY& e) { return (e.peRed + e.peGreen + e.peBlue + 1) / 3; }

}  // namespace

int ParseHeaders(const unsigned char* head, std::size_t headBytes, std::uint64_t fileSize, Layout& layout) {
    if (headBytes < 2 || head[0] != 'B' || head[1] != 'M') return QORNBMP_ERR_NOT_BMP;
    if (headBytes < kFileHeaderBytes + 4) return QORNBMP_ERR_TRUNCATED;
    const std::uint32_t declaredSize = U32(head + 2);
    const std::uint32_t dataOffset = U32(head + 10);
    const unsigned char* info = head + kFileHeaderBytes;
    const std::uint32_t infoSize = U32(info);
    if (infoSize < kCoreHeader) return QORNBMP_ERR_HEADER;
    if (!KnownInfoHeader(infoSize)) return QORNBMP_ERR_UNSUPPORTED;
    if (headBytes < kFileHeaderBytes + infoSize) return QORNBMP_ERR_TRUNCATED;

    std::int64_t width, height;
    std::uint32_t planes, bitCount, compression = 0, imageBytes = 0, coloursUsed = 0;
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
    if (bitCount == 16 || bitCount == 32 || (bitCount == 0 && infoSize != kCoreHeader))
        return QORNBMP_ERR_UNSUPPORTED;  // formats outside the five image types
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return QORNBMP_ERR_HEADER;
    if (compression != 0) return KnownCompression(compression) ? QORNBMP_ERR_UNSUPPORTED : QORNBMP_ERR_HEADER;
    // A negative height is a top-down file; INT32_MIN has no positive twin.
    if (width <= 0 || height == 0 || height == INT32_MIN) return QORNBMP_ERR_HEADER;
    layout.topDown = height < 0;
    if (height < 0) height = -height;

    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    if (stride > kMaxRowBytes) return QORNBMP_ERR_TOO_LARGE;
    std::uint64_t bandRows = kMaxRowBytes / stride;
    if (bandRows > static_cast<std::uint64_t>(height)) bandRows = static_cast<std::uint64_t>(height);
    if ((static_cast<std::uint64_t>(height) + bandRows - 1) / bandRows > kMaxBands) return QORNBMP_ERR_TOO_LARGE;
    // The stride is at most 31688 here, so no height takes this past 2^46.
    const std::uint64_t rowBytes = stride * static_cast<std::uint64_t>(height);
    if (imageBytes != 0 && imageBytes < rowBytes) return QORNBMP_ERR_HEADER;

    const std::uint64_t maxEntries = bitCount == 24 ? 0 : std::uint64_t{1} << bitCount;
    if (bitCount != 24 && coloursUsed > maxEntries) return QORNBMP_ERR_HEADER;
    // A 24-bit file may carry a table of colours (biClrUsed entries) that no
    // pixel indexes; it is skipped, but it must still lie before the rows.
    const std::uint64_t entries = coloursUsed != 0 ? coloursUsed : maxEntries;
    layout.paletteEntryBytes = infoSize == kCoreHeader ? 3 : 4;
    layout.paletteOffset = kFileHeaderBytes + infoSize;
    const std::uint64_t paletteEnd = layout.paletteOffset + entries * layout.paletteEntryBytes;
    if (dataOffset < paletteEnd) return QORNBMP_ERR_HEADER;
    const std::uint64_t dataEnd = dataOffset + rowBytes;
    if (dataEnd > fileSize || declaredSize > fileSize) return QORNBMP_ERR_TRUNCATED;
    if (declaredSize != 0 && declaredSize < dataEnd) return QORNBMP_ERR_HEADER;

    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    layout.bitCount = static_cast<int>(bitCount);
    layout.paletteEntries = bitCount == 24 ? 0 : static_cast<int>(entries);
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
    switch (layout.bitCount) {
    case 1:
        kind.type = WA_TYPE_1;
        kind.invertBits = Grey(kind.palette[0]) > Grey(kind.palette[1]);
        break;
    case 4: kind.type = WA_TYPE_4; break;
    case 8: {
        bool ramp = layout.paletteEntries == 256;
        for (int i = 0; ramp && i < 256; ++i) {
            const PALETTEENTRY& e = kind.palette[i];
            ramp = e.peRed == i && e.peGreen == i && e.peBlue == i;
        }
        kind.type = ramp ? WA_TYPE_GRAY : WA_TYPE_8;
        break;
    }
    default: kind.type = WA_TYPE_RGB; break;
    }
    return kind;
}

std::size_t BuildHeaders(const WA& image, unsigned char* head) {
    int bitCount;
    switch (image.GetType()) {
    case WA_TYPE_1: bitCount = 1; break;
    case WA_TYPE_4: bitCount = 4; break;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: bitCount = 8; break;
    case WA_TYPE_RGB: bitCount = 24; break;
    default: return 0;
    }
    const int entries = image.GetPaletteSize();
    PALETTEENTRY palette[256];
    image.GetPaletteEntries(0, static_cast<unsigned short>(entries), palette);

    const std::uint32_t dataOffset = static_cast<std::uint32_t>(kWriterHeadBytes + 4 * entries);
    // An image holds at most 65536 bands of at most 31688 bytes, so its rows
    // and the whole file stay below 2^31 bytes.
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

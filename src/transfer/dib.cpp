/*
 * dib.cpp - packed DIBs in and out of an image: WA::FromDIB, WA::GetDIBSize
 * and WA::GetDIB, over the row transfer (rows_io.cpp).
 *
 * Invariants:
 * - a DIB is checked whole before anything is made: every offset and size is
 *   worked out in 64 bits and tested against the bytes given, so no field
 *   can wrap, and a refused DIB changes nothing;
 * - FromDIB reads the DIB's rows in place, as a caller's rows, and GetDIB
 *   writes only the GetDIBSize() bytes of the DIB;
 * - which palettes make a grey image and which bilevel pairs are held are
 *   the format record's (qfmt::IsGreyRamp, qfmt::BilevelPairOf); the policy
 *   here is the strict one: a bilevel pair other than black and white either
 *   way round is refused.
 */
#include "Qorn.h"
#include "format/pixel_format.h"
#include "store/geometry_p.h"
#include "transfer/rows_io.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr DWORD kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);

/* The colours of a DIB of the type: 2, 16, 256, or none. */
DWORD DibColours(int type) { return static_cast<DWORD>(qfmt::PaletteSize(type)); }

/* What a packed DIB makes: the image's type and size, its rows in the DIB,
 * its palette and the raster operation that brings the bits in. */
struct DIBImage {
    int type, width, height;
    WAROWS rows;
    PALETTEENTRY palette[256];
    int rop;
};

/* The image that FromDIB makes of the DIB; false when it refuses the DIB. */
bool ReadDIB(const BITMAPINFOHEADER* dib, std::size_t bytes, DIBImage* image) {
    if (!dib || bytes < kInfoHeaderBytes) return false;
    const BITMAPINFOHEADER h = *dib;
    // The later header versions only add fields after these; with BI_RGB
    // none of them changes how the rows are read.
    if (h.biSize != kInfoHeaderBytes && h.biSize != 108 && h.biSize != 124) return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return false;
    if (h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
    int type = qfmt::TypeOfBitCount(h.biBitCount);
    if (type == 0) return false;
    const DWORD most = DibColours(type);
    DWORD colours = h.biClrUsed;
    if (type != WA_TYPE_RGB) {
        if (colours > most || (type == WA_TYPE_1 && colours == 1)) return false;
        if (colours == 0) colours = most;
    }
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
    const std::int64_t stride = qfmt::RowBytes(h.biBitCount, h.biWidth);
    const std::uint64_t rowsAt = std::uint64_t{h.biSize} + std::uint64_t{colours} * sizeof(RGBQUAD);
    if (rowsAt > bytes) return false;
    // Tested by division, so that no product of the header's fields can wrap.
    const std::uint64_t room = bytes - rowsAt, rowStride = static_cast<std::uint64_t>(stride);
    if (rowStride > room || static_cast<std::uint64_t>(height) > room / rowStride) return false;
    const std::uint64_t rowBytes = rowStride * static_cast<std::uint64_t>(height);
    if (h.biSizeImage != 0 && (h.biSizeImage < rowBytes || h.biSizeImage > room)) return false;

    const auto* base = reinterpret_cast<const unsigned char*>(dib);
    PALETTEENTRY* palette = image->palette;
    std::memset(palette, 0, sizeof image->palette);
    if (type != WA_TYPE_RGB) {
        RGBQUAD table[256];
        std::memcpy(table, base + h.biSize, colours * sizeof(RGBQUAD));
        for (DWORD i = 0; i < colours; ++i)
            palette[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    }
    int rop = WA_ROP_SRC;
    if (type == WA_TYPE_1) {
        switch (qfmt::BilevelPairOf(palette[0], palette[1])) {
        case qfmt::BilevelPair::kBlackWhite: break;
        case qfmt::BilevelPair::kWhiteBlack: rop = WA_ROP_NOTSRC; break;
        case qfmt::BilevelPair::kOther: return false;
        }
    } else if (type == WA_TYPE_8 && qfmt::IsGreyRamp(palette, static_cast<int>(colours))) {
        type = WA_TYPE_GRAY;
    }
    // The rows are read, never written: WAROWS serves both directions.
    image->rows =
        WAROWS{const_cast<unsigned char*>(base + rowsAt), static_cast<std::ptrdiff_t>(stride), h.biHeight > 0};
    image->type = type;
    image->width = h.biWidth;
    image->height = static_cast<int>(height);
    image->rop = rop;
    return true;
}

}  // namespace

bool qxfer::DIBFits(const BITMAPINFOHEADER* dib, std::size_t bytes) {
    DIBImage image;
    qstore::Geometry geometry;
    return ReadDIB(dib, bytes, &image) && qstore::GeometryOf(image.type, image.width, image.height, &geometry);
}

WA* WA::FromDIB(const BITMAPINFOHEADER* dib, std::size_t bytes) {
    DIBImage image;
    if (!ReadDIB(dib, bytes, &image)) throw wabadparams();
    return qxfer::FromRowsThrough(image.type, image.width, image.height, image.rows, image.palette, image.rop);
}

std::size_t WA::GetDIBSize() const {
    if (!qfmt::IsPixelType(type)) return 0;
    // height x bytesPerLine stays below 2^31 (at most qfmt::kMaxBands pages of
    // at most qfmt::kMaxRowBytes pixel bytes), so the size fits a 32-bit size_t.
    static_assert(std::uint64_t{qfmt::kMaxBands} * qfmt::kMaxRowBytes < std::uint64_t{1} << 31);
    return kInfoHeaderBytes + DibColours(type) * sizeof(RGBQUAD) +
           static_cast<std::size_t>(height) * static_cast<std::size_t>(bytesPerLine);
}

void WA::GetDIB(BITMAPINFOHEADER* dib, std::size_t bytes) {
    const std::size_t size = GetDIBSize();
    if (!dib || size == 0 || bytes < size) throw wabadparams();
    const DWORD colours = DibColours(type);
    const auto rowBytes = static_cast<DWORD>(height) * static_cast<DWORD>(bytesPerLine);
    *dib = BITMAPINFOHEADER{kInfoHeaderBytes, width, height, 1, static_cast<WORD>(bpp), BI_RGB, rowBytes, 0, 0,
                            colours,          0};
    auto* table = reinterpret_cast<RGBQUAD*>(dib + 1);
    PALETTEENTRY entries[256];
    GetPaletteEntries(0, static_cast<unsigned short>(colours), entries);
    for (DWORD i = 0; i < colours; ++i) table[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    unsigned char* bits = reinterpret_cast<unsigned char*>(table + colours);
    // The rows carry only pixel bits: the padding after them reads 0. The
    // last 4 bytes of a row hold all of its padding and its last pixel byte.
    for (int r = 0; r < height; ++r)
        std::memset(bits + static_cast<std::size_t>(r) * bytesPerLine + bytesPerLine - 4, 0, 4);
    GetRows(0, 0, width, height, WAROWS{bits, bytesPerLine, 1});
}

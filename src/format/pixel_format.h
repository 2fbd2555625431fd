/*
 * pixel_format.h - the one record of the pixel formats: for each type code its
 * bits per pixel, the bytes of its rows, its palette and who gives it; the
 * longest row an image holds and the most bands; how the store cuts rows
 * into bands. Header-only and constexpr, over the type codes of Qorn.h alone,
 * so that the store, the views, the transfer, the packed-DIB code and the
 * file companion (a library of its own over Qorn's public calls, which links
 * nothing else of Qorn) all read the same rules.
 */
#ifndef QORN_FORMAT_PIXEL_FORMAT_H
#define QORN_FORMAT_PIXEL_FORMAT_H

#include <cstdint>

#include "Qorn.h"

namespace qfmt {

/* The longest row an image holds, in bytes: a page block of one such row and
 * its head stays within 31744 bytes, and a band holds as many rows as fit. */
constexpr int kMaxRowBytes = 31688;
/* The most bands of an image: a 16-bit page number reaches each one. */
constexpr std::uint32_t kMaxBands = 65536;

struct PixelFormat {
    bool hasLayout;     /* one of the five codes with a pixel layout of its own */
    int bitsPerPixel;   /* 1, 4, 8 or 24 */
    int pixelBytes;     /* bytes a pixel for the byte formats, 0 for the bit formats */
    int paletteSize;    /* 2, 16, 256, or 0 for 24-bit colour */
    bool callerPalette; /* the caller gives the palette and only it changes */
};

/* Every code outside the five makes a 24-bit image that only row addresses
 * serve. */
constexpr PixelFormat FormatOf(int type) {
    switch (type) {
    case WA_TYPE_1: return {true, 1, 0, 2, false};
    case WA_TYPE_4: return {true, 4, 0, 16, true};
    case WA_TYPE_8: return {true, 8, 1, 256, true};
    case WA_TYPE_GRAY: return {true, 8, 1, 256, false};
    case WA_TYPE_RGB: return {true, 24, 3, 0, false};
    default: return {false, 24, 3, 0, false};
    }
}

constexpr bool IsPixelType(int type) { return FormatOf(type).hasLayout; }
constexpr int BitsPerPixel(int type) { return FormatOf(type).bitsPerPixel; }
constexpr int PaletteSize(int type) { return FormatOf(type).paletteSize; }
constexpr bool TakesCallerPalette(int type) { return FormatOf(type).callerPalette; }

/* The type code that holds the pixels of a DIB or BMP file's bit count (8
 * bits: the palette decides between WA_TYPE_8 and WA_TYPE_GRAY); 0 for a bit
 * count that no type holds. */
constexpr int TypeOfBitCount(std::uint32_t bitCount) {
    switch (bitCount) {
    case 1: return WA_TYPE_1;
    case 4: return WA_TYPE_4;
    case 8: return WA_TYPE_8;
    case 24: return WA_TYPE_RGB;
    default: return 0;
    }
}

/* The bytes that hold `pixels` pixels packed, the last one perhaps in part. */
constexpr std::int64_t PackedBytes(int bitsPerPixel, std::int64_t pixels) { return (pixels * bitsPerPixel + 7) / 8; }

/* The bytes of a row of `width` pixels as an image, a DIB and a BMP file
 * store it: packed and padded to a multiple of 4. 64-bit, so that no width
 * wraps into a short row. */
constexpr std::int64_t RowBytes(int bitsPerPixel, std::int64_t width) { return (width * bitsPerPixel + 31) / 32 * 4; }

/* How the store cuts `height` rows of `rowBytes` bytes into bands: as many
 * rows a band as fit in kMaxRowBytes, at most the height. */
struct Bands {
    std::uint32_t bandRows;
    std::uint32_t count;
};

/* The bands of an image of that row length and height; false when the store
 * cannot hold it (a row of 0 or more than kMaxRowBytes bytes, a height below
 * 1, more than kMaxBands bands). */
constexpr bool BandsOf(std::int64_t rowBytes, std::int64_t height, Bands* bands) {
    if (rowBytes <= 0 || rowBytes > kMaxRowBytes || height <= 0) return false;
    std::int64_t bandRows = kMaxRowBytes / rowBytes;
    if (bandRows > height) bandRows = height;
    const std::int64_t count = (height + bandRows - 1) / bandRows;
    if (count > static_cast<std::int64_t>(kMaxBands)) return false;
    *bands = Bands{static_cast<std::uint32_t>(bandRows), static_cast<std::uint32_t>(count)};
    return true;
}

}  // namespace qfmt

#endif

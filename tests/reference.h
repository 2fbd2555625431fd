/*
 * reference.h - the plain per-pixel definitions the tests hold the library
 * to: the row layout of each type code, a pixel of a row read and written, the
 * pixel accessor's table, the raster-operation truth table, the row copy pixel
 * by pixel, the grey formula, the ten row converters pixel by pixel and the
 * palettes images start with.
 *
 * Everything here is written from the interface's tables, one pixel at a time,
 * and calls nothing of the library, so that a fault of the library cannot
 * hide in its own reference.
 */
#ifndef QORN_TESTS_REFERENCE_H
#define QORN_TESTS_REFERENCE_H

#include <cstddef>
#include <vector>

#include "Qorn.h"

namespace ref {

/* ---- rows ------------------------------------------------------------ */

/* The type codes the pixel operations know. */
inline bool Known(int type) {
    return type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY || type == WA_TYPE_RGB;
}

/* Bits a pixel takes; any other code is laid out as 24-bit rows. */
inline int PixelBits(int type) {
    switch (type) {
    case WA_TYPE_1: return 1;
    case WA_TYPE_4: return 4;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: return 8;
    default: return 24;
    }
}

/* Bytes that hold pixels 0 .. end - 1 of `bits` bits each. */
inline std::size_t RunBytes(int bits, int end) { return (static_cast<std::size_t>(end) * bits + 7) / 8; }

/* Bytes per line: the row's bits rounded up to whole 4-byte words. */
inline int LineBytes(int type, int width) { return (width * PixelBits(type) + 31) / 32 * 4; }

/* Pixel x of a row of a known type; 24-bit pixels as b | g << 8 | r << 16. */
inline unsigned GetPixel(const unsigned char* row, int x, int type) {
    switch (type) {
    case WA_TYPE_1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case WA_TYPE_4: return x % 2 ? row[x / 2] & 0x0Fu : row[x / 2] >> 4;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: return row[x];
    default: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    }
}

/* Stores pixel x: a bilevel pixel is set by any nonzero value, a 4-bit pixel
 * takes the value's low nibble, the others its low 8 or 24 bits. */
inline void SetPixel(unsigned char* row, int x, int type, unsigned value) {
    switch (type) {
    case WA_TYPE_1: {
        const unsigned mask = 1u << (7 - x % 8);
        row[x / 8] = static_cast<unsigned char>(value ? row[x / 8] | mask : row[x / 8] & ~mask);
        break;
    }
    case WA_TYPE_4:
        value &= 0x0Fu;
        row[x / 2] = static_cast<unsigned char>(x % 2 ? (row[x / 2] & 0xF0) | value : (row[x / 2] & 0x0F) | value << 4);
        break;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: row[x] = static_cast<unsigned char>(value); break;
    default:
        row[3 * x] = static_cast<unsigned char>(value);
        row[3 * x + 1] = static_cast<unsigned char>(value >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(value >> 16);
        break;
    }
}

/* ---- the pixel accessor's table -------------------------------------- */

/* What WAPIX::GetPixel writes for pixel x of the row: red, green, blue into
 * out[0..2] for a 24-bit pixel, else the pixel into out[0] alone. False for a
 * type code the accessor does not know (nothing written). */
inline bool ReadPixel(const unsigned char* row, int x, int type, unsigned char out[3]) {
    if (!Known(type)) return false;
    const unsigned v = GetPixel(row, x, type);
    if (type == WA_TYPE_RGB) {
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
    } else {
        out[0] = static_cast<unsigned char>(v);
    }
    return true;
}

/* What WAPIX::SetPixel(x, y, a, b, c) leaves: a 24-bit pixel takes red a,
 * green b and blue c, the others a alone. False for an unknown type code. */
inline bool WritePixel(unsigned char* row, int x, int type, unsigned char a, unsigned char b, unsigned char c) {
    if (!Known(type)) return false;
    SetPixel(row, x, type, type == WA_TYPE_RGB ? unsigned{c} | unsigned{b} << 8 | unsigned{a} << 16 : a);
    return true;
}

/* ---- the row copy ------------------------------------------------------ */

/* The pixel a bilevel copy leaves: bit 2s + d of the raster operation (bits
 * above bit 3 never count). */
inline unsigned Combine(unsigned s, unsigned d, int rop) { return (static_cast<unsigned>(rop) >> (2 * s + d)) & 1u; }

/* One pixel at a time, left to right (so overlapping spans of one row repeat
 * pixels); only bilevel copies combine; other type codes copy nothing. */
inline void RowCopy(unsigned char* dst, int dstX, const unsigned char* src, int srcX, int count, int type, int rop) {
    if (!Known(type)) return;
    for (int k = 0; k < count; ++k) {
        unsigned value = GetPixel(src, srcX + k, type);
        if (type == WA_TYPE_1) value = Combine(value, GetPixel(dst, dstX + k, type), rop);
        SetPixel(dst, dstX + k, type, value);
    }
}

/* ---- colours ------------------------------------------------------------ */

/* The grey of a colour: the mean of its three parts, rounded. */
inline unsigned char Grey(unsigned r, unsigned g, unsigned b) {
    return static_cast<unsigned char>((r + g + b + 1) / 3);
}

/* Entries of the palette of a type code. */
inline int PaletteSize(int type) {
    switch (type) {
    case WA_TYPE_1: return 2;
    case WA_TYPE_4: return 16;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: return 256;
    default: return 0;
    }
}

/* The palette a new image starts with, flags 0: black and white, the grey
 * ramp, or for 4- and 8-bit images the colours of `given`. */
inline std::vector<PALETTEENTRY> StartPalette(int type, const PALETTEENTRY* given) {
    std::vector<PALETTEENTRY> p(static_cast<std::size_t>(PaletteSize(type)));
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (type == WA_TYPE_1) {
            const BYTE v = i ? 255 : 0;
            p[i] = PALETTEENTRY{v, v, v, 0};
        } else if (type == WA_TYPE_GRAY) {
            p[i] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
        } else {
            p[i] = PALETTEENTRY{given[i].peRed, given[i].peGreen, given[i].peBlue, 0};
        }
    }
    return p;
}

/* ---- the row converters ------------------------------------------------ */

/* One of the ten WA_Conv_* functions, in the order the interface declares
 * them. Sources of 1 or 4 bits are addressed from the row at pixel `start`;
 * byte sources from their first pixel, with start not read. */
struct Converter {
    const char* name;
    int srcBits;      // 1, 4, 8 or 24
    int outBytes;     // per pixel: 1 or 3
    int paletteSize;  // entries the caller passes; 0 for none
    enum Output { Index, Grey, Colour } output;
};

constexpr int kConverterCount = 10;
constexpr Converter kConverters[kConverterCount] = {
    {"WA_Conv_1_To_8", 1, 1, 0, Converter::Index},      {"WA_Conv_4_To_8", 4, 1, 0, Converter::Index},
    {"WA_Conv_1_To_Gray", 1, 1, 0, Converter::Grey},    {"WA_Conv_4_To_Gray", 4, 1, 16, Converter::Grey},
    {"WA_Conv_8_To_Gray", 8, 1, 256, Converter::Grey},  {"WA_Conv_RGB_To_Gray", 24, 1, 0, Converter::Grey},
    {"WA_Conv_1_To_RGB", 1, 3, 0, Converter::Colour},   {"WA_Conv_4_To_RGB", 4, 3, 16, Converter::Colour},
    {"WA_Conv_8_To_RGB", 8, 3, 256, Converter::Colour}, {"WA_Conv_Gray_To_RGB", 8, 3, 0, Converter::Colour},
};

/* Converter `which` pixel by pixel: a source pixel is a colour through the
 * palette, or without one bilevel black and white, a grey, or a 24-bit pixel;
 * the output is its index, its grey, or its blue, green and red. Writes
 * count x outBytes bytes; nothing for a count of 0 or less. */
inline void Convert(int which, const unsigned char* src, int start, int count, unsigned char* dst,
                    const PALETTEENTRY* palette) {
    const Converter& c = kConverters[which];
    for (int k = 0; k < count; ++k) {
        unsigned b, g, r, index = 0;
        if (c.srcBits == 24) {
            b = src[3 * k], g = src[3 * k + 1], r = src[3 * k + 2];
        } else {
            index = c.srcBits == 8 ? src[k] : GetPixel(src, start + k, c.srcBits == 1 ? WA_TYPE_1 : WA_TYPE_4);
            if (c.paletteSize)
                b = palette[index].peBlue, g = palette[index].peGreen, r = palette[index].peRed;
            else
                b = g = r = c.srcBits == 1 ? 255 * index : index;
        }
        unsigned char* out = dst + static_cast<std::size_t>(k) * c.outBytes;
        switch (c.output) {
        case Converter::Index: out[0] = static_cast<unsigned char>(index); break;
        case Converter::Grey: out[0] = Grey(r, g, b); break;
        case Converter::Colour:
            out[0] = static_cast<unsigned char>(b), out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(r);
            break;
        }
    }
}

}  // namespace ref

#endif

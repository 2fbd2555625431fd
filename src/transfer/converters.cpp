/*
 * converters.cpp - the ten exported row converters WA_Conv_*, from bilevel,
 * 4-bit, 8-bit, grey and 24-bit pixels to 8-bit indexes, grey or 24-bit colour.
 *
 * Invariants: a count of 0 or less reads and writes nothing; otherwise exactly
 * count (1-byte targets) or 3 x count (24-bit targets) bytes are written, in
 * increasing order, and only the source bytes that hold the requested pixels
 * and the palette entries they select are read. No state, no lock, no
 * allocation.
 */
#include "Qorn.h"

#include <cstddef>

namespace {

std::size_t Count(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

unsigned char GreyOf(unsigned r, unsigned g, unsigned b) { return static_cast<unsigned char>((r + g + b + 1) / 3); }

unsigned char GreyOf(const PALETTEENTRY& entry) { return GreyOf(entry.peRed, entry.peGreen, entry.peBlue); }

void PutRGB(unsigned char* out, const PALETTEENTRY& entry) {
    out[0] = entry.peBlue;
    out[1] = entry.peGreen;
    out[2] = entry.peRed;
}

void PutGrey3(unsigned char* out, unsigned char grey) { out[0] = out[1] = out[2] = grey; }

/* Calls emit(k, bit) for the count bits from pixel start on; each source byte
 * is read once, the next only when the next pixel lies in it. */
template <class Emit>
void ForEachBit(const unsigned char* src, int start, int count, Emit emit) {
    if (count <= 0) return;
    const unsigned char* byte = src + start / 8;
    int shift = 7 - start % 8;
    unsigned value = *byte;
    for (std::size_t k = 0, n = static_cast<std::size_t>(count);;) {
        emit(k, (value >> shift) & 1u);
        if (++k == n) return;
        if (--shift < 0) {
            value = *++byte;
            shift = 7;
        }
    }
}

/* Calls emit(k, nibble) for the count 4-bit pixels from pixel start on. */
template <class Emit>
void ForEachNibble(const unsigned char* src, int start, int count, Emit emit) {
    if (count <= 0) return;
    const unsigned char* byte = src + start / 2;
    bool low = start % 2 != 0;
    for (std::size_t k = 0, n = static_cast<std::size_t>(count); k < n; ++k) {
        emit(k, low ? *byte & 0x0Fu : static_cast<unsigned>(*byte) >> 4);
        if (low) ++byte;
        low = !low;
    }
}

}  // namespace

extern "C" {

void WA_Conv_1_To_8(const unsigned char* src, int start, int count, unsigned char* dst) {
    ForEachBit(src, start, count, [dst](std::size_t k, unsigned bit) { dst[k] = static_cast<unsigned char>(bit); });
}

void WA_Conv_4_To_8(const unsigned char* src, int start, int count, unsigned char* dst) {
    ForEachNibble(src, start, count,
                  [dst](std::size_t k, unsigned nibble) { dst[k] = static_cast<unsigned char>(nibble); });
}

void WA_Conv_1_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst) {
    ForEachBit(src, start, count, [dst](std::size_t k, unsigned bit) { dst[k] = bit ? 255 : 0; });
}

void WA_Conv_4_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst,
                       const PALETTEENTRY* palette) {
    ForEachNibble(src, start, count,
                  [dst, palette](std::size_t k, unsigned nibble) { dst[k] = GreyOf(palette[nibble]); });
}

void WA_Conv_8_To_Gray(const unsigned char* src, int, int count, unsigned char* dst, const PALETTEENTRY* palette) {
    for (std::size_t k = 0; k < Count(count); ++k) dst[k] = GreyOf(palette[src[k]]);
}

void WA_Conv_RGB_To_Gray(const unsigned char* src, int, int count, unsigned char* dst) {
    for (std::size_t k = 0; k < Count(count); ++k, src += 3) dst[k] = GreyOf(src[0], src[1], src[2]);
}

void WA_Conv_1_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst) {
    ForEachBit(src, start, count, [dst](std::size_t k, unsigned bit) { PutGrey3(dst + 3 * k, bit ? 255 : 0); });
}

void WA_Conv_4_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst, const PALETTEENTRY* palette) {
    ForEachNibble(src, start, count,
                  [dst, palette](std::size_t k, unsigned nibble) { PutRGB(dst + 3 * k, palette[nibble]); });
}

void WA_Conv_8_To_RGB(const unsigned char* src, int, int count, unsigned char* dst, const PALETTEENTRY* palette) {
    for (std::size_t k = 0; k < Count(count); ++k) PutRGB(dst + 3 * k, palette[src[k]]);
}

void WA_Conv_Gray_To_RGB(const unsigned char* src, int, int count, unsigned char* dst) {
    for (std::size_t k = 0; k < Count(count); ++k) PutGrey3(dst + 3 * k, src[k]);
}

}  // extern "C"

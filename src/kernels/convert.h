/*
 * convert.h - the bodies of the row converters, per kernel level:
 * their types, the bodies of each level, and the pixel helpers that the
 * portable bodies and the exported converters share.
 *
 * A body converts pixels 0 .. n - 1 of a run whose first pixel begins a
 * source byte (the head of a bit or nibble run is left to the caller) and
 * returns how many it did, a multiple of its group; the caller finishes the
 * rest with the portable body and then pixel by pixel. A body reads only the
 * source bytes of the pixels it converts, writes exactly their output bytes,
 * and allocates nothing.
 */
#ifndef QORN_KERNELS_CONVERT_H
#define QORN_KERNELS_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Qorn.h"
#include "format/pixel_format.h"

namespace qkern {

using Size = std::size_t;
using Byte = unsigned char;

/* The entries of a 4-bit palette that a run's pixels have selected so far,
 * copied in as pixels first select them, so that no other entry is read and
 * each source byte is read once: where bit i of `loaded` is set, bgr[i] is
 * the colour of palette entry i as b | g << 8 | r << 16, planes[0][i],
 * planes[1][i] and planes[2][i] its blue, green and red, and grey[i] its
 * grey. The other entries are zero and no pixel selects them. */
struct NibblePalette {
    explicit NibblePalette(const PALETTEENTRY* palette) : palette(palette) {}
    alignas(32) std::uint32_t bgr[16] = {};
    alignas(16) Byte grey[16] = {};
    alignas(16) Byte planes[3][16] = {};
    const PALETTEENTRY* palette;
    unsigned loaded = 0;
};

/* Bilevel: one bit to one byte (0/one), or to three bytes 0/255. */
using BitsBody = Size (*)(const Byte* src, Size n, Byte* dst, Byte one);
using BitsRgbBody = Size (*)(const Byte* src, Size n, Byte* dst);
/* 4-bit: to the index, or through the run's table of selected entries, which
 * the body fills as its pixels select them. */
using NibblesBody = Size (*)(const Byte* src, Size n, Byte* dst);
using NibblesPaletteBody = Size (*)(const Byte* src, Size n, Byte* dst, NibblePalette& table);
/* Byte pixels: through the palette itself (only the entries selected are read). */
using PaletteBody = Size (*)(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
/* 24-bit to grey, grey to 24-bit. */
using PlainBody = Size (*)(const Byte* src, Size n, Byte* dst);

Size BitsToBytesPortable(const Byte* src, Size n, Byte* dst, Byte one);
Size BitsToRgbPortable(const Byte* src, Size n, Byte* dst);
Size NibblesToBytesPortable(const Byte* src, Size n, Byte* dst);
Size NibblesToGreyPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table);
Size NibblesToRgbPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table);
Size PaletteToGreyPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size PaletteToRgbPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size RgbToGreyPortable(const Byte* src, Size n, Byte* dst);
Size GreyToRgbPortable(const Byte* src, Size n, Byte* dst);

#if defined(__i386__) || defined(__x86_64__)
Size BitsToBytesSse2(const Byte* src, Size n, Byte* dst, Byte one);
Size BitsToRgbSse2(const Byte* src, Size n, Byte* dst);
Size NibblesToBytesSse2(const Byte* src, Size n, Byte* dst);
Size PaletteToGreySse2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size RgbToGreySse2(const Byte* src, Size n, Byte* dst);
Size GreyToRgbSse2(const Byte* src, Size n, Byte* dst);

Size BitsToBytesAvx2(const Byte* src, Size n, Byte* dst, Byte one);
Size BitsToRgbAvx2(const Byte* src, Size n, Byte* dst);
Size NibblesToBytesAvx2(const Byte* src, Size n, Byte* dst);
Size NibblesToGreyAvx2(const Byte* src, Size n, Byte* dst, NibblePalette& table);
Size NibblesToRgbAvx2(const Byte* src, Size n, Byte* dst, NibblePalette& table);
Size PaletteToGreyAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size PaletteToRgbAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size RgbToGreyAvx2(const Byte* src, Size n, Byte* dst);
Size GreyToRgbAvx2(const Byte* src, Size n, Byte* dst);
#endif

// Internal linkage, so that no copy built for a SIMD file serves the others.
// A palette entry is read only through these, field by field: its flags byte
// is never read.
namespace {

/* The grey of a colour, qfmt::GreyOf's (r + g + b + 1) / 3, as a multiply and
 * a shift, exact while the dividend is below 2048 (it reaches 766): a 32-bit
 * processor needs no widening multiply. */
constexpr Byte GreyOf(unsigned r, unsigned g, unsigned b) { return static_cast<Byte>((r + g + b + 1) * 683 >> 11); }
static_assert(
    [] {
        for (unsigned sum = 0; sum <= 3 * 255; ++sum) {
            const unsigned r = sum < 255 ? sum : 255, g = sum - r < 255 ? sum - r : 255, b = sum - r - g;
            const PALETTEENTRY entry{static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b), 0};
            if (GreyOf(r, g, b) != qfmt::GreyOf(entry)) return false;
        }
        return true;
    }(),
    "the multiply and shift give the format record's grey");
inline Byte GreyOf(const PALETTEENTRY& e) { return GreyOf(e.peRed, e.peGreen, e.peBlue); }
inline unsigned BgrOf(const PALETTEENTRY& e) {
    return e.peBlue | e.peGreen << 8 | static_cast<unsigned>(e.peRed) << 16;
}

/* Bit v for each of the two 4-bit values of byte b. */
inline unsigned NibbleBits(Byte b) { return 1u << (b >> 4) | 1u << (b & 15); }

/* Copies into the table the entries of `wanted` (a mask of values) that it
 * does not hold yet. */
inline void Select(NibblePalette& table, unsigned wanted) {
    for (unsigned missing = wanted & ~table.loaded; missing; missing &= missing - 1) {
        const int i = __builtin_ctz(missing);
        const PALETTEENTRY& e = table.palette[i];
        table.bgr[i] = BgrOf(e);
        table.grey[i] = GreyOf(e);
        table.planes[0][i] = e.peBlue;
        table.planes[1][i] = e.peGreen;
        table.planes[2][i] = e.peRed;
    }
    table.loaded |= wanted;
}
inline void PutBgr(Byte* out, unsigned bgr) {
    out[0] = static_cast<Byte>(bgr);
    out[1] = static_cast<Byte>(bgr >> 8);
    out[2] = static_cast<Byte>(bgr >> 16);
}

/* Four pixels b | g << 8 | r << 16 as their 12 bytes: in three 32-bit
 * stores where the byte order allows (32-bit words suit both targets). */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline void Put4Bgr(Byte* out, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // Three stores of their own: a copy of the three words through the stack
    // would be reloaded as wider words, which waits for the stores.
    const std::uint32_t first = a | b << 24, second = b >> 8 | c << 16, third = c >> 16 | d << 8;
    std::memcpy(out, &first, 4);
    std::memcpy(out + 4, &second, 4);
    std::memcpy(out + 8, &third, 4);
}
#else
inline void Put4Bgr(Byte* out, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    PutBgr(out, a), PutBgr(out + 3, b), PutBgr(out + 6, c), PutBgr(out + 9, d);
}
#endif

}  // namespace
}  // namespace qkern

#endif

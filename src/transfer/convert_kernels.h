/*
 * convert_kernels.h - the bodies of the row converters, per kernel level:
 * their types, the bodies of each level, and the pixel helpers that the
 * portable bodies and the exported converters share.
 *
 * A body converts pixels 0 .. n - 1 of a run whose first pixel begins a
 * source byte (the head of a bit or nibble run is left to the caller) and
 * returns how many it did, a multiple of its block; the caller finishes the
 * rest with the portable body and then pixel by pixel. A body reads only the
 * source bytes of the pixels it converts, writes exactly their output bytes,
 * and allocates nothing.
 */
#ifndef QORN_TRANSFER_CONVERT_KERNELS_H
#define QORN_TRANSFER_CONVERT_KERNELS_H

#include <cstddef>

#include "Qorn.h"

namespace qconv {

using Size = std::size_t;
using Byte = unsigned char;

/* Bilevel: one bit to one byte (0/one), or to three bytes 0/255. */
using BitsBody = Size (*)(const Byte* src, Size n, Byte* dst, Byte one);
using BitsRgbBody = Size (*)(const Byte* src, Size n, Byte* dst);
/* 4-bit: to the index, through a 16-entry table of greys (grey[16]), or
 * through a 16-entry palette, which the body may read all of. */
using NibblesBody = Size (*)(const Byte* src, Size n, Byte* dst);
using NibblesGreyBody = Size (*)(const Byte* src, Size n, Byte* dst, const Byte* grey);
using NibblesRgbBody = Size (*)(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
/* Byte pixels: through the palette itself (only the entries selected are read). */
using PaletteBody = Size (*)(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
/* 24-bit to grey, grey to 24-bit. */
using PlainBody = Size (*)(const Byte* src, Size n, Byte* dst);

Size BitsToBytesPortable(const Byte* src, Size n, Byte* dst, Byte one);
Size BitsToRgbPortable(const Byte* src, Size n, Byte* dst);
Size NibblesToBytesPortable(const Byte* src, Size n, Byte* dst);
Size NibblesToGreyPortable(const Byte* src, Size n, Byte* dst, const Byte* grey);
Size NibblesToRgbPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size PaletteToGreyPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size PaletteToRgbPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size RgbToGreyPortable(const Byte* src, Size n, Byte* dst);
Size GreyToRgbPortable(const Byte* src, Size n, Byte* dst);

#if defined(__i386__) || defined(__x86_64__)
Size BitsToBytesSse2(const Byte* src, Size n, Byte* dst, Byte one);
Size BitsToRgbSse2(const Byte* src, Size n, Byte* dst);
Size NibblesToBytesSse2(const Byte* src, Size n, Byte* dst);

Size BitsToBytesAvx2(const Byte* src, Size n, Byte* dst, Byte one);
Size BitsToRgbAvx2(const Byte* src, Size n, Byte* dst);
Size NibblesToGreyAvx2(const Byte* src, Size n, Byte* dst, const Byte* grey);
Size NibblesToRgbAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size PaletteToGreyAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size PaletteToRgbAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size RgbToGreyAvx2(const Byte* src, Size n, Byte* dst);
Size GreyToRgbAvx2(const Byte* src, Size n, Byte* dst);
#endif

// Internal linkage, so that no copy built for a SIMD file serves the others.
namespace {

inline Byte GreyOf(unsigned r, unsigned g, unsigned b) { return static_cast<Byte>((r + g + b + 1) / 3); }
inline Byte GreyOf(const PALETTEENTRY& e) { return GreyOf(e.peRed, e.peGreen, e.peBlue); }
inline unsigned BgrOf(const PALETTEENTRY& e) {
    return e.peBlue | e.peGreen << 8 | static_cast<unsigned>(e.peRed) << 16;
}
inline void PutBgr(Byte* out, unsigned bgr) {
    out[0] = static_cast<Byte>(bgr);
    out[1] = static_cast<Byte>(bgr >> 8);
    out[2] = static_cast<Byte>(bgr >> 16);
}

}  // namespace
}  // namespace qconv

#endif

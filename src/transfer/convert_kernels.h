/*
 * convert_kernels.h - the bodies of the row converters, shared between the
 * exported functions (converters.cpp) and the x86 SIMD files.
 *
 * A body converts pixels 0 .. n - 1 of a run whose first pixel begins a
 * source byte (the head of a bit or nibble run is left to the caller) and
 * returns how many it did, a multiple of its block; the caller finishes the
 * rest. A body reads only the source bytes of the pixels it converts, writes
 * exactly their output bytes, and allocates nothing.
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
 * through the 16 entries of the palette, which the body reads all of. */
using NibblesBody = Size (*)(const Byte* src, Size n, Byte* dst);
using NibblesGreyBody = Size (*)(const Byte* src, Size n, Byte* dst, const Byte* grey);
using NibblesRgbBody = Size (*)(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
/* Byte pixels: through the palette itself (only the entries selected are read). */
using PaletteBody = Size (*)(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
/* 24-bit to grey, grey to 24-bit. */
using PlainBody = Size (*)(const Byte* src, Size n, Byte* dst);

#if defined(__i386__) || defined(__x86_64__)
#define QORN_CONV_X86 1
Size Sse2Bits(const Byte* src, Size n, Byte* dst, Byte one);
Size Sse2BitsRgb(const Byte* src, Size n, Byte* dst);
Size Sse2Nibbles(const Byte* src, Size n, Byte* dst);

Size Avx2Bits(const Byte* src, Size n, Byte* dst, Byte one);
Size Avx2BitsRgb(const Byte* src, Size n, Byte* dst);
Size Avx2NibblesGrey(const Byte* src, Size n, Byte* dst, const Byte* grey);
Size Avx2NibblesRgb(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size Avx2PaletteGrey(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size Avx2PaletteRgb(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette);
Size Avx2RgbToGrey(const Byte* src, Size n, Byte* dst);
Size Avx2GreyToRgb(const Byte* src, Size n, Byte* dst);
#endif

}  // namespace qconv

#endif

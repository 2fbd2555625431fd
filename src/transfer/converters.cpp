/*
 * converters.cpp - the ten exported row converters WA_Conv_*, from bilevel,
 * 4-bit, 8-bit, grey and 24-bit pixels to 8-bit indexes, grey or 24-bit colour.
 *
 * Invariants: a count of 0 or less reads and writes nothing; otherwise exactly
 * count (1-byte targets) or 3 x count (24-bit targets) bytes are written, and
 * only the source bytes that hold the requested pixels are read, each once.
 * The palette sources read only the entries their pixels select, and of them
 * only the colour bytes; the 4-bit ones copy each entry into a table of the
 * run (NibblePalette) the first time a pixel selects it.
 * No state, no lock, no allocation.
 *
 * Each call runs in up to four steps: the pixels before the first byte
 * boundary of a bit or nibble run one at a time, then the body of the kernel
 * table (kernels/kernels.h), then the portable body (tables, whole words) on what
 * that body left, then the last pixels of a partial source byte one at a
 * time.
 */

#include "kernels/kernels.h"

namespace qkern {
namespace {

/* Pixels of a bit run, one at a time: from bit `bit` of *src on, n of them
 * at most, stopping at the byte's end. Returns how many it did. */
template <class Emit>
Size BitsOneByOne(Byte value, int bit, Size n, Emit emit) {
    Size k = 0;
    for (; bit < 8 && k < n; ++bit, ++k) emit(k, (value >> (7 - bit)) & 1u);
    return k;
}

/* A bit run: head to the byte boundary, bodies over whole bytes, tail. The
 * bodies are called as body(src, n, dst) and return the pixels they did. */
template <class Emit, class Fast, class Portable>
void BitRun(const Byte* src, int start, Size n, Emit emit, Fast fast, Portable portable) {
    const Byte* s = src + start / 8;
    Size k = 0;
    if (start % 8) k = BitsOneByOne(*s++, start % 8, n, emit);
    Size done = fast(s, n - k, k);
    s += done / 8;
    k += done;
    done = portable(s, n - k, k);
    s += done / 8;
    k += done;
    if (k < n) BitsOneByOne(*s, 0, n - k, [&](Size i, unsigned bit) { emit(k + i, bit); });
}

/* A nibble run: the odd first pixel, bodies over whole bytes, the even last one. */
template <class Emit, class Fast, class Portable>
void NibbleRun(const Byte* src, int start, Size n, Emit emit, Fast fast, Portable portable) {
    const Byte* s = src + start / 2;
    Size k = 0;
    if (start % 2) emit(k++, *s++ & 0x0Fu);
    Size done = k < n ? fast(s, n - k, k) : 0;
    s += done / 2;
    k += done;
    done = k < n ? portable(s, n - k, k) : 0;
    s += done / 2;
    k += done;
    if (k < n) emit(k, static_cast<unsigned>(*s) >> 4);
}

/* A run of byte or 24-bit pixels: the table's body, then the portable one. */
template <class Body, class... Extra>
void ByteRun(Body fast, Body portable, const Byte* src, Size srcBytes, Size n, Byte* dst, Size dstBytes,
             Extra... extra) {
    const Size done = fast(src, n, dst, extra...);
    portable(src + done * srcBytes, n - done, dst + done * dstBytes, extra...);
}

const ConvertBodies& Bodies() { return ChosenKernels().convert; }

void BitsToBytes(const Byte* src, int start, int count, Byte* dst, Byte one) {
    if (count <= 0) return;
    const BitsBody fast = Bodies().bitsToBytes;
    BitRun(
        src, start, static_cast<Size>(count), [=](Size k, unsigned bit) { dst[k] = static_cast<Byte>(bit * one); },
        [=](const Byte* s, Size n, Size k) { return fast(s, n, dst + k, one); },
        [=](const Byte* s, Size n, Size k) { return BitsToBytesPortable(s, n, dst + k, one); });
}

}  // namespace
}  // namespace qkern

using namespace qkern;

extern "C" {

void WA_Conv_1_To_8(const unsigned char* src, int start, int count, unsigned char* dst) {
    BitsToBytes(src, start, count, dst, 1);
}

void WA_Conv_1_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst) {
    BitsToBytes(src, start, count, dst, 255);
}

void WA_Conv_1_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst) {
    if (count <= 0) return;
    const BitsRgbBody fast = Bodies().bitsToRgb;
    BitRun(
        src, start, static_cast<Size>(count),
        [=](Size k, unsigned bit) { dst[3 * k] = dst[3 * k + 1] = dst[3 * k + 2] = bit ? 255 : 0; },
        [=](const Byte* s, Size n, Size k) { return fast(s, n, dst + 3 * k); },
        [=](const Byte* s, Size n, Size k) { return BitsToRgbPortable(s, n, dst + 3 * k); });
}

void WA_Conv_4_To_8(const unsigned char* src, int start, int count, unsigned char* dst) {
    if (count <= 0) return;
    const NibblesBody fast = Bodies().nibblesToBytes;
    NibbleRun(
        src, start, static_cast<Size>(count), [=](Size k, unsigned v) { dst[k] = static_cast<Byte>(v); },
        [=](const Byte* s, Size n, Size k) { return fast(s, n, dst + k); },
        [=](const Byte* s, Size n, Size k) { return NibblesToBytesPortable(s, n, dst + k); });
}

void WA_Conv_4_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst,
                       const PALETTEENTRY* palette) {
    if (count <= 0) return;
    NibblePalette table(palette);
    const NibblesPaletteBody fast = Bodies().nibblesToGrey;
    NibbleRun(
        src, start, static_cast<Size>(count), [=](Size k, unsigned v) { dst[k] = GreyOf(palette[v]); },
        [&](const Byte* s, Size n, Size k) { return fast(s, n, dst + k, table); },
        [&](const Byte* s, Size n, Size k) { return NibblesToGreyPortable(s, n, dst + k, table); });
}

void WA_Conv_4_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst, const PALETTEENTRY* palette) {
    if (count <= 0) return;
    NibblePalette table(palette);
    const NibblesPaletteBody fast = Bodies().nibblesToRgb;
    NibbleRun(
        src, start, static_cast<Size>(count), [=](Size k, unsigned v) { PutBgr(dst + 3 * k, BgrOf(palette[v])); },
        [&](const Byte* s, Size n, Size k) { return fast(s, n, dst + 3 * k, table); },
        [&](const Byte* s, Size n, Size k) { return NibblesToRgbPortable(s, n, dst + 3 * k, table); });
}

void WA_Conv_8_To_Gray(const unsigned char* src, int, int count, unsigned char* dst, const PALETTEENTRY* palette) {
    if (count <= 0) return;
    ByteRun<PaletteBody>(Bodies().paletteToGrey, PaletteToGreyPortable, src, 1, static_cast<Size>(count), dst, 1,
                         palette);
}

void WA_Conv_8_To_RGB(const unsigned char* src, int, int count, unsigned char* dst, const PALETTEENTRY* palette) {
    if (count <= 0) return;
    ByteRun<PaletteBody>(Bodies().paletteToRgb, PaletteToRgbPortable, src, 1, static_cast<Size>(count), dst, 3,
                         palette);
}

void WA_Conv_RGB_To_Gray(const unsigned char* src, int, int count, unsigned char* dst) {
    if (count <= 0) return;
    ByteRun<PlainBody>(Bodies().rgbToGrey, RgbToGreyPortable, src, 3, static_cast<Size>(count), dst, 1);
}

void WA_Conv_Gray_To_RGB(const unsigned char* src, int, int count, unsigned char* dst) {
    if (count <= 0) return;
    ByteRun<PlainBody>(Bodies().greyToRgb, GreyToRgbPortable, src, 1, static_cast<Size>(count), dst, 3);
}

}  // extern "C"

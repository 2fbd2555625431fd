/*
 * convert_sse2.cpp - SSE2 bodies of the bit and nibble converters, of 8-bit
 * to grey, and of 24-bit to grey and back. Built with SSE2 enabled for this
 * file alone (i686 does not assume it) and called only when the processor
 * has it.
 *
 * Each body works on whole groups of 16 (bits, 8-bit, 24-bit) or 32
 * (nibbles) pixels and reads exactly the 2, 16, 48 or 16 source bytes of
 * each group; 8-bit to grey reads the colour bytes of the entries its pixels
 * select and nothing else of the palette.
 */
#include <emmintrin.h>

#include <cstdint>

#include "kernels/convert.h"

namespace qkern {
namespace {

/* Bytes 0-7 all b0 and bytes 8-15 all b1. */
__m128i SpreadTwoBytes(const Byte* src) {
    __m128i v = _mm_cvtsi32_si128(src[0] | src[1] << 8);
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_unpacklo_epi16(v, v);
    return _mm_unpacklo_epi32(v, v);
}

/* 0xFF where byte & mask is set, else 0. */
__m128i Test(__m128i bytes, __m128i mask) { return _mm_cmpeq_epi8(_mm_and_si128(bytes, mask), mask); }

/* The bit mask of pixel (first + i) / 3 for byte i of a 24-bit group. */
__m128i RgbMask(int first) {
    alignas(16) unsigned char m[16];
    for (int i = 0; i < 16; ++i) m[i] = static_cast<unsigned char>(0x80 >> ((first + i) / 3 % 8));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

/* Dwords i0, i1 of a and i2, i3 of b. */
template <int i0, int i1, int i2, int i3>
__m128i Pick(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(i3, i2, i1, i0)));
}

/* r + g + b of the entry a pixel selects, in three byte loads: the flags
 * byte is not read. */
inline std::uint32_t SumOf(const PALETTEENTRY* palette, Byte index) {
    const PALETTEENTRY& e = palette[index];
    return static_cast<std::uint32_t>(e.peRed + e.peGreen + e.peBlue);
}

/* The sums of 8 pixels as 8 words, two to a 32-bit general register. */
inline __m128i Sums8(const PALETTEENTRY* palette, const Byte* s) {
    const auto two = [&](const Byte* p) { return static_cast<int>(SumOf(palette, p[0]) | SumOf(palette, p[1]) << 16); };
    return _mm_setr_epi32(two(s), two(s + 2), two(s + 4), two(s + 6));
}

/* The greys of 8 word sums of three colour bytes, (sum + 1) / 3, as
 * ((sum + 1) * 0xAAAB) >> 17, exact for every sum up to 765. */
static_assert(
    [] {
        for (unsigned sum = 0; sum <= 3 * 255; ++sum)
            if ((sum + 1) * 0xAAABu >> 17 != (sum + 1) / 3) return false;
        return true;
    }(),
    "the multiply-high divides by three");
inline __m128i GreyOfSums(__m128i sums) {
    const __m128i sumPlusOne = _mm_add_epi16(sums, _mm_set1_epi16(1));
    return _mm_srli_epi16(_mm_mulhi_epu16(sumPlusOne, _mm_set1_epi16(static_cast<short>(0xAAAB))), 1);
}

/* Bits to bytes, each group of 16 spread bytes turned into its output by
 * `finish`. */
template <class Finish>
Size SpreadBits(const Byte* src, Size n, Byte* dst, Finish finish) {
    const auto put = [&](Size at, __m128i spread) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), finish(spread));
    };
    // 128 pixels a step from one load of their 16 bytes, each byte spread
    // to eight by unpacks that serve several groups of 16 pixels at once.
    const Size wide = n / 128;
    for (Size w = 0; w < wide; ++w) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * w));
        const __m128i halves[2] = {_mm_unpacklo_epi8(v, v), _mm_unpackhi_epi8(v, v)};
        for (int h = 0; h < 2; ++h) {
            const __m128i quarters[2] = {_mm_unpacklo_epi16(halves[h], halves[h]),
                                         _mm_unpackhi_epi16(halves[h], halves[h])};
            for (int q = 0; q < 2; ++q) {
                const Size at = 128 * w + 64 * static_cast<Size>(h) + 32 * static_cast<Size>(q);
                put(at, _mm_unpacklo_epi32(quarters[q], quarters[q]));
                put(at + 16, _mm_unpackhi_epi32(quarters[q], quarters[q]));
            }
        }
    }
    const Size groups = n / 16;
    for (Size i = 8 * wide; i < groups; ++i) put(16 * i, SpreadTwoBytes(src + 2 * i));
    return 16 * groups;
}

}  // namespace

Size BitsToBytesSse2(const Byte* src, Size n, Byte* dst, Byte one) {
    const __m128i mask = _mm_set1_epi64x(0x0102040810204080LL);
    const __m128i ones = _mm_set1_epi8(static_cast<char>(one));
    // The two outputs that callers ask for take two operations a group in
    // place of three: 0/255 is the test itself, and 0/1 the smaller of the
    // masked bit and 1.
    if (one == 0xFF) return SpreadBits(src, n, dst, [&](__m128i spread) { return Test(spread, mask); });
    if (one == 1)
        return SpreadBits(src, n, dst, [&](__m128i spread) { return _mm_min_epu8(_mm_and_si128(spread, mask), ones); });
    return SpreadBits(src, n, dst, [&](__m128i spread) { return _mm_and_si128(Test(spread, mask), ones); });
}

Size BitsToRgbSse2(const Byte* src, Size n, Byte* dst) {
    // Output bytes 0-15 hold pixels 0-5 (byte b0), 16-31 pixels 5-10 (b0 then
    // b1 from byte 24 on, as SpreadTwoBytes lays them), 32-47 pixels 10-15 (b1).
    const __m128i m0 = RgbMask(0), m1 = RgbMask(16), m2 = RgbMask(32);
    const Size groups = n / 16;
    for (Size i = 0; i < groups; ++i) {
        const __m128i both = SpreadTwoBytes(src + 2 * i);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 48 * i);
        _mm_storeu_si128(out, Test(_mm_unpacklo_epi64(both, both), m0));
        _mm_storeu_si128(out + 1, Test(both, m1));
        _mm_storeu_si128(out + 2, Test(_mm_unpackhi_epi64(both, both), m2));
    }
    return 16 * groups;
}

Size NibblesToBytesSse2(const Byte* src, Size n, Byte* dst) {
    const __m128i low = _mm_set1_epi8(0x0F);
    // 32 pixels a step: one whole load serves two stores.
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(s, 4), low), rest = _mm_and_si128(s, low);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 32 * i);
        _mm_storeu_si128(out, _mm_unpacklo_epi8(high, rest));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(high, rest));
    }
    return 32 * groups;
}

Size RgbToGreySse2(const Byte* src, Size n, Byte* dst) {
    // 16 pixels are 12 dwords, 3 for each group of 4 pixels. Dword j of every
    // group goes into lane g of x, y, z, so that each lane sums the 12 bytes
    // of one group, b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3, into 4 sums.
    const __m128i evenBytes = _mm_set1_epi16(0xFF);
    const __m128i ones = _mm_set1_epi16(1);
    const Size groups = n / 16;
    for (Size i = 0; i < groups; ++i) {
        const __m128i* s = reinterpret_cast<const __m128i*>(src + 48 * i);
        const __m128i r0 = _mm_loadu_si128(s), r1 = _mm_loadu_si128(s + 1), r2 = _mm_loadu_si128(s + 2);
        const __m128i x = Pick<0, 3, 0, 2>(r0, Pick<2, 2, 1, 1>(r1, r2));
        const __m128i y = Pick<0, 2, 0, 2>(Pick<1, 1, 0, 0>(r0, r1), Pick<3, 3, 2, 2>(r1, r2));
        const __m128i z = Pick<0, 2, 0, 3>(Pick<2, 2, 1, 1>(r0, r1), r2);
        // Words of even and odd bytes: xe b0 r0, xo g0 b1; ye g1 b2, yo r1 g2;
        // ze r2 g3, zo b3 r3.
        const __m128i xe = _mm_and_si128(x, evenBytes), xo = _mm_srli_epi16(x, 8);
        const __m128i ys = _mm_add_epi16(_mm_and_si128(y, evenBytes), _mm_srli_epi16(y, 8));
        const __m128i ze = _mm_and_si128(z, evenBytes), zo = _mm_srli_epi16(z, 8);
        // The sums as words in pixel order, p0 p1 of each group in one lane of
        // `first` and p2 p3 in `second`: every word adds up to at most 765.
        const __m128i first = _mm_add_epi16(_mm_add_epi16(_mm_madd_epi16(xe, ones), xo), _mm_slli_epi32(ys, 16));
        const __m128i second =
            _mm_add_epi16(_mm_add_epi16(_mm_srli_epi32(ys, 16), ze), _mm_slli_epi32(_mm_madd_epi16(zo, ones), 16));
        // The lanes of the two halves' greys interleaved give the 16 in order.
        const __m128i low = GreyOfSums(first), high = GreyOfSums(second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i),
                         _mm_packus_epi16(_mm_unpacklo_epi32(low, high), _mm_unpackhi_epi32(low, high)));
    }
    return 16 * groups;
}

Size GreyToRgbSse2(const Byte* src, Size n, Byte* dst) {
    // Pixels q0 q1 q2 q3 of a source dword give the three output dwords
    // x = q0 q0 q0 q1, y = q1 q1 q2 q2, z = q2 q3 q3 q3, built with masks and
    // word shifts from the word pairs a = q0 q0 | q2 q2 and c = q1 q1 | q3 q3;
    // the output is then x, y, z interleaved by dword, nine shuffles for the
    // 48 bytes of 16 pixels.
    const __m128i evenBytes = _mm_set1_epi16(0xFF), lowWord = _mm_set1_epi32(0xFFFF);
    const Size groups = n / 16;
    for (Size i = 0; i < groups; ++i) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
        const __m128i a = _mm_or_si128(_mm_and_si128(g, evenBytes), _mm_slli_epi16(g, 8));
        const __m128i c = _mm_or_si128(_mm_srli_epi16(g, 8), _mm_andnot_si128(evenBytes, g));
        const __m128i x = _mm_or_si128(_mm_and_si128(a, lowWord), _mm_slli_epi32(g, 16));
        const __m128i y = _mm_or_si128(_mm_and_si128(c, lowWord), _mm_andnot_si128(lowWord, a));
        const __m128i z = _mm_or_si128(_mm_srli_epi32(g, 16), _mm_andnot_si128(lowWord, c));
        __m128i* out = reinterpret_cast<__m128i*>(dst + 48 * i);
        // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
        _mm_storeu_si128(out, Pick<0, 1, 0, 2>(_mm_unpacklo_epi32(x, y), Pick<0, 0, 1, 1>(z, x)));
        _mm_storeu_si128(out + 1, Pick<2, 3, 0, 1>(_mm_unpacklo_epi32(y, z), _mm_unpackhi_epi32(x, y)));
        _mm_storeu_si128(out + 2, Pick<0, 2, 2, 3>(Pick<2, 2, 3, 3>(z, x), _mm_unpackhi_epi32(y, z)));
    }
    return 16 * groups;
}

Size PaletteToGreySse2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    // The sums in general registers, two to a 32-bit word, then divided 8 at
    // once, in place of the portable body's multiply per pixel.
    const auto greys = [&](const Byte* s) { return GreyOfSums(Sums8(palette, s)); };
    const Size groups = n / 16;
    for (Size i = 0; i < groups; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i),
                         _mm_packus_epi16(greys(src + 16 * i), greys(src + 16 * i + 8)));
    return 16 * groups;
}

}  // namespace qkern

/*
 * converters_sse2.cpp - SSE2 bodies of the bit and nibble converters. Built
 * with SSE2 enabled for this file alone (i686 does not assume it) and called
 * only when the processor has it.
 *
 * Each body works on whole blocks of 16 (bits) or 32 (nibbles) pixels and
 * reads exactly the 2 or 16 source bytes of each block.
 */
#include <emmintrin.h>

#include "transfer/convert_kernels.h"

namespace qconv {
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

/* The bit mask of pixel (first + i) / 3 for byte i of a 24-bit block. */
__m128i RgbMask(int first) {
    alignas(16) unsigned char m[16];
    for (int i = 0; i < 16; ++i) m[i] = static_cast<unsigned char>(0x80 >> ((first + i) / 3 % 8));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

}  // namespace

Size BitsToBytesSse2(const Byte* src, Size n, Byte* dst, Byte one) {
    const __m128i mask = _mm_set1_epi64x(0x0102040810204080LL);
    const __m128i ones = _mm_set1_epi8(static_cast<char>(one));
    const Size blocks = n / 16;
    for (Size i = 0; i < blocks; ++i) {
        const __m128i bits = Test(SpreadTwoBytes(src + 2 * i), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), _mm_and_si128(bits, ones));
    }
    return 16 * blocks;
}

Size BitsToRgbSse2(const Byte* src, Size n, Byte* dst) {
    // Output bytes 0-15 hold pixels 0-5 (byte b0), 16-31 pixels 5-10 (b0 then
    // b1 from byte 24 on, as SpreadTwoBytes lays them), 32-47 pixels 10-15 (b1).
    const __m128i m0 = RgbMask(0), m1 = RgbMask(16), m2 = RgbMask(32);
    const Size blocks = n / 16;
    for (Size i = 0; i < blocks; ++i) {
        const __m128i both = SpreadTwoBytes(src + 2 * i);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 48 * i);
        _mm_storeu_si128(out, Test(_mm_unpacklo_epi64(both, both), m0));
        _mm_storeu_si128(out + 1, Test(both, m1));
        _mm_storeu_si128(out + 2, Test(_mm_unpackhi_epi64(both, both), m2));
    }
    return 16 * blocks;
}

Size NibblesToBytesSse2(const Byte* src, Size n, Byte* dst) {
    const __m128i low = _mm_set1_epi8(0x0F);
    // 32 pixels a step: one whole load serves two stores.
    const Size blocks = n / 32;
    for (Size i = 0; i < blocks; ++i) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(s, 4), low), rest = _mm_and_si128(s, low);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 32 * i);
        _mm_storeu_si128(out, _mm_unpacklo_epi8(high, rest));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(high, rest));
    }
    return 32 * blocks;
}

}  // namespace qconv

/*
 * rop_avx2.cpp - the raster-operation kernels on 32-byte AVX2 words. In a file of its
 * own, the only one built with -mavx2, so that no AVX2 instruction reaches
 * code that runs before the processor is known to have it.
 *
 * 32-bit x86 keeps the stack only 16-byte aligned: a function that puts a
 * 32-byte vector on the stack realigns its own frame (GCC does so by itself),
 * and the tests run these kernels in the 32-bit Windows build too.
 */
#include <immintrin.h>

#include "kernels/rop_bits.h"

namespace qkern {
namespace {

struct Avx2Word {
    using V = __m256i;
    static constexpr std::size_t kBytes = 32;
    static V Load(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(Byte* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    /* Each byte from bit r (1 to 7) of its source byte on: reads p[0] to p[32]. */
    struct Shifter {
        explicit Shifter(unsigned r)
            : up(_mm_cvtsi32_si128(static_cast<int>(r))),
              down(_mm_cvtsi32_si128(static_cast<int>(8 - r))),
              highBits(_mm256_set1_epi8(static_cast<char>(0xFFu << r))),
              lowBits(_mm256_set1_epi8(static_cast<char>(0xFFu >> (8 - r)))) {}
        V operator()(const Byte* p) const {
            // 16-bit shifts move bits across byte lanes; the masks cut them off.
            const V high = _mm256_and_si256(_mm256_sll_epi16(Load(p), up), highBits);
            const V low = _mm256_and_si256(_mm256_srl_epi16(Load(p + 1), down), lowBits);
            return _mm256_or_si256(high, low);
        }
        /* The same for p - 1 with that byte taken as 0: reads p[0] to p[31]. */
        V Lead(const Byte* p) const {
            const V next = Load(p);
            // Bytes one place up across the two lanes, a zero coming in.
            const V here = _mm256_alignr_epi8(next, _mm256_permute2x128_si256(next, next, 0x08), 15);
            const V high = _mm256_and_si256(_mm256_sll_epi16(here, up), highBits);
            const V low = _mm256_and_si256(_mm256_srl_epi16(next, down), lowBits);
            return _mm256_or_si256(high, low);
        }
        __m128i up, down;
        V highBits, lowBits;
    };
};

}  // namespace

const RopKernel* RopKernelsAvx2() { return RopTable<Avx2Word>(); }

}  // namespace qkern

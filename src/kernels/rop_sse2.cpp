/*
 * rop_sse2.cpp - the raster-operation kernels on 16-byte SSE2 words. In a
 * file of its own, built with -msse2, because 32-bit x86 processors need not
 * have SSE2: nothing here runs unless the processor reports it.
 */
#include <emmintrin.h>

#include "kernels/rop_bits.h"

namespace qkern {
namespace {

struct Sse2Word {
    using V = __m128i;
    static constexpr std::size_t kBytes = 16;
    static V Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(Byte* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    /* Each byte from bit r (1 to 7) of its source byte on: reads p[0] to p[16]. */
    struct Shifter {
        explicit Shifter(unsigned r)
            : up(_mm_cvtsi32_si128(static_cast<int>(r))),
              down(_mm_cvtsi32_si128(static_cast<int>(8 - r))),
              highBits(_mm_set1_epi8(static_cast<char>(0xFFu << r))),
              lowBits(_mm_set1_epi8(static_cast<char>(0xFFu >> (8 - r)))) {}
        V operator()(const Byte* p) const {
            // 16-bit shifts move bits across byte lanes; the masks cut them off.
            const V high = _mm_and_si128(_mm_sll_epi16(Load(p), up), highBits);
            const V low = _mm_and_si128(_mm_srl_epi16(Load(p + 1), down), lowBits);
            return _mm_or_si128(high, low);
        }
        /* The same for p - 1 with that byte taken as 0: reads p[0] to p[15]. */
        V Lead(const Byte* p) const {
            const V next = Load(p);
            const V high = _mm_and_si128(_mm_sll_epi16(_mm_slli_si128(next, 1), up), highBits);
            const V low = _mm_and_si128(_mm_srl_epi16(next, down), lowBits);
            return _mm_or_si128(high, low);
        }
        V up, down, highBits, lowBits;
    };
};

}  // namespace

const RopKernel* RopKernelsSse2() { return RopTable<Sse2Word>(); }

}  // namespace qkern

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
    // Two a step: a one-vector loop (over 64 bytes of code) ran about 1.7 times
    // slower when it started on a 64-byte boundary, and where it started changed
    // with every build; the two-vector loop ran the same at any start.
    static constexpr std::size_t kVectorsAStep = 2;
    static V Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(Byte* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    /* Each byte from bit r (1 to 7) of its source byte on: reads p[0] to p[16]. */
    struct Shifter {
        explicit Shifter(unsigned r)
            : up(_mm_cvtsi32_si128(static_cast<int>(r))),
              down(_mm_cvtsi32_si128(static_cast<int>(8 - r))),
              stayLow(_mm_set1_epi8(static_cast<char>(0xFFu >> r))),
              stayHigh(_mm_set1_epi8(static_cast<char>(0xFFu << (8 - r)))) {}
        V operator()(const Byte* p) const { return Join(Load(p), Load(p + 1)); }
        /* The same for p - 1 with that byte taken as 0: reads p[0] to p[15]. */
        V Lead(const Byte* p) const {
            const V next = Load(p);
            return Join(_mm_slli_si128(next, 1), next);
        }
        /* The same as operator() with p[16] taken as 0: reads p[0] to p[15]. */
        V Trail(const Byte* p) const {
            const V here = Load(p);
            return Join(here, _mm_srli_si128(here, 1));
        }
        /* Byte i of here shifted up by r, the top r bits of byte i of next
         * below it. The 16-bit shifts would carry bits across bytes: the masks
         * clear those bits before the shifts. */
        V Join(V here, V next) const {
            return _mm_or_si128(_mm_sll_epi16(_mm_and_si128(here, stayLow), up),
                                _mm_srl_epi16(_mm_and_si128(next, stayHigh), down));
        }
        V up, down, stayLow, stayHigh;
    };
};

}  // namespace

const RopKernel* RopKernelsSse2() { return RopTable<Sse2Word>(); }

}  // namespace qkern

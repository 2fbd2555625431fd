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
    static constexpr std::size_t kBytes = 32, kVectorsAStep = 1;
    static V Load(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(Byte* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    /* Each byte from bit r (1 to 7) of its source byte on: reads p[0] to p[32]. */
    struct Shifter {
        explicit Shifter(unsigned r)
            : up(_mm_cvtsi32_si128(static_cast<int>(r))),
              down(_mm_cvtsi32_si128(static_cast<int>(8 - r))),
              stayLow(_mm256_set1_epi8(static_cast<char>(0xFFu >> r))),
              stayHigh(_mm256_set1_epi8(static_cast<char>(0xFFu << (8 - r)))) {}
        V operator()(const Byte* p) const { return Join(Load(p), Load(p + 1)); }
        /* The same for p - 1 with that byte taken as 0: reads p[0] to p[31]. */
        V Lead(const Byte* p) const {
            const V next = Load(p);
            // Bytes one place up across the two lanes, a zero coming in.
            return Join(_mm256_alignr_epi8(next, _mm256_permute2x128_si256(next, next, 0x08), 15), next);
        }
        /* The same as operator() with p[32] taken as 0: reads p[0] to p[31]. */
        V Trail(const Byte* p) const {
            const V here = Load(p);
            // Bytes one place down across the two lanes, a zero coming in.
            return Join(here, _mm256_alignr_epi8(_mm256_permute2x128_si256(here, here, 0x81), here, 1));
        }
        /* Byte i of here shifted up by r, the top r bits of byte i of next
         * below it. The 16-bit shifts would carry bits across bytes: the masks
         * clear those bits before the shifts, and each and takes its load as
         * its memory operand. */
        V Join(V here, V next) const {
            return _mm256_or_si256(_mm256_sll_epi16(_mm256_and_si256(here, stayLow), up),
                                   _mm256_srl_epi16(_mm256_and_si256(next, stayHigh), down));
        }
        __m128i up, down;
        V stayLow, stayHigh;
    };
};

}  // namespace

const RopKernel* RopKernelsAvx2() { return RopTable<Avx2Word>(); }

}  // namespace qkern

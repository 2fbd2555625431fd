/*
 * byte_copy_avx2.cpp - the streamed byte copy on 32-byte AVX vectors. In a
 * file of its own, the only byte copy built with -mavx2, so that no AVX
 * instruction reaches code that runs before the processor is known to have
 * it.
 */
#include <immintrin.h>

#include "kernels/byte_copy.h"

namespace qkern {
namespace {

struct Avx2Vector {
    static constexpr std::size_t kBytes = 32;
    static __m256i Load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Stream(unsigned char* p, __m256i v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static void Fence() { _mm_sfence(); }
};

}  // namespace

void StreamedCopyAvx2(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    StreamForward<Avx2Vector>(dst, src, bytes);
}

}  // namespace qkern

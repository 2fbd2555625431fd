/*
 * block_copy_avx2.cpp - the cached block copy on 32-byte AVX2 blocks. In a
 * file of its own, built with -mavx2, so that no AVX2 instruction reaches code
 * that runs before the processor is known to have it.
 */
#include <immintrin.h>

#include "store/block_copy_kernels.h"

namespace qstore {
namespace {

struct Avx2Block {
    static constexpr std::size_t kBytes = 32;
    static __m256i Load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(unsigned char* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

}  // namespace

void CachedCopyAvx2(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    CopyForward<Avx2Block>(dst, src, bytes);
}

}  // namespace qstore

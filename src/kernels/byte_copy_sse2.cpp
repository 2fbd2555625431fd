/*
 * byte_copy_sse2.cpp - the byte copies on 16-byte SSE2 vectors. In a file of
 * its own, built with -msse2, because 32-bit x86 processors need not have
 * SSE2: nothing here runs unless the processor reports it.
 */
#include <emmintrin.h>

#include "kernels/byte_copy.h"

namespace qkern {
namespace {

struct Sse2Vector {
    static constexpr std::size_t kBytes = 16;
    static __m128i Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Stream(unsigned char* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Fence() { _mm_sfence(); }
};

}  // namespace

void CachedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    CopyForward<Sse2Vector>(dst, src, bytes);
}

void StreamedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    StreamForward<Sse2Vector>(dst, src, bytes);
}

}  // namespace qkern

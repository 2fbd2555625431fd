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
};

}  // namespace

void CachedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    CopyForward<Sse2Vector>(dst, src, bytes);
}

void StreamedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    // Only whole 64-byte lines are streamed: a part line would be written
    // back alone, slower than through the cache.
    constexpr std::size_t kLine = 64;
    const std::size_t head = (kLine - reinterpret_cast<std::uintptr_t>(dst) % kLine) % kLine;
    if (bytes < head + kLine) {
        std::memcpy(dst, src, bytes);
        return;
    }
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + kLine <= bytes; i += kLine)
        for (std::size_t j = 0; j < kLine; j += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + j),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + j)));
    std::memcpy(dst + i, src + i, bytes - i);
    _mm_sfence();  // streamed stores are weakly ordered: visible before the page goes back
}

}  // namespace qkern

/*
 * byte_copy.h - the byte copies of the kernel table: a run of whole bytes
 * moved forward between spans that do not overlap (a band window's rows, the
 * byte spans of the rectangle copy and the row transfer); their bodies per
 * kernel level, and the forward copies in vectors that the SSE2 and AVX2
 * files instantiate.
 *
 * The cached copy goes through the caches: by memcpy from AVX2 on and at the
 * SSE2 level on processors that report fast string copies, else in vectors
 * with aligned stores (the string copy that memcpy uses for spans of page
 * size is slow on older processors). The streamed copy writes whole
 * cache lines of the destination past the caches without reading them first,
 * and makes its writes visible in order before it returns, for spans that
 * outgrow the caches; from AVX2 on in 32-byte stores. Fetching the source a
 * page ahead brought a 26 MB copy between pages from 1.14 of memcpy's time to
 * 0.93 at SSE2, and from 1.03 to 0.89 at AVX2 (medians of 7 runs).
 *
 * CopyForward and StreamForward have internal linkage on purpose: it is compiled with the
 * instruction set of the file that uses it, and a shared (inline) copy could
 * let the linker keep one built for more than the processor runs.
 */
#ifndef QORN_KERNELS_BYTE_COPY_H
#define QORN_KERNELS_BYTE_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qkern {

using ByteCopy = void (*)(unsigned char* dst, const unsigned char* src, std::size_t bytes);

void CopyBytesPortable(unsigned char* dst, const unsigned char* src, std::size_t bytes);
#if defined(__i386__) || defined(__x86_64__)
void CachedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes);
void StreamedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes);
void StreamedCopyAvx2(unsigned char* dst, const unsigned char* src, std::size_t bytes);
#endif

namespace {

/* A forward copy through the caches, four vectors a step with the stores
 * aligned; the first and last vector may overlap their neighbours, so a few
 * bytes are written twice with the same value. Vector gives the wide type's
 * size, an unaligned load and an unaligned store. */
template <class Vector>
void CopyForward(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    constexpr std::size_t kVector = Vector::kBytes, kStep = 4 * kVector;
    if (bytes < kStep) {
        std::memcpy(dst, src, bytes);
        return;
    }
    Vector::Store(dst, Vector::Load(src));
    std::size_t i = (kVector - reinterpret_cast<std::uintptr_t>(dst) % kVector) % kVector;
    for (; i + kStep <= bytes; i += kStep) {
        const auto a = Vector::Load(src + i), b = Vector::Load(src + i + kVector);
        const auto c = Vector::Load(src + i + 2 * kVector), d = Vector::Load(src + i + 3 * kVector);
        Vector::Store(dst + i, a);
        Vector::Store(dst + i + kVector, b);
        Vector::Store(dst + i + 2 * kVector, c);
        Vector::Store(dst + i + 3 * kVector, d);
    }
    for (; i + kVector <= bytes; i += kVector) Vector::Store(dst + i, Vector::Load(src + i));
    if (i < bytes) Vector::Store(dst + bytes - kVector, Vector::Load(src + bytes - kVector));
}

/* A forward copy that streams whole 64-byte lines of the destination past
 * the caches, the part lines at both ends through memcpy (a part line would
 * be written back alone, slower than through the cache). The source is
 * fetched a page ahead of the loads, within the span only (past it lies
 * another page, often a destination's): the processor's own fetching stays
 * too close behind a span of a few pages. Vector gives the wide type's size,
 * an unaligned load, a streamed store to an aligned address and the fence
 * that orders streamed stores. */
template <class Vector>
void StreamForward(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    constexpr std::size_t kLine = 64, kFetchAhead = 4096;
    const std::size_t head = (kLine - reinterpret_cast<std::uintptr_t>(dst) % kLine) % kLine;
    if (bytes < head + kLine) {
        std::memcpy(dst, src, bytes);
        return;
    }
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + kLine <= bytes; i += kLine) {
        if (i + kFetchAhead < bytes) __builtin_prefetch(src + i + kFetchAhead);
        for (std::size_t j = 0; j < kLine; j += Vector::kBytes) Vector::Stream(dst + i + j, Vector::Load(src + i + j));
    }
    std::memcpy(dst + i, src + i, bytes - i);
    Vector::Fence();  // streamed stores are weakly ordered: visible before the page goes back
}

}  // namespace
}  // namespace qkern

#endif

/*
 * rop_bits.h - the raster-operation kernels shared by every kernel level:
 * spans of a row in vectors of a wide type, or of 64-bit words when they are
 * too short for it, the partly covered bytes at their ends merged through masks;
 * spans of fewer than 8 bytes byte by byte. Each vector of destination bytes
 * is built from two loads of the source (at its byte and one byte on) and a
 * shift.
 *
 * Everything here has internal linkage on purpose: each kernel file compiles
 * its own copy with its own instruction set, and a shared (inline) copy would
 * let the linker keep the AVX2 one for the portable path.
 *
 * Reads: a vector loads only source bytes of the source span; where the
 * bits landing on a vector at a span's ends would come from the byte before
 * or after the source span, that byte is taken as 0 instead of read.
 */
#ifndef QORN_KERNELS_ROP_BITS_H
#define QORN_KERNELS_ROP_BITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernels/rop.h"

namespace qkern {
namespace {

using Byte = unsigned char;

/* Raster operation Rop (bit 2s + d is the result) on whole words. */
template <int Rop, class T>
inline T Combine(T s, T d) {
    if constexpr (Rop == 0) return T{};
    if constexpr (Rop == 1) return ~(s | d);
    if constexpr (Rop == 2) return ~s & d;
    if constexpr (Rop == 3) return ~s;
    if constexpr (Rop == 4) return s & ~d;
    if constexpr (Rop == 5) return ~d;
    if constexpr (Rop == 6) return s ^ d;
    if constexpr (Rop == 7) return ~(s & d);
    if constexpr (Rop == 8) return s & d;
    if constexpr (Rop == 9) return ~(s ^ d);
    if constexpr (Rop == 10) return d;
    if constexpr (Rop == 11) return ~s | d;
    if constexpr (Rop == 12) return s;
    if constexpr (Rop == 13) return s | ~d;
    if constexpr (Rop == 14) return s | d;
    if constexpr (Rop == 15) return ~T{};
}

template <int Rop>
constexpr bool kReadsDst = ((Rop ^ (Rop >> 1)) & 5) != 0;

/* 64 bits, most significant first, in any byte order of the processor. */
struct Word64 {
    using V = std::uint64_t;
    static constexpr std::size_t kBytes = 8, kVectorsAStep = 1;
    static V Load(const Byte* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }
    static void Store(Byte* p, V v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        std::memcpy(p, &v, sizeof v);
    }
    /* The 64 bits from bit r (1 to 7) of p[0]: reads p[0] to p[8]. */
    struct Shifter {
        explicit Shifter(unsigned r) : r(r) {}
        V operator()(const Byte* p) const { return Load(p) << r | static_cast<V>(p[8] >> (8 - r)); }
        /* The same for p - 1 with that byte taken as 0: reads p[0] to p[7]. */
        V Lead(const Byte* p) const { return Load(p) >> (8 - r); }
        /* The same as operator() with p[8] taken as 0: reads p[0] to p[7]. */
        V Trail(const Byte* p) const { return Load(p) << r; }
        unsigned r;
    };
};

/* Source vectors without a shift: the source bits start at a byte. */
template <class Wide>
struct Unshifted {
    typename Wide::V operator()(const Byte* p) const { return Wide::Load(p); }
    // Unshifted sources start and end in the span at every destination byte,
    // so no vector needs a zero byte before or after them; these are never
    // called.
    typename Wide::V Lead(const Byte* p) const { return Wide::Load(p); }
    typename Wide::V Trail(const Byte* p) const { return Wide::Load(p); }
};

inline std::ptrdiff_t FloorDiv8(std::ptrdiff_t q) { return q >= 0 ? q / 8 : -((7 - q) / 8); }

/* Where a copy's bits lie: destination bytes first..last hold bits of the
 * span, the first and last of them perhaps only in part (headMask and
 * tailMask select those bits); the source bits that land on bit 0 of
 * destination byte b start at bit r of source byte b + offset. leadIn: the
 * bits landing on byte first begin in the byte before the source span;
 * trailOut: those landing on byte last end in the byte after it. */
struct SpanGeometry {
    SpanGeometry(std::size_t dstBit, std::size_t srcBit, std::size_t bits)
        : first(dstBit / 8),
          last((dstBit + bits - 1) / 8),
          srcFirst(static_cast<std::ptrdiff_t>(srcBit / 8)),
          srcLast(static_cast<std::ptrdiff_t>((srcBit + bits - 1) / 8)),
          headMask(0xFFu >> (dstBit % 8)),
          tailMask((0xFF00u >> ((dstBit + bits - 1) % 8 + 1)) & 0xFFu) {
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(srcBit) - static_cast<std::ptrdiff_t>(dstBit);
        const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(8 * first) + shift;
        offset = FloorDiv8(q) - static_cast<std::ptrdiff_t>(first);
        r = static_cast<unsigned>(q - 8 * (offset + static_cast<std::ptrdiff_t>(first)));
        leadIn = static_cast<std::ptrdiff_t>(first) + offset < srcFirst;
        trailOut = r != 0 && static_cast<std::ptrdiff_t>(last) + offset + 1 > srcLast;
    }
    /* The mask of the span's bits in destination byte b. */
    unsigned Mask(std::size_t b) const { return (b == first ? headMask : 0xFFu) & (b == last ? tailMask : 0xFFu); }

    std::size_t first, last;
    std::ptrdiff_t srcFirst, srcLast, offset;
    unsigned headMask, tailMask, r;
    bool leadIn, trailOut;
};

/* The span of each row when it covers at least Wide::kBytes destination
 * bytes, in vectors (Wide::kVectorsAStep, 1 or 2, aligned ones a loop step):
 * those at addresses aligned to a vector that hold only bits of the span,
 * and a first and a last vector at the span's two ends, merged into the
 * destination through masks. Those two may overlap the others; they
 * are computed before any store, from the same old destination bytes, so the
 * bytes that two vectors cover get the same result twice. No load of the
 * destination follows a store to the same aligned vector, so loads never wait
 * for stores.
 *
 * The source of a vector at destination byte b is source(src + b + offset),
 * which reads the vector's bytes and the one after it. A vector reads only
 * bytes of the source span: the first vector, when its first bits come from
 * the byte before the source span, takes that byte as 0 through source.Lead,
 * and the last vector, when its last bits come from the byte after it, takes
 * that byte as 0 through source.Trail, and the aligned vectors then end
 * before the last byte (the last vector covers it). The caller gives no span
 * of exactly one vector that needs both. */
template <int Rop, class Wide, class Source>
void SpanVectors(Byte* dst, std::ptrdiff_t dstStride, const Byte* src, std::ptrdiff_t srcStride, std::size_t rows,
                 const SpanGeometry& g, Source source) {
    using V = typename Wide::V;
    constexpr std::size_t k = Wide::kBytes;
    const std::size_t lastVectorAt = g.last + 1 - k;
    Byte firstBytes[k], lastBytes[k];
    for (std::size_t i = 0; i < k; ++i) {
        firstBytes[i] = static_cast<Byte>(g.Mask(g.first + i));
        lastBytes[i] = static_cast<Byte>(g.Mask(lastVectorAt + i));
    }
    const V firstMask = Wide::Load(firstBytes), lastMask = Wide::Load(lastBytes);
    // Only bytes that the span fills are in aligned vectors.
    const std::size_t from = g.headMask == 0xFFu ? g.first : g.first + 1;
    const std::size_t to = g.tailMask == 0xFFu && !g.trailOut ? g.last + 1 : g.last;
    auto merged = [](const Byte* at, V s, V mask) {
        const V d = Wide::Load(at);
        return (d & ~mask) | (Combine<Rop>(s, d) & mask);
    };
    for (;;) {
        // The last vector is the first when the span is one vector long.
        auto sourceAt = [&](std::size_t b) {
            if (g.leadIn && b == g.first) return source.Lead(src + g.srcFirst);
            if (g.trailOut && b == lastVectorAt) return source.Trail(src + b + g.offset);
            return source(src + b + g.offset);
        };
        const V firstVector = merged(dst + g.first, sourceAt(g.first), firstMask);
        const V lastVector = merged(dst + lastVectorAt, sourceAt(lastVectorAt), lastMask);
        const Byte* const srcAt = src + g.offset;  // the source of destination byte i is srcAt + i
        const auto inner = [&](std::size_t i) {
            const V d = kReadsDst<Rop> ? Wide::Load(dst + i) : V{};
            Wide::Store(dst + i, Combine<Rop>(source(srcAt + i), d));
        };
        std::size_t i = from + (k - reinterpret_cast<std::uintptr_t>(dst + from) % k) % k;
        if constexpr (Wide::kVectorsAStep == 2) {
            for (; i + 2 * k <= to; i += 2 * k) {
                inner(i);
                inner(i + k);
            }
        }
        for (; i + k <= to; i += k) inner(i);
        Wide::Store(dst + g.first, firstVector);
        Wide::Store(dst + lastVectorAt, lastVector);
        if (--rows == 0) break;
        dst += dstStride;
        src += srcStride;
    }
}

template <int Rop, class Wide>
void SpanVectors(Byte* dst, std::ptrdiff_t dstStride, const Byte* src, std::ptrdiff_t srcStride, std::size_t rows,
                 const SpanGeometry& g) {
    if (g.r == 0)
        SpanVectors<Rop, Wide>(dst, dstStride, src, srcStride, rows, g, Unshifted<Wide>{});
    else
        SpanVectors<Rop, Wide>(dst, dstStride, src, srcStride, rows, g, typename Wide::Shifter(g.r));
}

/* The span of each row byte by byte, for spans of fewer than 8 destination
 * bytes: the source bits of each byte from its one or two source bytes, each
 * read only when it holds bits of the source span (the others land outside
 * the span and read as 0). */
template <int Rop>
void SpanBytes(Byte* dst, std::ptrdiff_t dstStride, const Byte* src, std::ptrdiff_t srcStride, std::size_t rows,
               const SpanGeometry& g) {
    for (;;) {
        for (std::size_t b = g.first; b <= g.last; ++b) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(b) + g.offset;
            const unsigned high = at >= g.srcFirst && at <= g.srcLast ? src[at] : 0u;
            const unsigned low = g.r && at + 1 >= g.srcFirst && at + 1 <= g.srcLast ? src[at + 1] : 0u;
            const unsigned source = (high << g.r | low >> (8 - g.r)) & 0xFFu, mask = g.Mask(b), d = dst[b];
            dst[b] = static_cast<Byte>((d & ~mask) | (Combine<Rop>(source, d) & mask));
        }
        // Not stepped past the last row: a buffer walked downwards may end there.
        if (--rows == 0) break;
        dst += dstStride;
        src += srcStride;
    }
}

template <int Rop, class Wide>
void RopSpan(Byte* dst, std::ptrdiff_t dstStride, std::size_t dstBit, const Byte* src, std::ptrdiff_t srcStride,
             std::size_t srcBit, std::size_t bits, std::size_t rows) {
    if constexpr (Rop == 10) return;             // the destination stays as it is
    const SpanGeometry g(dstBit, srcBit, bits);  // the same for every row
    // A span of exactly one vector whose bits at both ends come from outside
    // the source span has one source byte less than a vector: a narrower
    // path takes it, so that no load reaches past the source span.
    const std::size_t span = g.last - g.first + 1 - (g.leadIn && g.trailOut ? 1 : 0);
    if (span >= Wide::kBytes)
        SpanVectors<Rop, Wide>(dst, dstStride, src, srcStride, rows, g);
    else if (span >= Word64::kBytes)
        SpanVectors<Rop, Word64>(dst, dstStride, src, srcStride, rows, g);
    else
        SpanBytes<Rop>(dst, dstStride, src, srcStride, rows, g);
}

template <class Wide, int... Rop>
const RopKernel* RopTableOf(std::integer_sequence<int, Rop...>) {
    static constexpr RopKernel table[] = {&RopSpan<Rop, Wide>...};
    return table;
}

template <class Wide>
const RopKernel* RopTable() {
    return RopTableOf<Wide>(std::make_integer_sequence<int, 16>{});
}

}  // namespace
}  // namespace qkern

#endif

/*
 * rowcopy_bits.h - the bit-span copy shared by every instruction set: edge
 * bytes through masks, whole destination bytes in blocks of a wide type, then
 * 64-bit words, then single bytes. Each block of destination bytes is built
 * from two loads of the source (at its byte and one byte on) and a shift.
 *
 * Everything here has internal linkage on purpose: each kernel file compiles
 * its own copy with its own instruction set, and a shared (inline) copy would
 * let the linker keep the AVX2 one for the portable path.
 *
 * Invariant of the blocks: a block covers only whole destination bytes of the
 * span, and the source bytes it loads are exactly those that hold the bits
 * landing on it, so no load leaves the source span.
 */
#ifndef QORN_TRANSFER_ROWCOPY_BITS_H
#define QORN_TRANSFER_ROWCOPY_BITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "transfer/rowcopy.h"

namespace qrow {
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
    static constexpr std::size_t kBytes = 8;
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
        unsigned r;
    };
};

/* Whole destination bytes dst[0 .. bytes - 1] when there are at least
 * Wide::kBytes of them, in blocks: those at addresses aligned to a block, and
 * a first and a last block that cover the bytes before and after them. Those
 * two may overlap the others; they are computed before any store, from the
 * same old destination bytes, so the bytes that two blocks cover get the same
 * result twice. No load of the destination follows a store to the same
 * aligned block, so loads never wait for stores. load(p) gives the source
 * bits for a block at p. Returns false, doing nothing, for fewer bytes. */
template <int Rop, class Wide, class Load>
inline bool Blocks(Byte* dst, const Byte* src, std::size_t bytes, Load load) {
    using V = typename Wide::V;
    constexpr std::size_t k = Wide::kBytes;
    if (bytes < k) return false;
    auto block = [&](std::size_t i) {
        const V d = kReadsDst<Rop> ? Wide::Load(dst + i) : V{};
        return Combine<Rop>(load(src + i), d);
    };
    const V firstBlock = block(0), lastBlock = block(bytes - k);
    for (std::size_t i = (k - reinterpret_cast<std::uintptr_t>(dst) % k) % k; i + k <= bytes; i += k)
        Wide::Store(dst + i, block(i));
    Wide::Store(dst, firstBlock);
    Wide::Store(dst + bytes - k, lastBlock);
    return true;
}

/* The same with source bits from bit r of src[0]: plain loads when r is 0. */
template <int Rop, class Wide>
inline bool Blocks(Byte* dst, const Byte* src, std::size_t bytes, unsigned r) {
    if (r == 0) return Blocks<Rop, Wide>(dst, src, bytes, [](const Byte* p) { return Wide::Load(p); });
    return Blocks<Rop, Wide>(dst, src, bytes, typename Wide::Shifter(r));
}

inline std::ptrdiff_t FloorDiv8(std::ptrdiff_t q) { return q >= 0 ? q / 8 : -((7 - q) / 8); }

/* The 8 source bits that land on an edge byte of the destination: from bit r
 * of source byte at, and of the byte after it, each read only when it holds
 * bits of the source span (the others land outside the span and read as 0). */
struct EdgeSource {
    EdgeSource(std::ptrdiff_t q, std::ptrdiff_t srcFirst, std::ptrdiff_t srcLast)
        : at(FloorDiv8(q)),
          r(static_cast<unsigned>(q - 8 * at)),
          high(at >= srcFirst && at <= srcLast),
          low(r && at + 1 >= srcFirst && at + 1 <= srcLast) {}
    unsigned operator()(const Byte* src) const {
        const unsigned h = high ? src[at] : 0u, l = low ? src[at + 1] : 0u;
        return (h << r | l >> (8 - r)) & 0xFFu;
    }
    std::ptrdiff_t at;
    unsigned r;
    bool high, low;
};

template <int Rop, class Wide>
void CopyBits(Byte* dst, std::ptrdiff_t dstStride, std::size_t dstBit, const Byte* src, std::ptrdiff_t srcStride,
              std::size_t srcBit, std::size_t bits, std::size_t rows) {
    if constexpr (Rop == 10) return;  // the destination stays as it is
    // Everything but the bytes themselves is the same for every row.
    const std::size_t first = dstBit / 8, last = (dstBit + bits - 1) / 8;
    const std::ptrdiff_t srcFirst = srcBit / 8, srcLast = (srcBit + bits - 1) / 8;
    // Source bit that lands on bit 0 of destination byte b: 8b + shift.
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(srcBit) - static_cast<std::ptrdiff_t>(dstBit);
    // Bytes that hold part of the span are edges, merged through a mask; a
    // span inside one byte is a single edge.
    bool headPart = dstBit % 8 != 0, tailPart = (dstBit + bits) % 8 != 0;
    unsigned headMask = 0xFFu >> (dstBit % 8);
    const unsigned tailMask = (0xFF00u >> ((dstBit + bits - 1) % 8 + 1)) & 0xFFu;
    if (first == last && (headPart || tailPart)) {
        headMask &= tailMask;
        headPart = true;
        tailPart = false;
    }
    const EdgeSource headSource(static_cast<std::ptrdiff_t>(8 * first) + shift, srcFirst, srcLast);
    const EdgeSource tailSource(static_cast<std::ptrdiff_t>(8 * last) + shift, srcFirst, srcLast);
    // The whole bytes from..to - 1: their source starts at bit r of src[q / 8].
    const std::size_t from = headPart ? first + 1 : first, to = tailPart ? last : last + 1;
    const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(8 * from) + shift;  // at least srcBit, so not negative
    const unsigned r = static_cast<unsigned>(q % 8);
    const std::size_t bytes = to - from;

    // The edge bytes are read before and written after the whole bytes, so
    // that no load waits for a store next to it.
    auto edge = [](const Byte* byte, unsigned source, unsigned mask) {
        const unsigned d = *byte;
        return static_cast<Byte>((d & ~mask) | (Combine<Rop>(source, d) & mask));
    };
    for (;;) {
        const Byte head = headPart ? edge(dst + first, headSource(src), headMask) : Byte{};
        const Byte tail = tailPart ? edge(dst + last, tailSource(src), tailMask) : Byte{};
        Byte* d = dst + from;
        const Byte* s = src + q / 8;
        if (!Blocks<Rop, Wide>(d, s, bytes, r) && !Blocks<Rop, Word64>(d, s, bytes, r)) {
            for (std::size_t i = 0; i < bytes; ++i) {
                const unsigned source = r ? (s[i] << r | s[i + 1] >> (8 - r)) & 0xFFu : s[i];
                d[i] = static_cast<Byte>(Combine<Rop>(source, static_cast<unsigned>(d[i])));
            }
        }
        if (tailPart) dst[last] = tail;
        if (headPart) dst[first] = head;
        if (--rows == 0) break;
        dst += dstStride;
        src += srcStride;
    }
}

template <class Wide, int... Rop>
const BitsKernel* Table(std::integer_sequence<int, Rop...>) {
    static constexpr BitsKernel table[] = {&CopyBits<Rop, Wide>...};
    return table;
}

template <class Wide>
const BitsKernel* BitsTable() {
    return Table<Wide>(std::make_integer_sequence<int, 16>{});
}

}  // namespace
}  // namespace qrow

#endif

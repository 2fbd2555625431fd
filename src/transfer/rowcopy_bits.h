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
 * Invariant of the block loops: a block covers only whole destination bytes
 * of the span, and the source bytes it loads are exactly those that hold the
 * bits landing on it, so no load leaves the source span.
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

/* Whole destination bytes dst[0 .. bytes - 1] in blocks of Wide::kBytes
 * while whole blocks fit; src[0] holds the bits for the top of dst[0] from
 * bit r on. Returns the number of bytes done. */
template <int Rop, class Wide>
inline std::size_t Blocks(Byte* dst, const Byte* src, std::size_t bytes, unsigned r) {
    using V = typename Wide::V;
    constexpr std::size_t k = Wide::kBytes;
    std::size_t i = 0;
    if (r == 0) {
        for (; i + k <= bytes; i += k) {
            const V d = kReadsDst<Rop> ? Wide::Load(dst + i) : V{};
            Wide::Store(dst + i, Combine<Rop>(Wide::Load(src + i), d));
        }
    } else {
        const typename Wide::Shifter shifted(r);
        for (; i + k <= bytes; i += k) {
            const V d = kReadsDst<Rop> ? Wide::Load(dst + i) : V{};
            Wide::Store(dst + i, Combine<Rop>(shifted(src + i), d));
        }
    }
    return i;
}

inline std::ptrdiff_t FloorDiv8(std::ptrdiff_t q) { return q >= 0 ? q / 8 : -((7 - q) / 8); }

template <int Rop, class Wide>
void CopyBits(Byte* dst, std::size_t dstBit, const Byte* src, std::size_t srcBit, std::size_t bits) {
    if constexpr (Rop == 10) return;  // the destination stays as it is
    const std::size_t first = dstBit / 8, last = (dstBit + bits - 1) / 8;
    const std::ptrdiff_t srcFirst = srcBit / 8, srcLast = (srcBit + bits - 1) / 8;
    // Source bit that lands on bit 0 of destination byte b: 8b + shift.
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(srcBit) - static_cast<std::ptrdiff_t>(dstBit);

    // The 8 source bits landing on destination byte b; the bits of bytes
    // outside the source span read as 0, since they land outside the span.
    auto sourceByte = [&](std::size_t b) -> unsigned {
        const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(8 * b) + shift;
        const std::ptrdiff_t a = FloorDiv8(q);
        const unsigned r = static_cast<unsigned>(q - 8 * a);
        const unsigned high = a >= srcFirst && a <= srcLast ? src[a] : 0u;
        const unsigned low = r && a + 1 >= srcFirst && a + 1 <= srcLast ? src[a + 1] : 0u;
        return (high << r | low >> (8 - r)) & 0xFFu;
    };
    auto edge = [&](std::size_t b, unsigned mask) {
        const unsigned d = dst[b];
        dst[b] = static_cast<Byte>((d & ~mask) | (Combine<Rop>(sourceByte(b), d) & mask));
    };
    const unsigned headMask = 0xFFu >> (dstBit % 8);
    const unsigned tailMask = (0xFF00u >> ((dstBit + bits - 1) % 8 + 1)) & 0xFFu;
    if (first == last) {
        edge(first, headMask & tailMask);
        return;
    }
    edge(first, headMask);

    // The whole bytes between the edges: their source starts at bit r of src[a].
    const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(8 * (first + 1)) + shift;  // > srcBit, so not negative
    const unsigned r = static_cast<unsigned>(q % 8);
    Byte* d = dst + first + 1;
    const Byte* s = src + q / 8;
    const std::size_t bytes = last - first - 1;
    std::size_t i = Blocks<Rop, Wide>(d, s, bytes, r);
    i += Blocks<Rop, Word64>(d + i, s + i, bytes - i, r);
    for (; i < bytes; ++i) {
        const unsigned source = r ? (s[i] << r | s[i + 1] >> (8 - r)) & 0xFFu : s[i];
        d[i] = static_cast<Byte>(Combine<Rop>(source, static_cast<unsigned>(d[i])));
    }
    edge(last, tailMask);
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

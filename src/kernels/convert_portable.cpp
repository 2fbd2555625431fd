/*
 * convert_portable.cpp - the portable bodies of the row converters, for
 * every processor: tables of spread bits and whole words where they pay,
 * plain loops elsewhere. Each body is built for both targets, the 64-bit one
 * and the 32-bit DLL, whose processor has few registers and no 64-bit
 * arithmetic: 32-bit words, and loops that keep their values in registers.
 */
#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/convert.h"

namespace qkern {
namespace {

/* kSpread[b]: the eight bits of b as eight bytes 0 or 0xFF, leftmost pixel
 * first. Eight bytes a source byte, and no multiply or shift of a 64-bit
 * word: on a 32-bit processor the copy and the mask are two 32-bit loads,
 * ands and stores. */
constexpr std::array<std::array<Byte, 8>, 256> kSpread = [] {
    std::array<std::array<Byte, 8>, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i) t[b][i] = ((b >> (7 - i)) & 1u) ? 0xFF : 0;
    return t;
}();

/* kSpreadRgb[b]: the eight bits of b as 24 bytes, three 0 or 255 per bit. */
constexpr std::array<std::array<Byte, 24>, 256> kSpreadRgb = [] {
    std::array<std::array<Byte, 24>, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 24; ++i) t[b][i] = ((b >> (7 - i / 3)) & 1u) ? 255 : 0;
    return t;
}();

}  // namespace

Size BitsToBytesPortable(const Byte* src, Size n, Byte* dst, Byte one) {
    // Every byte of the mask is `one`, so the and works in any byte order.
    const std::uint64_t ones = 0x0101010101010101ull * one;
    const Size bytes = n / 8;
    for (Size i = 0; i < bytes; ++i) {
        std::uint64_t word;
        std::memcpy(&word, kSpread[src[i]].data(), 8);
        word &= ones;
        std::memcpy(dst + 8 * i, &word, 8);
    }
    return 8 * bytes;
}

Size BitsToRgbPortable(const Byte* src, Size n, Byte* dst) {
    const Size bytes = n / 8;
    for (Size i = 0; i < bytes; ++i) std::memcpy(dst + 24 * i, kSpreadRgb[src[i]].data(), 24);
    return 8 * bytes;
}

Size NibblesToBytesPortable(const Byte* src, Size n, Byte* dst) {
    const Size bytes = n / 2;
    for (Size i = 0; i < bytes; ++i) {
        dst[2 * i] = static_cast<Byte>(src[i] >> 4);
        dst[2 * i + 1] = static_cast<Byte>(src[i] & 0x0F);
    }
    return 2 * bytes;
}

/* The 4-bit bodies look up whole source bytes, two pixels at once, in a
 * table of pairs made from the run's entries (NibblePalette): the pair of
 * values v and u is made when the later of the two is first selected, so
 * that a pair is read only once both its entries are in the table. Until the
 * table holds every entry, each source byte first copies in the entries it
 * selects that the table lacks. */
namespace {

/* Makes every pair of which one value is in `fresh` and the other loaded. */
template <class Pair, class Make>
void MakePairs(Pair* pairs, unsigned loaded, unsigned fresh, Make make) {
    for (; fresh; fresh &= fresh - 1) {
        const unsigned v = static_cast<unsigned>(__builtin_ctz(fresh));
        for (unsigned others = loaded; others; others &= others - 1) {
            const unsigned u = static_cast<unsigned>(__builtin_ctz(others));
            pairs[v << 4 | u] = make(v, u);
            pairs[u << 4 | v] = make(u, v);
        }
    }
}

/* The bytes of the run up to the first at which the table holds every
 * entry, each through put(i, byte) once its entries are in; returns the
 * index of that byte. */
template <class Pair, class Make, class Put>
Size LoadWhileMissing(const Byte* src, Size bytes, NibblePalette& table, Pair* pairs, Make make, Put put) {
    MakePairs(pairs, table.loaded, table.loaded, make);
    Size i = 0;
    for (; i < bytes && table.loaded != 0xFFFFu; ++i) {
        const unsigned fresh = NibbleBits(src[i]) & ~table.loaded;
        if (fresh) {
            Select(table, fresh);
            MakePairs(pairs, table.loaded, fresh, make);
        }
        put(i, src[i]);
    }
    return i;
}

/* Short runs go byte by byte through the entries themselves: making the
 * pairs (up to 256 of them) would cost more than they save. */
constexpr Size kPairsFrom = 256;  // source bytes

Size NibblesToGreyOneByOne(const Byte* src, Size bytes, Byte* dst, NibblePalette& table) {
    for (Size i = 0; i < bytes; ++i) {
        const Byte b = src[i];
        if (NibbleBits(b) & ~table.loaded) Select(table, NibbleBits(b));
        dst[2 * i] = table.grey[b >> 4];
        dst[2 * i + 1] = table.grey[b & 0x0F];
    }
    return 2 * bytes;
}

Size NibblesToRgbOneByOne(const Byte* src, Size bytes, Byte* dst, NibblePalette& table) {
    for (Size i = 0; i < bytes; ++i) {
        const Byte b = src[i];
        if (NibbleBits(b) & ~table.loaded) Select(table, NibbleBits(b));
        PutBgr(dst + 6 * i, table.bgr[b >> 4]);
        PutBgr(dst + 6 * i + 3, table.bgr[b & 0x0F]);
    }
    return 2 * bytes;
}

}  // namespace

Size NibblesToGreyPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    const Size bytes = n / 2;
    if (bytes < kPairsFrom) return NibblesToGreyOneByOne(src, bytes, dst, table);
    // A pair's two greys in memory order, as the output holds them.
    std::uint16_t pairs[256];
    const auto make = [&](unsigned v, unsigned u) {
        const Byte both[2] = {table.grey[v], table.grey[u]};
        std::uint16_t pair;
        std::memcpy(&pair, both, 2);
        return pair;
    };
    const auto put = [&](Size i, Byte b) { std::memcpy(dst + 2 * i, &pairs[b], 2); };
    Size i = LoadWhileMissing(src, bytes, table, pairs, make, put);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 4 <= bytes; i += 4) {
        const std::uint32_t first = pairs[src[i]] | static_cast<std::uint32_t>(pairs[src[i + 1]]) << 16;
        const std::uint32_t second = pairs[src[i + 2]] | static_cast<std::uint32_t>(pairs[src[i + 3]]) << 16;
        std::memcpy(dst + 2 * i, &first, 4);
        std::memcpy(dst + 2 * i + 4, &second, 4);
    }
#endif
    for (; i < bytes; ++i) put(i, src[i]);
    return 2 * bytes;
}

Size NibblesToRgbPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    const Size bytes = n / 2;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (bytes < kPairsFrom) return NibblesToRgbOneByOne(src, bytes, dst, table);
    // A pair's six colour bytes in the low 48 bits, in memory order.
    std::uint64_t pairs[256];
    const auto make = [&](unsigned v, unsigned u) {
        return table.bgr[v] | static_cast<std::uint64_t>(table.bgr[u]) << 24;
    };
    const auto put = [&](Size i, Byte b) {
        const std::uint64_t pair = pairs[b];
        const auto low = static_cast<std::uint32_t>(pair);
        const auto high = static_cast<std::uint16_t>(pair >> 32);
        std::memcpy(dst + 6 * i, &low, 4);
        std::memcpy(dst + 6 * i + 4, &high, 2);
    };
    Size i = LoadWhileMissing(src, bytes, table, pairs, make, put);
    for (; i + 2 <= bytes; i += 2) {
        // Two pairs, 12 bytes, in an 8-byte and a 4-byte store.
        const std::uint64_t a = pairs[src[i]], b = pairs[src[i + 1]];
        const std::uint64_t first = a | b << 48;
        const auto second = static_cast<std::uint32_t>(b >> 16);
        std::memcpy(dst + 6 * i, &first, 8);
        std::memcpy(dst + 6 * i + 8, &second, 4);
    }
    if (i < bytes) put(i, src[i]);
    return 2 * bytes;
#else
    return NibblesToRgbOneByOne(src, bytes, dst, table);
#endif
}

Size PaletteToGreyPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    // Two pixels a step: on the 32-bit target the loop then beats a plain
    // per-pixel one, which spends as much on its own index and bound.
    Size k = 0;
    for (; k + 2 <= n; k += 2) {
        dst[k] = GreyOf(palette[src[k]]);
        dst[k + 1] = GreyOf(palette[src[k + 1]]);
    }
    if (k < n) dst[k] = GreyOf(palette[src[k]]);
    return n;
}

Size PaletteToRgbPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    for (Size k = 0; k < n; ++k) {
        const PALETTEENTRY& e = palette[src[k]];
        // Green and red are red and green swapped: one 16-bit load and store,
        // in either byte order. Fewer loads and stores than byte by byte, and
        // on both targets faster than four pixels packed into words.
        std::uint16_t redGreen;
        std::memcpy(&redGreen, &e.peRed, 2);
        const auto greenRed = static_cast<std::uint16_t>(redGreen << 8 | redGreen >> 8);
        dst[3 * k] = e.peBlue;
        std::memcpy(dst + 3 * k + 1, &greenRed, 2);
    }
    return n;
}

Size RgbToGreyPortable(const Byte* src, Size n, Byte* dst) {
    // Two pixels a step, as the 8-bit grey body.
    Size k = 0;
    for (; k + 2 <= n; k += 2, src += 6) {
        dst[k] = GreyOf(src[0], src[1], src[2]);
        dst[k + 1] = GreyOf(src[3], src[4], src[5]);
    }
    if (k < n) dst[k] = GreyOf(src[0], src[1], src[2]);
    return n;
}

Size GreyToRgbPortable(const Byte* src, Size n, Byte* dst) {
    Size k = 0;
    for (; k + 4 <= n; k += 4)
        Put4Bgr(dst + 3 * k, src[k] * 0x010101u, src[k + 1] * 0x010101u, src[k + 2] * 0x010101u,
                src[k + 3] * 0x010101u);
    for (; k < n; ++k) dst[3 * k] = dst[3 * k + 1] = dst[3 * k + 2] = src[k];
    return n;
}

}  // namespace qkern

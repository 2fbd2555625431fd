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

/* The 4-bit bodies: until the table holds every entry, each source byte
 * first copies in the entries it selects that the table lacks. */
Size NibblesToGreyPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    const Size bytes = n / 2;
    auto put = [&](Size i, Byte b) {
        dst[2 * i] = table.grey[b >> 4];
        dst[2 * i + 1] = table.grey[b & 0x0F];
    };
    Size i = 0;
    for (; i < bytes && table.loaded != 0xFFFFu; ++i) {
        const Byte b = src[i];
        if (NibbleBits(b) & ~table.loaded) Select(table, NibbleBits(b));
        put(i, b);
    }
    for (; i < bytes; ++i) put(i, src[i]);
    return 2 * bytes;
}

Size NibblesToRgbPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    const Size bytes = n / 2;
    auto put = [&](Size i, Byte b, Byte c) {
        Put4Bgr(dst + 6 * i, table.bgr[b >> 4], table.bgr[b & 0x0F], table.bgr[c >> 4], table.bgr[c & 0x0F]);
    };
    Size i = 0;
    for (; i + 2 <= bytes && table.loaded != 0xFFFFu; i += 2) {
        const Byte b = src[i], c = src[i + 1];
        if ((NibbleBits(b) | NibbleBits(c)) & ~table.loaded) Select(table, NibbleBits(b) | NibbleBits(c));
        put(i, b, c);
    }
    for (; i + 2 <= bytes; i += 2) put(i, src[i], src[i + 1]);
    if (i < bytes) {
        const Byte b = src[i];
        if (NibbleBits(b) & ~table.loaded) Select(table, NibbleBits(b));
        PutBgr(dst + 6 * i, table.bgr[b >> 4]);
        PutBgr(dst + 6 * i + 3, table.bgr[b & 0x0F]);
    }
    return 2 * bytes;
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

/*
 * converters_portable.cpp - the portable bodies of the row converters, for
 * every processor: tables of spread bits and whole words where they pay,
 * plain loops elsewhere.
 */
#include <array>
#include <cstdint>
#include <cstring>

#include "transfer/convert_kernels.h"

namespace qconv {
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

Size NibblesToGreyPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    const Size bytes = n / 2;
    for (Size i = 0; i < bytes; ++i) {
        const Byte b = src[i];
        if (NibbleBits(b) & ~table.loaded) Select(table, NibbleBits(b));
        dst[2 * i] = table.grey[b >> 4];
        dst[2 * i + 1] = table.grey[b & 0x0F];
    }
    return 2 * bytes;
}

Size NibblesToRgbPortable(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    const Size bytes = n / 2;
    for (Size i = 0; i < bytes; ++i) {
        const Byte b = src[i];
        if (NibbleBits(b) & ~table.loaded) Select(table, NibbleBits(b));
        PutBgr(dst + 6 * i, BgrOf(table.entry[b >> 4]));
        PutBgr(dst + 6 * i + 3, BgrOf(table.entry[b & 0x0F]));
    }
    return 2 * bytes;
}

Size PaletteToGreyPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    for (Size k = 0; k < n; ++k) dst[k] = GreyOf(palette[src[k]]);
    return n;
}

Size PaletteToRgbPortable(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    Size k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each entry as the word b | g << 8 | r << 16; four pixels (12 bytes) go
    // out in one 8-byte and one 4-byte store.
    auto bgr = [palette](Byte index) -> std::uint64_t { return BgrOf(palette[index]); };
    for (; k + 4 <= n; k += 4) {
        const std::uint64_t a = bgr(src[k]), b = bgr(src[k + 1]), c = bgr(src[k + 2]), d = bgr(src[k + 3]);
        const std::uint64_t low = a | b << 24 | c << 48;
        const auto high = static_cast<std::uint32_t>(c >> 16 | d << 8);
        std::memcpy(dst + 3 * k, &low, 8);
        std::memcpy(dst + 3 * k + 8, &high, 4);
    }
#endif
    for (; k < n; ++k) PutBgr(dst + 3 * k, BgrOf(palette[src[k]]));
    return n;
}

Size RgbToGreyPortable(const Byte* src, Size n, Byte* dst) {
    for (Size k = 0; k < n; ++k, src += 3) dst[k] = GreyOf(src[0], src[1], src[2]);
    return n;
}

Size GreyToRgbPortable(const Byte* src, Size n, Byte* dst) {
    for (Size k = 0; k < n; ++k) dst[3 * k] = dst[3 * k + 1] = dst[3 * k + 2] = src[k];
    return n;
}

}  // namespace qconv

/*
 * convert_avx2.cpp - AVX2 bodies of the converters. Built with AVX2
 * enabled for this file alone and called only when the processor has it
 * (which implies the SSSE3 byte shuffles used here on 16-byte halves).
 *
 * Each body works on whole groups and reads exactly the source bytes of each
 * group, and the palette bodies only the colour bytes of the entries that the
 * pixels select. On
 * i686 the stack cannot be relied on for 32-byte alignment, so the 256-bit
 * constants are loaded unaligned from static tables and the entry points
 * realign their stack.
 */
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/convert.h"

#if defined(__i386__)
#define QORN_AVX2_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QORN_AVX2_ENTRY
#endif

namespace qkern {
namespace {

template <int N>
struct Table {
    alignas(32) unsigned char b[N];
};

/* Byte i of a bilevel group of 32 pixels to 3 output bytes each: the source
 * byte (0-3) and bit mask of pixel i / 3 (rgb) or i (one byte per pixel). */
template <bool Rgb, bool Mask>
constexpr Table<96> kBitTable = [] {
    Table<96> t{};
    for (int i = 0; i < 96; ++i) {
        const int pixel = Rgb ? i / 3 : i % 32;
        t.b[i] = static_cast<unsigned char>(Mask ? 0x80 >> pixel % 8 : pixel / 8);
    }
    return t;
}();
constexpr const Table<96>& kBitIndex = kBitTable<false, false>;
constexpr const Table<96>& kBitMask = kBitTable<false, true>;
constexpr const Table<96>& kRgbBitIndex = kBitTable<true, false>;
constexpr const Table<96>& kRgbBitMask = kBitTable<true, true>;

/* Output byte i of 32 grey pixels tripled reads pixel i / 3, which each
 * 16-byte lane finds at (i / 3) mod 16 of the source half it is given. */
constexpr Table<96> kTripleIndex = [] {
    Table<96> t{};
    for (int i = 0; i < 96; ++i) t.b[i] = static_cast<unsigned char>(i / 3 % 16);
    return t;
}();

/* 0xFF at the output bytes of 32 pixels of 24 bits that hold colour byte C
 * (1 green, 2 red). */
template <int C>
constexpr Table<96> kColourAt = [] {
    Table<96> t{};
    for (int i = 0; i < 96; ++i) t.b[i] = i % 3 == C ? 0xFF : 0;
    return t;
}();
constexpr const Table<96>& kGreenAt = kColourAt<1>;
constexpr const Table<96>& kRedAt = kColourAt<2>;

/* 16-byte lanes of 4 dwords r | g << 8 | b << 16 to their 12 bytes b, g, r. */
constexpr Table<32> kPack = [] {
    Table<32> t{};
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 16; ++i)
            t.b[16 * lane + i] = i < 12 ? static_cast<unsigned char>(4 * (i / 3) + 2 - i % 3) : 0x80;
    return t;
}();

/* 4 pixels of 3 bytes to 4 dwords b, g, r, 0 per lane, from byte 0 of both
 * lanes (row 0 of the table), from byte 0 of the low lane and byte 4 of the
 * high one (row 1), or from byte 4 of the low lane and byte 0 of the high
 * one (row 2). */
constexpr Table<96> kSpreadPixels = [] {
    Table<96> t{};
    for (int i = 0; i < 96; ++i) {
        const int inLane = i % 16, skip = i >= 48 && i < 80 ? 4 : 0;
        t.b[i] = inLane % 4 == 3 ? 0x80 : static_cast<unsigned char>(3 * (inLane / 4) + inLane % 4 + skip);
    }
    return t;
}();

__m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
__m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(Byte* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
void Store16(Byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

__m256i Test(__m256i bytes, __m256i mask) { return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, mask), mask); }

/* Four source bytes in every dword. */
__m256i Broadcast4(const Byte* src) {
    return _mm256_set1_epi32(
        static_cast<int>(src[0] | src[1] << 8 | src[2] << 16 | static_cast<unsigned>(src[3]) << 24));
}

/* 8 dwords to 24 output bytes, exactly: pack shuffles each lane to 12 bytes. */
void Store8Pixels(Byte* dst, __m256i dwords, __m256i pack) {
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(dwords, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    Store16(dst, _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(packed, 1));
}

/* The 16 nibbles of 8 source bytes as 16 bytes, leftmost first. */
__m128i Nibbles16(const Byte* src) {
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(s, 4), low), _mm_and_si128(s, low));
}

/* The 32 nibbles of 16 source bytes as 32 bytes, leftmost first: source
 * bytes 0-7 go to the low lane and 8-15 to the high one, where the unpack
 * of each lane finds them. */
__m256i Nibbles32(const Byte* src) {
    const __m256i s = _mm256_permute4x64_epi64(_mm256_castsi128_si256(Load16(src)), 0x50);
    const __m256i low = _mm256_set1_epi8(0x0F);
    return _mm256_unpacklo_epi8(_mm256_and_si256(_mm256_srli_epi16(s, 4), low), _mm256_and_si256(s, low));
}

/* The values 16 nibbles hold, as 8 words: each byte picks bit v of its value
 * v from a low and a high table, the two joined into words. */
__m128i NibbleBits(__m128i nibbles) {
    const __m128i low = _mm_shuffle_epi8(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0), nibbles);
    const __m128i high = _mm_shuffle_epi8(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128), nibbles);
    return _mm_or_si128(_mm_unpacklo_epi8(low, high), _mm_unpackhi_epi8(low, high));
}

/* The or of 8 words. */
unsigned OrWords(__m128i words) {
    words = _mm_or_si128(words, _mm_srli_si128(words, 8));
    words = _mm_or_si128(words, _mm_srli_si128(words, 4));
    words = _mm_or_si128(words, _mm_srli_si128(words, 2));
    return static_cast<unsigned>(_mm_cvtsi128_si32(words)) & 0xFFFFu;
}

/* Bit v for each value v that 16 or 32 nibbles hold. */
unsigned Values16(__m128i nibbles) { return OrWords(NibbleBits(nibbles)); }
unsigned Values32(__m256i nibbles) {
    return OrWords(
        _mm_or_si128(NibbleBits(_mm256_castsi256_si128(nibbles)), NibbleBits(_mm256_extracti128_si256(nibbles, 1))));
}

/* The palette entries of 8 source pixels as 8 dwords r | g << 8 | b << 16,
 * each loaded alone: only the entries selected are read, and of them not the
 * flags byte, which a gather or a dword load would read. Red and green come
 * in one 16-bit load, blue is inserted beside them. */
__m128i Entry(const PALETTEENTRY* palette, Byte index) {
    std::uint16_t redGreen;
    std::memcpy(&redGreen, &palette[index].peRed, 2);
    return _mm_insert_epi8(_mm_cvtsi32_si128(redGreen), palette[index].peBlue, 2);
}
__m128i Entries4(const PALETTEENTRY* palette, const Byte* s) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(Entry(palette, s[0]), Entry(palette, s[1])),
                              _mm_unpacklo_epi32(Entry(palette, s[2]), Entry(palette, s[3])));
}
__m256i Entries8(const PALETTEENTRY* palette, const Byte* s) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Entries4(palette, s)), Entries4(palette, s + 4), 1);
}

/* The sums of the four bytes of 8 dwords, in two multiply-adds. */
__m256i SumBytes(__m256i dwords) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(dwords, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
}

/* The grey of a sum of three colour bytes, (sum + 1) / 3, is the rounding
 * multiply-high (sum * kThird + 2^14) >> 15 (one instruction, mulhrs). */
constexpr int kThird = 10923;
static_assert(
    [] {
        for (int sum = 0; sum <= 3 * 255; ++sum)
            if ((sum * kThird + (1 << 14)) >> 15 != (sum + 1) / 3) return false;
        return true;
    }(),
    "the rounding multiply-high divides by three");
__m256i GreyOfSums(__m256i sums) { return _mm256_mulhrs_epi16(sums, _mm256_set1_epi16(kThird)); }

}  // namespace

QORN_AVX2_ENTRY Size BitsToBytesAvx2(const Byte* src, Size n, Byte* dst, Byte one) {
    const __m256i index = Load(kBitIndex.b), mask = Load(kBitMask.b);
    const __m256i ones = _mm256_set1_epi8(static_cast<char>(one));
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const __m256i bits = Test(_mm256_shuffle_epi8(Broadcast4(src + 4 * i), index), mask);
        Store(dst + 32 * i, _mm256_and_si256(bits, ones));
    }
    return 32 * groups;
}

QORN_AVX2_ENTRY Size BitsToRgbAvx2(const Byte* src, Size n, Byte* dst) {
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const __m256i bytes = Broadcast4(src + 4 * i);
        for (int part = 0; part < 3; ++part) {
            const __m256i spread = _mm256_shuffle_epi8(bytes, Load(kRgbBitIndex.b + 32 * part));
            Store(dst + 96 * i + 32 * part, Test(spread, Load(kRgbBitMask.b + 32 * part)));
        }
    }
    return 32 * groups;
}

QORN_AVX2_ENTRY Size NibblesToBytesAvx2(const Byte* src, Size n, Byte* dst) {
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) Store(dst + 32 * i, Nibbles32(src + 16 * i));
    return 32 * groups;
}

QORN_AVX2_ENTRY Size NibblesToGreyAvx2(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    __m256i greys = _mm256_broadcastsi128_si256(Load16(table.grey));
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const __m256i index = Nibbles32(src + 16 * i);
        if (table.loaded != 0xFFFFu) {
            const unsigned wanted = Values32(index);
            if (wanted & ~table.loaded) {
                Select(table, wanted);
                greys = _mm256_broadcastsi128_si256(Load16(table.grey));
            }
        }
        Store(dst + 32 * i, _mm256_shuffle_epi8(greys, index));
    }
    // A last half group in one 16-byte step: an A4 row ends with one, and the
    // portable body would spend more on it (a tenth of the run's instructions).
    if (n % 32 < 16) return 32 * groups;
    const __m128i index = Nibbles16(src + 16 * groups);
    if (table.loaded != 0xFFFFu) Select(table, Values16(index));
    Store16(dst + 32 * groups, _mm_shuffle_epi8(Load16(table.grey), index));
    return 32 * groups + 16;
}

QORN_AVX2_ENTRY Size NibblesToRgbAvx2(const Byte* src, Size n, Byte* dst, NibblePalette& table) {
    // Each output byte takes the index of its pixel (as grey to 24-bit takes
    // the grey) and looks it up in the plane of its colour byte, one lookup of
    // each plane and two selects per 32 output bytes.
    __m256i planes[3];
    const auto loadPlanes = [&] {
        for (int c = 0; c < 3; ++c) planes[c] = _mm256_broadcastsi128_si256(Load16(table.planes[c]));
    };
    const auto lookUp = [&](__m256i index, int at) {
        const __m256i blueGreen = _mm256_blendv_epi8(_mm256_shuffle_epi8(planes[0], index),
                                                     _mm256_shuffle_epi8(planes[1], index), Load(kGreenAt.b + at));
        return _mm256_blendv_epi8(blueGreen, _mm256_shuffle_epi8(planes[2], index), Load(kRedAt.b + at));
    };
    loadPlanes();
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const __m256i index = Nibbles32(src + 16 * i);
        if (table.loaded != 0xFFFFu) {
            const unsigned wanted = Values32(index);
            if (wanted & ~table.loaded) {
                Select(table, wanted);
                loadPlanes();
            }
        }
        // Output parts 0 and 2 take their pixels from one half of the index
        // in both lanes.
        const __m256i sources[3] = {_mm256_permute2x128_si256(index, index, 0x00), index,
                                    _mm256_permute2x128_si256(index, index, 0x11)};
        for (int part = 0; part < 3; ++part) {
            const __m256i spread = _mm256_shuffle_epi8(sources[part], Load(kTripleIndex.b + 32 * part));
            Store(dst + 96 * i + 32 * part, lookUp(spread, 32 * part));
        }
    }
    // A last half group in three 16-byte parts, as the grey body's.
    if (n % 32 < 16) return 32 * groups;
    const __m128i index = Nibbles16(src + 16 * groups);
    if (table.loaded != 0xFFFFu) {
        Select(table, Values16(index));
        loadPlanes();
    }
    for (int part = 0; part < 3; ++part) {
        const __m128i spread = _mm_shuffle_epi8(index, Load16(kTripleIndex.b + 16 * part));
        Store16(dst + 96 * groups + 16 * part,
                _mm256_castsi256_si128(lookUp(_mm256_castsi128_si256(spread), 16 * part)));
    }
    return 32 * groups + 16;
}

QORN_AVX2_ENTRY Size PaletteToGreyAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    const Size groups = n / 16;
    for (Size i = 0; i < groups; ++i) {
        const __m256i a = SumBytes(Entries8(palette, src + 16 * i));
        const __m256i b = SumBytes(Entries8(palette, src + 16 * i + 8));
        // packus works per lane: a0-3 b0-3 | a4-7 b4-7, put back in order.
        const __m256i sums = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        const __m256i grey = GreyOfSums(sums);
        Store16(dst + 16 * i, _mm_packus_epi16(_mm256_castsi256_si128(grey), _mm256_extracti128_si256(grey, 1)));
    }
    return 16 * groups;
}

QORN_AVX2_ENTRY Size PaletteToRgbAvx2(const Byte* src, Size n, Byte* dst, const PALETTEENTRY* palette) {
    const __m256i pack = Load(kPack.b);
    const Size groups = n / 8;
    for (Size i = 0; i < groups; ++i) Store8Pixels(dst + 24 * i, Entries8(palette, src + 8 * i), pack);
    return 8 * groups;
}

QORN_AVX2_ENTRY Size RgbToGreyAvx2(const Byte* src, Size n, Byte* dst) {
    // Lanes hold pixels 0-3 | 4-7 (a), 8-11 | 12-15 (b), and so on, each
    // pixel spread to a dword with a zero fourth byte. A load 4 bytes before pixels 8g finds them in its
    // low lane from byte 4 and pixels 8g + 4 in its high lane from byte 0,
    // so that one 32-byte load serves two lanes; the group that begins the
    // run and the one that ends it take their lanes from two 16-byte loads
    // instead, so as not to read outside the run.
    const __m256i both0 = Load(kSpreadPixels.b), high4 = Load(kSpreadPixels.b + 32);
    const __m256i low4 = Load(kSpreadPixels.b + 64);
    const auto sums = [](__m256i lanes, __m256i spread) { return SumBytes(_mm256_shuffle_epi8(lanes, spread)); };
    const auto halves = [](const Byte* s, int high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(s)), Load16(s + high), 1);
    };
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const Byte* s = src + 96 * i;
        const __m256i a = i == 0 ? sums(halves(s, 12), both0) : sums(Load(s - 4), low4);
        const __m256i b = sums(Load(s + 20), low4), c = sums(Load(s + 44), low4);
        const __m256i d = i + 1 == groups ? sums(halves(s + 72, 8), high4) : sums(Load(s + 68), low4);
        const __m256i low = GreyOfSums(_mm256_packs_epi32(a, b)), high = GreyOfSums(_mm256_packs_epi32(c, d));
        // Dwords now hold pixels 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31.
        const __m256i grey =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        Store(dst + 32 * i, grey);
    }
    return 32 * groups;
}

QORN_AVX2_ENTRY Size GreyToRgbAvx2(const Byte* src, Size n, Byte* dst) {
    const __m256i index[3] = {Load(kTripleIndex.b), Load(kTripleIndex.b + 32), Load(kTripleIndex.b + 64)};
    const Size groups = n / 32;
    for (Size i = 0; i < groups; ++i) {
        const Byte* s = src + 32 * i;
        // Output parts 0 and 2 take their pixels from one source half in both
        // lanes, loaded so by the load itself rather than by a lane shuffle.
        const __m256i sources[3] = {_mm256_broadcastsi128_si256(Load16(s)), Load(s),
                                    _mm256_broadcastsi128_si256(Load16(s + 16))};
        for (int part = 0; part < 3; ++part)
            Store(dst + 96 * i + 32 * part, _mm256_shuffle_epi8(sources[part], index[part]));
    }
    return 32 * groups;
}

}  // namespace qkern

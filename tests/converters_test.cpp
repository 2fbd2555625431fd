/*
 * converters_test.cpp - the ten WA_Conv_* row converters: the worked examples
 * as one table, the grey rounding, counts of 0 or less, the unread start of
 * the byte sources, and the bit and nibble addressing at every start.
 *
 * Sources are vectors of exactly the bytes that hold the requested pixels, so
 * that a sanitizer catches any read past them; outputs carry guard bytes that
 * must stay as they were. Every converter is compared with its per-pixel
 * definition of reference.h on random runs, once with the SIMD bodies the
 * processor offers and once with the portable ones forced; the worked
 * examples hold that definition to literal bytes as well. The palette
 * converters are run with flags bytes of several values, poisoned under
 * AddressSanitizer, and the grey converters over every sum of three bytes.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QORN_TEST_ASAN 1
#endif
#ifdef QORN_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "checked.h"
#include "library_converters.h"
#include "reference.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kGuard = 0xEE;

/* Entries 1 to 3 as in the worked examples; the flags bytes must not matter. */
const std::vector<PALETTEENTRY> kPalette = [] {
    std::vector<PALETTEENTRY> entries(256);
    for (int i = 0; i < 256; ++i)
        entries[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0xA5};
    entries[1] = PALETTEENTRY{7, 14, 31, 0xFF};
    entries[2] = PALETTEENTRY{14, 27, 60, 0x01};
    entries[3] = PALETTEENTRY{21, 40, 89, 0x80};
    return entries;
}();

/* The index of a converter in ref::kConverters and kLibraryConverters. */
int Find(const char* name) {
    for (int i = 0; i < ref::kConverterCount; ++i)
        if (std::string(ref::kConverters[i].name) == name) return i;
    throw std::logic_error(name);
}

/* Runs a converter of the library, with the example palette, into a guarded
 * buffer; returns the written part, and fails the test when a guard byte
 * changed. */
Bytes Convert(int which, const Bytes& src, int start, int count) {
    const ref::Converter& c = ref::kConverters[which];
    const std::size_t size = count > 0 ? static_cast<std::size_t>(count) * c.outBytes : 0;
    Bytes out(size + 8, kGuard);
    kLibraryConverters[which](src.empty() ? nullptr : src.data(), start, count, out.data(), kPalette.data());
    for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << c.name << " wrote past its output";
    out.resize(size);
    return out;
}

/* The definition's pixels for the same run and palette. */
Bytes Defined(int which, const Bytes& src, int start, int count, const PALETTEENTRY* palette) {
    Bytes out(static_cast<std::size_t>(std::max(count, 0)) * ref::kConverters[which].outBytes);
    ref::Convert(which, src.data(), start, count, out.data(), palette);
    return out;
}

}  // namespace

using Converters = Checked;

TEST_F(Converters, WorkedExamples) {
    const struct {
        const char* name;
        Bytes src;
        int start, count;
        Bytes expected;
    } cases[] = {
        {"WA_Conv_1_To_8", {0xA5, 0x3C}, 0, 10, {1, 0, 1, 0, 0, 1, 0, 1, 0, 0}},
        {"WA_Conv_1_To_8", {0xA5, 0x3C}, 5, 6, {1, 0, 1, 0, 0, 1}},
        {"WA_Conv_1_To_8", {0x00, 0x05}, 13, 3, {1, 0, 1}},
        {"WA_Conv_1_To_Gray", {0xA5, 0x3C}, 5, 6, {255, 0, 255, 0, 0, 255}},
        {"WA_Conv_1_To_RGB", {0xA5, 0x3C}, 6, 3, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"WA_Conv_4_To_8", {0x12, 0x34, 0x5F}, 1, 4, {2, 3, 4, 5}},
        {"WA_Conv_4_To_8", {0x12, 0x34}, 3, 1, {4}},
        {"WA_Conv_4_To_Gray", {0x12, 0x34}, 0, 3, {17, 34, 50}},
        {"WA_Conv_4_To_RGB", {0x12, 0x34}, 1, 2, {60, 27, 14, 89, 40, 21}},
        {"WA_Conv_8_To_Gray", {1, 2, 3}, 0, 3, {17, 34, 50}},
        {"WA_Conv_8_To_RGB", {3, 2}, 0, 2, {89, 40, 21, 60, 27, 14}},
        // Greys of (0, 0, 2), (1, 1, 0), (0, 0, 1), (10, 20, 31), (255, 255, 255).
        {"WA_Conv_RGB_To_Gray", {0, 0, 2, 1, 1, 0, 0, 0, 1, 10, 20, 31, 255, 255, 255}, 0, 5, {1, 1, 0, 20, 255}},
        {"WA_Conv_Gray_To_RGB", {7, 200}, 0, 2, {7, 7, 7, 200, 200, 200}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convert(Find(c.name), c.src, c.start, c.count), c.expected) << c.name << " start " << c.start;
        EXPECT_EQ(Defined(Find(c.name), c.src, c.start, c.count, kPalette.data()), c.expected)
            << "the definition of " << c.name << " start " << c.start;
    }
}

TEST_F(Converters, EightBitToGreyWithTheGreyRampKeepsEachIndex) {
    Bytes ramp(256), out(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<unsigned char>(i);
    WA_Conv_8_To_Gray(ramp.data(), 0, 256, out.data(), ref::StartPalette(WA_TYPE_GRAY, nullptr).data());
    EXPECT_EQ(out, ramp);
}

TEST_F(Converters, CountOfZeroOrLessReadsAndWritesNothing) {
    for (int which = 0; which < ref::kConverterCount; ++which)
        for (int count : {0, -3, INT_MIN}) {
            // A null source would fault if it were read.
            EXPECT_TRUE(Convert(which, Bytes{}, 0, count).empty())
                << ref::kConverters[which].name << " count " << count;
        }
}

TEST_F(Converters, ByteSourcesDoNotReadStart) {
    const Bytes src = {3, 1, 200, 9, 0, 255};
    for (const char* name : {"WA_Conv_8_To_Gray", "WA_Conv_RGB_To_Gray", "WA_Conv_8_To_RGB", "WA_Conv_Gray_To_RGB"}) {
        const int which = Find(name);
        const int count = std::string(name) == "WA_Conv_RGB_To_Gray" ? 2 : 6;
        const Bytes first = Convert(which, src, 0, count);
        for (int start : {1, 5, -7, INT_MAX})
            EXPECT_EQ(Convert(which, src, start, count), first) << name << " start " << start;
    }
}

// Every start in the first two bytes and counts across several bytes, against
// the pixel layout of the image rows.
TEST_F(Converters, BitAndNibbleSourcesAtEveryStart) {
    std::mt19937 random(8);
    for (int start = 0; start < 16; ++start)
        for (int count = 1; count <= 40; ++count) {
            for (int type : {WA_TYPE_1, WA_TYPE_4}) {
                Bytes src(ref::RunBytes(ref::PixelBits(type), start + count));
                for (auto& b : src) b = static_cast<unsigned char>(random());
                const char* const names[2][3] = {{"WA_Conv_1_To_8", "WA_Conv_1_To_Gray", "WA_Conv_1_To_RGB"},
                                                 {"WA_Conv_4_To_8", "WA_Conv_4_To_Gray", "WA_Conv_4_To_RGB"}};
                for (const char* name : names[type == WA_TYPE_4])
                    ASSERT_EQ(Convert(Find(name), src, start, count),
                              Defined(Find(name), src, start, count, kPalette.data()))
                        << name << " start " << start << " count " << count;
            }
        }
}

class ConvertersAgainstDefinition : public Checked, public ::testing::WithParamInterface<bool> {};

// Random runs at every start of two source bytes, every count up to a few
// hundred and whole page rows, with a random palette whose flags differ.
TEST_P(ConvertersAgainstDefinition, EveryConverterMatchesItsPerPixelDefinition) {
    const LevelScope scope(GetParam() ? kPortableLevel : kBestLevel);
    const unsigned seed = 20240 + GetParam();
    std::mt19937 random(seed);
    std::vector<int> counts;
    for (int n = 1; n <= 260; ++n) counts.push_back(n);
    for (int n : {511, 1031, 2479, 2480}) counts.push_back(n);
    for (int which = 0; which < ref::kConverterCount; ++which) {
        const ref::Converter& d = ref::kConverters[which];
        std::vector<PALETTEENTRY> palette(static_cast<std::size_t>(d.paletteSize));
        for (auto& e : palette) e = PALETTEENTRY{BYTE(random()), BYTE(random()), BYTE(random()), BYTE(random())};
        const PALETTEENTRY* entries = d.paletteSize ? palette.data() : nullptr;
        const bool packed = d.srcBits < 8;
        for (int start = 0; start < 16; ++start)
            for (int count : counts) {
                const int first = packed ? start : 0;
                Bytes src(ref::RunBytes(d.srcBits, first + count));
                for (auto& b : src) b = static_cast<unsigned char>(random());
                const std::size_t size = static_cast<std::size_t>(count) * d.outBytes;
                const Bytes expected = Defined(which, src, first, count, entries);
                Bytes out(size + 16, kGuard);
                // The byte sources get a start they must not read.
                kLibraryConverters[which](src.data(), packed ? start : start * 977 - 5000, count, out.data(), entries);
                const Bytes guard(out.begin() + static_cast<long>(size), out.end());
                out.resize(size);
                const bool same = out == expected && guard == Bytes(16, kGuard);
                ASSERT_TRUE(same) << d.name << " start " << start << " count " << count << " seed " << seed
                                  << (out == expected ? ": wrote past its output" : ": wrong pixels");
            }
    }
}

INSTANTIATE_TEST_SUITE_P(SimdAndPortable, ConvertersAgainstDefinition, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Portable" : "Simd");
                         });

// A caller whose pixels use only the first entries may pass only those: long
// runs too read no entry that no pixel selects (ASan sees a read past the
// four entries given).
TEST_P(ConvertersAgainstDefinition, FourBitRunsReadOnlyTheEntriesTheirPixelsSelect) {
    const LevelScope scope(GetParam() ? kPortableLevel : kBestLevel);
    const std::vector<PALETTEENTRY> four = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 2, 3, 0}};
    for (int start : {0, 1}) {
        const int count = 2480;
        Bytes src(ref::RunBytes(4, start + count));
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i % 4) << 4 | (i + 1) % 4);
        auto* entries = new PALETTEENTRY[4];  // exactly sized, so that a read past it is caught
        std::copy(four.begin(), four.end(), entries);
        Bytes grey(static_cast<std::size_t>(count)), rgb(3 * static_cast<std::size_t>(count));
        WA_Conv_4_To_Gray(src.data(), start, count, grey.data(), entries);
        WA_Conv_4_To_RGB(src.data(), start, count, rgb.data(), entries);
        delete[] entries;
        EXPECT_EQ(grey, Defined(Find("WA_Conv_4_To_Gray"), src, start, count, four.data())) << "start " << start;
        EXPECT_EQ(rgb, Defined(Find("WA_Conv_4_To_RGB"), src, start, count, four.data())) << "start " << start;
    }
}

// Entries first selected late in a long run, after many bytes that select
// only a few: each pixel still gets its own entry's colour.
TEST_P(ConvertersAgainstDefinition, FourBitEntriesFirstSelectedLateInARun) {
    const LevelScope scope(GetParam() ? kPortableLevel : kBestLevel);
    std::vector<PALETTEENTRY> sixteen(16);
    for (int i = 0; i < 16; ++i) sixteen[i] = {BYTE(16 * i + 1), BYTE(255 - 7 * i), BYTE(3 * i * i), 0};
    std::mt19937 random(77);
    for (int start : {0, 1}) {
        const int count = 2480;
        Bytes src(ref::RunBytes(4, start + count));
        for (std::size_t i = 0; i < src.size(); ++i) {
            // Values 0 to 2 up to byte 700, then one more value every 20 bytes.
            const unsigned values = i < 700 ? 3 : std::min<unsigned>(16, 3 + static_cast<unsigned>(i - 700) / 20);
            src[i] = static_cast<unsigned char>(random() % values << 4 | random() % values);
        }
        auto* entries = new PALETTEENTRY[16];
        std::copy(sixteen.begin(), sixteen.end(), entries);
        Bytes grey(static_cast<std::size_t>(count)), rgb(3 * static_cast<std::size_t>(count));
        WA_Conv_4_To_Gray(src.data(), start, count, grey.data(), entries);
        WA_Conv_4_To_RGB(src.data(), start, count, rgb.data(), entries);
        delete[] entries;
        EXPECT_EQ(grey, Defined(Find("WA_Conv_4_To_Gray"), src, start, count, sixteen.data())) << "start " << start;
        EXPECT_EQ(rgb, Defined(Find("WA_Conv_4_To_RGB"), src, start, count, sixteen.data())) << "start " << start;
    }
}

namespace {

/* A palette of `size` entries with the given colours and flags. With
 * AddressSanitizer the flags byte of every odd entry, the last byte of an
 * 8-byte granule, is poisoned, so that any read of it is reported. */
class FlagsPoisonedPalette {
public:
    FlagsPoisonedPalette(const std::vector<PALETTEENTRY>& colours, BYTE flags) : entries(colours.size()) {
        for (std::size_t i = 0; i < colours.size(); ++i) entries[i] = colours[i], entries[i].peFlags = flags;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entries.data()) % 8, 0u);
#ifdef QORN_TEST_ASAN
        for (std::size_t i = 1; i < entries.size(); i += 2) ASAN_POISON_MEMORY_REGION(&entries[i].peFlags, 1);
#endif
    }
    ~FlagsPoisonedPalette() {
#ifdef QORN_TEST_ASAN
        ASAN_UNPOISON_MEMORY_REGION(entries.data(), entries.size() * sizeof(PALETTEENTRY));
#endif
    }
    FlagsPoisonedPalette(const FlagsPoisonedPalette&) = delete;
    FlagsPoisonedPalette& operator=(const FlagsPoisonedPalette&) = delete;
    const PALETTEENTRY* data() const { return entries.data(); }

private:
    std::vector<PALETTEENTRY> entries;
};

}  // namespace

// The flags byte of a palette entry is never read: whatever the flags hold,
// every palette converter gives its definition's pixels, on runs whose pixels
// select every entry, for each body length and the heads and tails around
// them; with AddressSanitizer a read of an odd entry's flags stops the test.
TEST_P(ConvertersAgainstDefinition, PaletteFlagsAreNeverRead) {
    const LevelScope scope(GetParam() ? kPortableLevel : kBestLevel);
    std::mt19937 random(31);
    for (const char* name : {"WA_Conv_4_To_Gray", "WA_Conv_4_To_RGB", "WA_Conv_8_To_Gray", "WA_Conv_8_To_RGB"}) {
        const int which = Find(name);
        const ref::Converter& d = ref::kConverters[which];
        std::vector<PALETTEENTRY> colours(static_cast<std::size_t>(d.paletteSize));
        for (auto& e : colours) e = PALETTEENTRY{BYTE(random()), BYTE(random()), BYTE(random()), 0};
        for (int start : {0, 1})
            for (int count : {7, 64, 700}) {
                const int first = d.srcBits < 8 ? start : 0;
                Bytes src(ref::RunBytes(d.srcBits, first + count));
                for (std::size_t i = 0; i < src.size(); ++i)
                    src[i] = d.srcBits == 8
                                 ? static_cast<unsigned char>(i + random() % 2)
                                 : static_cast<unsigned char>((2 * i) % 16 << 4 | (2 * i + 1 + random() % 2) % 16);
                const Bytes expected = Defined(which, src, first, count, colours.data());
                for (BYTE flags : {0x00, 0xFF, 0x5A}) {
                    const FlagsPoisonedPalette palette(colours, flags);
                    Bytes out(static_cast<std::size_t>(count) * d.outBytes);
                    kLibraryConverters[which](src.data(), start, count, out.data(), palette.data());
                    ASSERT_EQ(out, expected)
                        << name << " start " << start << " count " << count << " flags " << int{flags};
                }
            }
    }
}

// Every sum of three colour bytes, 0 to 765, once through each grey converter
// that sums them (the 8-bit one over three palettes of 256 sums).
TEST_P(ConvertersAgainstDefinition, GreyOfEverySum) {
    const LevelScope scope(GetParam() ? kPortableLevel : kBestLevel);
    auto colour = [](int sum) {
        return PALETTEENTRY{BYTE(std::min(sum, 255)), BYTE(std::clamp(sum - 255, 0, 255)), BYTE(std::max(sum - 510, 0)),
                            0};
    };
    Bytes rgb;
    for (int sum = 0; sum <= 765; ++sum) {
        const PALETTEENTRY c = colour(sum);
        rgb.insert(rgb.end(), {c.peBlue, c.peGreen, c.peRed});
    }
    EXPECT_EQ(Convert(Find("WA_Conv_RGB_To_Gray"), rgb, 0, 766),
              Defined(Find("WA_Conv_RGB_To_Gray"), rgb, 0, 766, nullptr));
    Bytes indexes(256);
    for (int i = 0; i < 256; ++i) indexes[i] = static_cast<unsigned char>(i);
    for (int first : {0, 256, 510}) {
        std::vector<PALETTEENTRY> palette(256);
        for (int i = 0; i < 256; ++i) palette[i] = colour(first + i);
        Bytes grey(256);
        WA_Conv_8_To_Gray(indexes.data(), 0, 256, grey.data(), palette.data());
        EXPECT_EQ(grey, Defined(Find("WA_Conv_8_To_Gray"), indexes, 0, 256, palette.data())) << "sums from " << first;
    }
}

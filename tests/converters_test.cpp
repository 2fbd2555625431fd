/*
 * converters_test.cpp - the ten WA_Conv_* row converters: the worked examples
 * as one table, the grey rounding, counts of 0 or less, the unread start of
 * the byte sources, and the bit and nibble addressing at every start.
 *
 * Sources are vectors of exactly the bytes that hold the requested pixels, so
 * that a sanitizer catches any read past them; outputs carry guard bytes that
 * must stay as they were. Every converter is compared with its per-pixel
 * definition on random runs, once with the SIMD bodies the processor offers
 * and once with the portable ones forced.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "checked.h"
#include "transfer_model.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Converter = void (*)(const unsigned char* src, int start, int count, unsigned char* dst);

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

const std::vector<PALETTEENTRY> kGreyRamp = [] {
    std::vector<PALETTEENTRY> entries(256);
    for (int i = 0; i < 256; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        entries[i] = PALETTEENTRY{v, v, v, 0};
    }
    return entries;
}();

struct Named {
    const char* name;
    Converter convert;
    int outBytes;  // per pixel
};

// The palette functions bound to the example palette.
const Named kAll[] = {
    {"WA_Conv_1_To_8", WA_Conv_1_To_8, 1},
    {"WA_Conv_4_To_8", WA_Conv_4_To_8, 1},
    {"WA_Conv_1_To_Gray", WA_Conv_1_To_Gray, 1},
    {"WA_Conv_4_To_Gray",
     [](const unsigned char* s, int start, int n, unsigned char* d) {
         WA_Conv_4_To_Gray(s, start, n, d, kPalette.data());
     },
     1},
    {"WA_Conv_8_To_Gray",
     [](const unsigned char* s, int start, int n, unsigned char* d) {
         WA_Conv_8_To_Gray(s, start, n, d, kPalette.data());
     },
     1},
    {"WA_Conv_RGB_To_Gray", WA_Conv_RGB_To_Gray, 1},
    {"WA_Conv_1_To_RGB", WA_Conv_1_To_RGB, 3},
    {"WA_Conv_4_To_RGB",
     [](const unsigned char* s, int start, int n, unsigned char* d) {
         WA_Conv_4_To_RGB(s, start, n, d, kPalette.data());
     },
     3},
    {"WA_Conv_8_To_RGB",
     [](const unsigned char* s, int start, int n, unsigned char* d) {
         WA_Conv_8_To_RGB(s, start, n, d, kPalette.data());
     },
     3},
    {"WA_Conv_Gray_To_RGB", WA_Conv_Gray_To_RGB, 3},
};

const Named& Find(const char* name) {
    for (const Named& n : kAll)
        if (std::string(n.name) == name) return n;
    throw std::logic_error(name);
}

/* Runs a converter into a guarded buffer; returns the written part, and fails
 * the test when a guard byte changed. */
Bytes Convert(const Named& c, const Bytes& src, int start, int count) {
    const std::size_t size = count > 0 ? static_cast<std::size_t>(count) * c.outBytes : 0;
    Bytes out(size + 8, kGuard);
    c.convert(src.empty() ? nullptr : src.data(), start, count, out.data());
    for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << c.name << " wrote past its output";
    out.resize(size);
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
    for (const auto& c : cases)
        EXPECT_EQ(Convert(Find(c.name), c.src, c.start, c.count), c.expected) << c.name << " start " << c.start;
}

TEST_F(Converters, EightBitToGreyWithTheGreyRampKeepsEachIndex) {
    Bytes ramp(256), out(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<unsigned char>(i);
    WA_Conv_8_To_Gray(ramp.data(), 0, 256, out.data(), kGreyRamp.data());
    EXPECT_EQ(out, ramp);
}

TEST_F(Converters, CountOfZeroOrLessReadsAndWritesNothing) {
    for (const Named& c : kAll)
        for (int count : {0, -3, INT_MIN}) {
            // A null source would fault if it were read.
            EXPECT_TRUE(Convert(c, Bytes{}, 0, count).empty()) << c.name << " count " << count;
        }
}

TEST_F(Converters, ByteSourcesDoNotReadStart) {
    const Bytes src = {3, 1, 200, 9, 0, 255};
    for (const char* name : {"WA_Conv_8_To_Gray", "WA_Conv_RGB_To_Gray", "WA_Conv_8_To_RGB", "WA_Conv_Gray_To_RGB"}) {
        const Named& c = Find(name);
        const int count = std::string(name) == "WA_Conv_RGB_To_Gray" ? 2 : 6;
        const Bytes first = Convert(c, src, 0, count);
        for (int start : {1, 5, -7, INT_MAX})
            EXPECT_EQ(Convert(c, src, start, count), first) << name << " start " << start;
    }
}

// Every start in the first two bytes and counts across several bytes, against
// the pixel layout of the image rows.
TEST_F(Converters, BitAndNibbleSourcesAtEveryStart) {
    std::mt19937 random(8);
    for (int start = 0; start < 16; ++start)
        for (int count = 1; count <= 40; ++count) {
            for (int type : {WA_TYPE_1, WA_TYPE_4}) {
                const int bits = type == WA_TYPE_1 ? 1 : 4;
                Bytes src(static_cast<std::size_t>(((start + count) * bits + 7) / 8));
                for (auto& b : src) b = static_cast<unsigned char>(random());
                Bytes index, grey, rgb;
                for (int k = 0; k < count; ++k) {
                    const unsigned v = model::GetPixel(src.data(), start + k, type);
                    index.push_back(static_cast<unsigned char>(v));
                    const PALETTEENTRY& e = kPalette[v];
                    const unsigned char g = static_cast<unsigned char>(
                        type == WA_TYPE_1 ? 255 * v : (e.peRed + e.peGreen + e.peBlue + 1) / 3);
                    grey.push_back(g);
                    for (unsigned char byte : type == WA_TYPE_1 ? Bytes{g, g, g} : Bytes{e.peBlue, e.peGreen, e.peRed})
                        rgb.push_back(byte);
                }
                const char* const names[2][3] = {{"WA_Conv_1_To_8", "WA_Conv_1_To_Gray", "WA_Conv_1_To_RGB"},
                                                 {"WA_Conv_4_To_8", "WA_Conv_4_To_Gray", "WA_Conv_4_To_RGB"}};
                const Bytes* expected[3] = {&index, &grey, &rgb};
                for (int f = 0; f < 3; ++f) {
                    const char* name = names[type == WA_TYPE_4][f];
                    ASSERT_EQ(Convert(Find(name), src, start, count), *expected[f])
                        << name << " start " << start << " count " << count;
                }
            }
        }
}

namespace {

/* All ten with their palette argument, and the per-pixel definition of each. */
struct Definition {
    const char* name;
    int srcBits;      // 1, 4, 8 or 24
    int outBytes;     // 1 or 3
    int paletteSize;  // entries the caller passes; 0 for none
    void (*convert)(const unsigned char* src, int start, int count, unsigned char* dst, const PALETTEENTRY* palette);
    enum { Index, Grey, Colour } output;
};

const Definition kDefinitions[] = {
    {"WA_Conv_1_To_8", 1, 1, 0, [](auto s, int a, int n, auto d, auto) { WA_Conv_1_To_8(s, a, n, d); },
     Definition::Index},
    {"WA_Conv_1_To_Gray", 1, 1, 0, [](auto s, int a, int n, auto d, auto) { WA_Conv_1_To_Gray(s, a, n, d); },
     Definition::Grey},
    {"WA_Conv_1_To_RGB", 1, 3, 0, [](auto s, int a, int n, auto d, auto) { WA_Conv_1_To_RGB(s, a, n, d); },
     Definition::Colour},
    {"WA_Conv_4_To_8", 4, 1, 0, [](auto s, int a, int n, auto d, auto) { WA_Conv_4_To_8(s, a, n, d); },
     Definition::Index},
    {"WA_Conv_4_To_Gray", 4, 1, 16, WA_Conv_4_To_Gray, Definition::Grey},
    {"WA_Conv_4_To_RGB", 4, 3, 16, WA_Conv_4_To_RGB, Definition::Colour},
    {"WA_Conv_8_To_Gray", 8, 1, 256, WA_Conv_8_To_Gray, Definition::Grey},
    {"WA_Conv_8_To_RGB", 8, 3, 256, WA_Conv_8_To_RGB, Definition::Colour},
    {"WA_Conv_RGB_To_Gray", 24, 1, 0, [](auto s, int a, int n, auto d, auto) { WA_Conv_RGB_To_Gray(s, a, n, d); },
     Definition::Grey},
    {"WA_Conv_Gray_To_RGB", 8, 3, 0, [](auto s, int a, int n, auto d, auto) { WA_Conv_Gray_To_RGB(s, a, n, d); },
     Definition::Colour},
};

/* Pixel k of the run as blue, green, red; index is the source value. */
void DefinedPixel(const Definition& d, const Bytes& src, int start, int k, const PALETTEENTRY* palette,
                  unsigned char* out) {
    unsigned b, g, r, index = 0;
    if (d.srcBits == 24) {
        b = src[3 * k], g = src[3 * k + 1], r = src[3 * k + 2];
    } else {
        index =
            d.srcBits == 8 ? src[k] : model::GetPixel(src.data(), start + k, d.srcBits == 1 ? WA_TYPE_1 : WA_TYPE_4);
        if (palette)
            b = palette[index].peBlue, g = palette[index].peGreen, r = palette[index].peRed;
        else
            b = g = r = d.srcBits == 1 ? 255 * index : index;  // bilevel white, or a grey source
    }
    switch (d.output) {
    case Definition::Index: out[0] = static_cast<unsigned char>(index); break;
    case Definition::Grey: out[0] = static_cast<unsigned char>((r + g + b + 1) / 3); break;
    case Definition::Colour:
        out[0] = static_cast<unsigned char>(b), out[1] = static_cast<unsigned char>(g);
        out[2] = static_cast<unsigned char>(r);
        break;
    }
}

}  // namespace

class ConvertersAgainstDefinition : public Checked, public ::testing::WithParamInterface<bool> {};

// Random runs at every start of two source bytes, every count up to a few
// hundred and whole page rows, with a random palette whose flags differ.
TEST_P(ConvertersAgainstDefinition, EveryConverterMatchesItsPerPixelDefinition) {
    const PortableScope scope(GetParam());
    const unsigned seed = 20240 + GetParam();
    std::mt19937 random(seed);
    std::vector<int> counts;
    for (int n = 1; n <= 260; ++n) counts.push_back(n);
    for (int n : {511, 1031, 2479, 2480}) counts.push_back(n);
    for (const Definition& d : kDefinitions) {
        std::vector<PALETTEENTRY> palette(static_cast<std::size_t>(d.paletteSize));
        for (auto& e : palette) e = PALETTEENTRY{BYTE(random()), BYTE(random()), BYTE(random()), BYTE(random())};
        const PALETTEENTRY* entries = d.paletteSize ? palette.data() : nullptr;
        const bool packed = d.srcBits < 8;
        for (int start = 0; start < 16; ++start)
            for (int count : counts) {
                const int first = packed ? start : 0;
                const std::size_t bytes = packed ? static_cast<std::size_t>(((first + count) * d.srcBits + 7) / 8)
                                                 : static_cast<std::size_t>(count) * (d.srcBits / 8);
                Bytes src(bytes);
                for (auto& b : src) b = static_cast<unsigned char>(random());
                const std::size_t size = static_cast<std::size_t>(count) * d.outBytes;
                Bytes expected(size), out(size + 16, kGuard);
                for (int k = 0; k < count; ++k) DefinedPixel(d, src, first, k, entries, &expected[k * d.outBytes]);
                // The byte sources get a start they must not read.
                d.convert(src.data(), packed ? start : start * 977 - 5000, count, out.data(), entries);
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
    const PortableScope scope(GetParam());
    const std::vector<PALETTEENTRY> four = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 2, 3, 0}};
    for (int start : {0, 1}) {
        const int count = 2480;
        Bytes src(static_cast<std::size_t>((start + count + 1) / 2));
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i % 4) << 4 | (i + 1) % 4);
        auto* entries = new PALETTEENTRY[4];  // exactly sized, so that a read past it is caught
        std::copy(four.begin(), four.end(), entries);
        Bytes grey(static_cast<std::size_t>(count)), rgb(3 * static_cast<std::size_t>(count));
        WA_Conv_4_To_Gray(src.data(), start, count, grey.data(), entries);
        WA_Conv_4_To_RGB(src.data(), start, count, rgb.data(), entries);
        delete[] entries;
        for (int k = 0; k < count; ++k) {
            const PALETTEENTRY& e = four[model::GetPixel(src.data(), start + k, WA_TYPE_4)];
            ASSERT_EQ(grey[k], (e.peRed + e.peGreen + e.peBlue + 1) / 3) << "start " << start << " pixel " << k;
            ASSERT_EQ(rgb[3 * k], e.peBlue) << "start " << start << " pixel " << k;
            ASSERT_EQ(rgb[3 * k + 2], e.peRed) << "start " << start << " pixel " << k;
        }
    }
}

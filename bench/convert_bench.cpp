// convert_bench - the ten row converters over every row of an A4 page
// (2480 x 3508), each against memcpy of the same output bytes row by row
// (of the input bytes for 24-bit to grey), and the peer library's whole-page
// conversions where it has them. The pages and the reference's buffers are
// made once for the run, and every case makes one untimed pass first.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratios.h"

#ifdef QORN_BENCH_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

using Bytes = std::vector<unsigned char>;

struct Converter {
    const char* name;  // the summary line's name without "conv-"
    int srcBits;
    int outBytes;
    void (*convert)(const unsigned char* src, int start, int count, unsigned char* dst, const PALETTEENTRY* palette);
    double memcpyBound;
};

const Converter kConverters[] = {
    {"1-8", 1, 1, [](auto s, int a, int n, auto d, auto) { WA_Conv_1_To_8(s, a, n, d); }, 0.6},
    {"1-gray", 1, 1, [](auto s, int a, int n, auto d, auto) { WA_Conv_1_To_Gray(s, a, n, d); }, 0.6},
    {"1-rgb", 1, 3, [](auto s, int a, int n, auto d, auto) { WA_Conv_1_To_RGB(s, a, n, d); }, 1.0},
    {"4-8", 4, 1, [](auto s, int a, int n, auto d, auto) { WA_Conv_4_To_8(s, a, n, d); }, 1.2},
    {"4-gray", 4, 1, WA_Conv_4_To_Gray, 1.2},
    {"4-rgb", 4, 3, WA_Conv_4_To_RGB, 1.2},
    {"8-gray", 8, 1, WA_Conv_8_To_Gray, 6},
    {"8-rgb", 8, 3, WA_Conv_8_To_RGB, 1.1},
    {"rgb-gray", 24, 1, [](auto s, int a, int n, auto d, auto) { WA_Conv_RGB_To_Gray(s, a, n, d); }, 0.7},
    {"gray-rgb", 8, 3, [](auto s, int a, int n, auto d, auto) { WA_Conv_Gray_To_RGB(s, a, n, d); }, 0.6},
};

int BytesPerLine(int bits) { return (kWidth * bits + 31) / 32 * 4; }

Bytes RandomBytes(std::size_t size) {
    std::mt19937 random(5);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

const std::vector<PALETTEENTRY> kPalette = [] {
    std::vector<PALETTEENTRY> entries(256);
    const Bytes bytes = RandomBytes(4 * 256);
    std::memcpy(entries.data(), bytes.data(), bytes.size());
    return entries;
}();

/* The pages a converter reads and writes, made once per size for the whole
 * run, as the reference's buffers are. */
struct Page {
    Bytes src, out;
};
Page& PageOf(std::size_t srcBytes, std::size_t outBytes) {
    static std::map<std::pair<std::size_t, std::size_t>, Page> pages;
    Page& page = pages[{srcBytes, outBytes}];
    if (page.src.empty()) page = Page{RandomBytes(srcBytes), Bytes(outBytes)};
    return page;
}

void Convert(benchmark::State& state, const Converter& c) {
    const std::size_t srcLine = static_cast<std::size_t>(BytesPerLine(c.srcBits));
    const std::size_t outLine = static_cast<std::size_t>(kWidth) * c.outBytes;
    Page& page = PageOf(srcLine * kHeight, outLine * kHeight);
    const auto pass = [&] {
        for (int y = 0; y < kHeight; ++y)
            c.convert(page.src.data() + y * srcLine, 0, kWidth, page.out.data() + y * outLine, kPalette.data());
        benchmark::ClobberMemory();
    };
    pass();  // untimed, as the reference's first pass
    for (auto _ : state) pass();
    state.SetBytesProcessed(static_cast<long>(state.iterations() * outLine * kHeight));
}

/* memcpy of rows of `line` bytes over the page. */
void Memcpy(benchmark::State& state, std::size_t line) { MemcpyRows(state, line, kHeight, false); }

#ifdef QORN_BENCH_HAVE_LEPTONICA
/* A PIX of random pixels; depth 32 with the spare byte. */
PIX* RandomPix(int depth) {
    PIX* pix = pixCreate(kWidth, kHeight, depth);
    const std::size_t bytes = static_cast<std::size_t>(pixGetWpl(pix)) * 4 * kHeight;
    const Bytes random = RandomBytes(bytes);
    std::memcpy(pixGetData(pix), random.data(), bytes);
    return pix;
}

void Peer1To8(benchmark::State& state, unsigned char one) {
    PIX* src = RandomPix(1);
    PIX* dst = pixCreate(kWidth, kHeight, 8);
    pixConvert1To8(dst, src, 0, one);
    for (auto _ : state) benchmark::DoNotOptimize(pixConvert1To8(dst, src, 0, one));
    pixDestroy(&dst);
    pixDestroy(&src);
}

void PeerRgbToGrey(benchmark::State& state) {
    PIX* src = RandomPix(32);
    for (auto _ : state) {
        PIX* grey = pixConvertRGBToGray(src, 0, 0, 0);
        benchmark::DoNotOptimize(grey);
        pixDestroy(&grey);
    }
    pixDestroy(&src);
}
#endif

std::string Name(const Converter& c, const char* kind) { return std::string("conv/") + c.name + "/" + kind; }

const bool registered = [] {
    for (const Converter& c : kConverters) {
        benchmark::RegisterBenchmark(Name(c, "qorn").c_str(), Convert, c)->Unit(benchmark::kMillisecond);
        // 24-bit to grey is held against the bytes it reads, the others against those they write.
        const std::size_t line =
            c.srcBits == 24 ? static_cast<std::size_t>(kWidth) * 3 : static_cast<std::size_t>(kWidth) * c.outBytes;
        benchmark::RegisterBenchmark(Name(c, "memcpy").c_str(), Memcpy, line)->Unit(benchmark::kMillisecond);
        AddRatioTarget(
            {std::string("conv-") + c.name + "/memcpy", {Name(c, "qorn")}, Name(c, "memcpy"), c.memcpyBound});
    }
#ifdef QORN_BENCH_HAVE_LEPTONICA
    benchmark::RegisterBenchmark("conv/1-8/pixConvert1To8", Peer1To8, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("conv/1-gray/pixConvert1To8", Peer1To8, 255)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("conv/rgb-gray/pixConvertRGBToGray", PeerRgbToGrey)->Unit(benchmark::kMillisecond);
    AddRatioTarget({"conv-1-8/pixConvert1To8", {"conv/1-8/qorn"}, "conv/1-8/pixConvert1To8", 0.15});
    AddRatioTarget({"conv-1-gray/pixConvert1To8", {"conv/1-gray/qorn"}, "conv/1-gray/pixConvert1To8", 0.15});
    AddRatioTarget(
        {"conv-rgb-gray/pixConvertRGBToGray", {"conv/rgb-gray/qorn"}, "conv/rgb-gray/pixConvertRGBToGray", 0.1});
#endif
    return true;
}();

}  // namespace

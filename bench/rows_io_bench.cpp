// rows_io_bench - WA::PutRows and WA::GetRows of a whole fully paged A4 image
// (2480 x 3508) between the pages and a flat buffer: 8-bit and 24-bit in both
// row orders, bilevel at column 0 and at column 3 (a shift on every byte).
// Reference: memcpy of the image's row bytes between two flat buffers.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ratios.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

PALETTEENTRY kPalette[256] = {};

struct Format {
    int type;
    const char* name;
    int bits;
};
const Format kBilevel{WA_TYPE_1, "bilevel", 1}, k8Bit{WA_TYPE_8, "8-bit", 8}, k24Bit{WA_TYPE_RGB, "24-bit", 24};

/* An image of the format with every page made, and a flat buffer of its
 * rows, kept for the whole run so that no benchmark pays for making them. */
struct Paged {
    explicit Paged(int type, int bits)
        : image(type, kWidth, kHeight, kPalette), stride((kWidth * bits + 7) / 8), rows(stride * kHeight, 0x5A) {
        image.PutRows(0, 0, kWidth, kHeight, WAROWS{rows.data(), static_cast<std::ptrdiff_t>(stride), 1});
    }
    WA image;
    std::size_t stride;
    std::vector<unsigned char> rows;
};

Paged& Image(const Format& format) {
    static std::map<int, std::unique_ptr<Paged>> images;
    auto& paged = images[format.type];
    if (!paged) paged = std::make_unique<Paged>(format.type, format.bits);
    return *paged;
}

void Memcpy(benchmark::State& state, Format format) { MemcpyRows(state, Image(format).stride, kHeight, true); }

void Rows(benchmark::State& state, Format format, bool put, int x, int bottomUp) {
    Paged& paged = Image(format);
    const WAROWS rows{paged.rows.data(), static_cast<std::ptrdiff_t>(paged.stride), bottomUp};
    const auto pass = [&] {
        if (put)
            paged.image.PutRows(x, 0, kWidth - x, kHeight, rows);
        else
            paged.image.GetRows(x, 0, kWidth - x, kHeight, rows);
        benchmark::ClobberMemory();
    };
    pass();  // untimed, as the reference's first pass
    for (auto _ : state) pass();
}

std::string MemcpyName(const Format& f) { return std::string("rows/memcpy/") + f.name; }

void AddRowsTarget(const char* name, const Format& format, int x, double bound) {
    std::vector<std::string> measured;
    for (bool put : {true, false})
        for (int bottomUp : {1, 0}) {
            const std::string bench = std::string("rows/") + (put ? "put/" : "get/") + format.name + "/x" +
                                      std::to_string(x) + (bottomUp ? "/bottom-up" : "/top-down");
            benchmark::RegisterBenchmark(bench.c_str(), Rows, format, put, x, bottomUp)->Unit(benchmark::kMicrosecond);
            measured.push_back(bench);
        }
    AddRatioTarget({std::string(name) + "/memcpy", measured, MemcpyName(format), bound});
}

const bool registered = [] {
    for (const Format& f : {kBilevel, k8Bit, k24Bit})
        benchmark::RegisterBenchmark(MemcpyName(f).c_str(), Memcpy, f)->Unit(benchmark::kMicrosecond);
    AddRowsTarget("rows-8", k8Bit, 0, 1.6);
    AddRowsTarget("rows-24", k24Bit, 0, 1.8);
    AddRowsTarget("rows-1", kBilevel, 0, 1.6);
    AddRowsTarget("rows-1-shifted", kBilevel, 3, 2.0);
    return true;
}();

}  // namespace

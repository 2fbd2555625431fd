// rect_copy_bench - WA::Copy between two fully paged A4 images (2480 x 3508):
// bilevel with raster operations at aligned and unaligned columns, 8-bit,
// 24-bit and 4-bit at the same and at a shifted nibble position. References:
// memcpy of the bytes the copy writes between two flat buffers, and the peer
// library's rasterop on 1-bpp images of the same size when it is built in.
// Every case, reference or not, makes one untimed pass first.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ratios.h"

#ifdef QORN_BENCH_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kRopWidth = 2471;  // the bilevel rectangle
constexpr int kRopHeight = 3504;

PALETTEENTRY kPalette[256] = {};

struct Format {
    int type;
    const char* name;
};
const Format kBilevel{WA_TYPE_1, "bilevel"}, k4Bit{WA_TYPE_4, "4-bit"}, k8Bit{WA_TYPE_8, "8-bit"},
    k24Bit{WA_TYPE_RGB, "24-bit"};

/* A source and a destination image of one format with every page made,
 * kept for the whole run so that no benchmark pays for making pages. */
struct PagedPair {
    explicit PagedPair(int type) : src(type, kWidth, kHeight, kPalette), dst(type, kWidth, kHeight, kPalette) {
        POINT origin{0, 0}, at{0, 0};
        WA::Copy(dst, &origin, src, &at, kWidth, kHeight, 12);  // read locks make the source's pages
    }
    WA src, dst;
};

PagedPair& Pair(int type) {
    static std::map<int, std::unique_ptr<PagedPair>> pairs;
    auto& pair = pairs[type];
    if (!pair) pair = std::make_unique<PagedPair>(type);
    return *pair;
}

struct Placement {
    int srcX, dstX;
    const char* name;
};
const Placement kSrc3ToDst0{3, 0, "3to0"}, kSrc0ToDst5{0, 5, "0to5"}, kAligned{0, 0, "0to0"};

/* The reference moves the bytes that the copies write: the bilevel
 * rectangle's and the other formats' whole rows, in one call, as the copies
 * move runs of rows. */
void Memcpy(benchmark::State& state, Format format) {
    if (format.type == WA_TYPE_1)
        MemcpyRows(state, (kRopWidth + 7) / 8, kRopHeight, true);
    else
        MemcpyRows(state, static_cast<std::size_t>(Pair(format.type).src.GetBPLine()), kHeight, true);
}

void QornCopy(benchmark::State& state, int type, Placement at, int cx, int cy, int rop) {
    PagedPair& pair = Pair(type);
    const auto copy = [&] {
        POINT dstPoint{at.dstX, 0}, srcPoint{at.srcX, 0};
        benchmark::DoNotOptimize(WA::Copy(pair.dst, &dstPoint, pair.src, &srcPoint, cx, cy, rop));
        benchmark::ClobberMemory();
    };
    copy();  // untimed, as the reference's first pass
    for (auto _ : state) copy();
}

std::string MemcpyName(Format f) { return std::string("memcpy/") + f.name; }
std::string RopName(const char* who, int rop, Placement at) {
    return std::string("rop/") + who + "/" + std::to_string(rop) + "/" + at.name;
}

void RegisterRop(int rop, Placement at) {
    benchmark::RegisterBenchmark(RopName("qorn", rop, at).c_str(), QornCopy, WA_TYPE_1, at, kRopWidth, kRopHeight, rop)
        ->Unit(benchmark::kMicrosecond);
}

#ifdef QORN_BENCH_HAVE_LEPTONICA
void PeerRasterop(benchmark::State& state, Placement at, int rop) {
    PIX* src = pixCreate(kWidth, kHeight, 1);
    PIX* dst = pixCreate(kWidth, kHeight, 1);
    pixRasterop(dst, at.dstX, 0, kRopWidth, kRopHeight, rop, src, at.srcX, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pixRasterop(dst, at.dstX, 0, kRopWidth, kRopHeight, rop, src, at.srcX, 0));
        benchmark::ClobberMemory();
    }
    pixDestroy(&src);
    pixDestroy(&dst);
}

void RegisterPeerRop(int rop, Placement at) {
    benchmark::RegisterBenchmark(RopName("pixRasterop", rop, at).c_str(), PeerRasterop, at, rop)
        ->Unit(benchmark::kMicrosecond);
}
#endif

/* One summary line for a set of placements and codes, against memcpy and,
 * one target per pair of the same work, against the peer library. */
void AddRopTargets(const char* name, const std::vector<int>& rops, const std::vector<Placement>& placements,
                   double memcpyBound, double peerBound) {
    std::vector<std::string> measured;
    for (int rop : rops)
        for (const Placement& at : placements) {
            RegisterRop(rop, at);
            measured.push_back(RopName("qorn", rop, at));
#ifdef QORN_BENCH_HAVE_LEPTONICA
            if (peerBound > 0) {
                RegisterPeerRop(rop, at);
                AddRatioTarget({std::string(name) + "/pixRasterop",
                                {RopName("qorn", rop, at)},
                                RopName("pixRasterop", rop, at),
                                peerBound});
            }
#endif
        }
    AddRatioTarget({std::string(name) + "/memcpy", measured, MemcpyName(kBilevel), memcpyBound});
}

void AddCopyTarget(const char* name, Format format, Placement at, double bound) {
    const std::string bench = std::string("copy/qorn/") + format.name + "/" + at.name;
    benchmark::RegisterBenchmark(bench.c_str(), QornCopy, format.type, at, kWidth - at.srcX, kHeight, 12)
        ->Unit(benchmark::kMicrosecond);
    AddRatioTarget({std::string(name) + "/memcpy", {bench}, MemcpyName(format), bound});
}

const bool registered = [] {
    for (const Format& f : {kBilevel, k4Bit, k8Bit, k24Bit})
        benchmark::RegisterBenchmark(MemcpyName(f).c_str(), Memcpy, f)->Unit(benchmark::kMicrosecond);
    AddRopTargets("rop-unaligned", {12, 6}, {kSrc3ToDst0, kSrc0ToDst5}, 1.2, 0.3);
    AddRopTargets("rop-aligned", {12, 6}, {kAligned}, 1.1, 0.5);
    std::vector<int> others;
    for (int rop = 0; rop < 16; ++rop)
        if (rop != 12 && rop != 6) others.push_back(rop);
    AddRopTargets("rop-any", others, {kSrc3ToDst0}, 1.4, 0);
    AddCopyTarget("copy-8", k8Bit, kAligned, 1.05);
    AddCopyTarget("copy-24", k24Bit, kAligned, 1.05);
    AddCopyTarget("copy-4", k4Bit, kAligned, 1.1);
    AddCopyTarget("copy-4-shifted", k4Bit, {1, 0, "1to0"}, 1.3);
    return true;
}();

}  // namespace

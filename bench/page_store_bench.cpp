// page_store_bench - the page stores against global memory in one run, on a
// fully written 24-bit A4 image: the band walk (every band's rows out through
// GetRows, in band order), the random-band walk through a cache smaller than
// the image (8 MB of the image's 26), the rectangle copy of the whole page
// into a second image, and the image copy. Each run chooses its store while
// no page lives and global memory again after; the summary gives each store's
// time over global memory's.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ratios.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr std::size_t kSmallCache = 8u << 20;

enum class Work { kBandWalk, kRandomWalk, kRectCopy, kImageCopy };

const std::string& SwapFolder() {
    static const std::string folder = std::filesystem::temp_directory_path().string();
    return folder;
}

void Fill(WA& image) {
    std::vector<unsigned char> row(static_cast<std::size_t>(image.GetBPLine()));
    for (int y = 0; y < image.GetH(); ++y) {
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(y));
        image.PutRows(0, y, image.GetW(), 1, WAROWS{row.data(), image.GetBPLine(), 1});
    }
}

void StoreWork(benchmark::State& state, int store, Work work) {
    const std::size_t cache = work == Work::kRandomWalk ? kSmallCache : 0;
    if (!WA::SetPageStore(store, SwapFolder().c_str(), cache)) {
        std::fprintf(stderr, "page store %d cannot be chosen: a page lives, or the system refused\n", store);
        std::abort();
    }
    {
        WA image(WA_TYPE_RGB, kWidth, kHeight, nullptr);
        Fill(image);
        const int band = image.GetBandSize();
        std::vector<int> bands;
        for (int y = 0; y < kHeight; y += band) bands.push_back(y);
        if (work == Work::kRandomWalk) std::shuffle(bands.begin(), bands.end(), std::mt19937(7));
        std::vector<unsigned char> rows(static_cast<std::size_t>(band) * image.GetBPLine());
        std::unique_ptr<WA> target;
        if (work == Work::kRectCopy) {
            target = std::make_unique<WA>(WA_TYPE_RGB, kWidth, kHeight, nullptr);
            Fill(*target);
        }
        for (auto _ : state) {
            if (work == Work::kBandWalk || work == Work::kRandomWalk) {
                for (int y : bands)
                    image.GetRows(0, y, kWidth, std::min(band, kHeight - y), WAROWS{rows.data(), image.GetBPLine(), 1});
                benchmark::DoNotOptimize(rows.data());
            } else if (work == Work::kRectCopy) {
                POINT at{0, 0};
                WA::Copy(*target, &at, image, &at, kWidth, kHeight, WA_ROP_SRC);
            } else {
                WA* copy = new WA(image);
                benchmark::DoNotOptimize(copy);
                state.PauseTiming();
                delete copy;
                state.ResumeTiming();
            }
        }
    }
    WA::SetPageStore(WA_STORE_GLOBAL, nullptr, 0);
}

const bool registered = [] {
    const struct {
        int store;
        const char* name;
    } stores[] = {{WA_STORE_GLOBAL, "global"}, {WA_STORE_PAGING_FILE, "paging"}, {WA_STORE_SWAP_FOLDER, "folder"}};
    const struct {
        Work work;
        const char* name;
        double bound;  // against global memory
    } works[] = {{Work::kBandWalk, "band-walk", 1.3},
                 {Work::kRandomWalk, "random-walk", 3.0},
                 {Work::kRectCopy, "rect-copy", 0},
                 {Work::kImageCopy, "image-copy", 0}};
    for (const auto& w : works)
        for (const auto& s : stores) {
            const std::string name = std::string("store/") + s.name + "/" + w.name;
            benchmark::RegisterBenchmark(name.c_str(), StoreWork, s.store, w.work)->Unit(benchmark::kMicrosecond);
            if (s.store != WA_STORE_GLOBAL)
                AddRatioTarget({name + "/global", {name}, std::string("store/global/") + w.name, w.bound});
        }
    return true;
}();

}  // namespace

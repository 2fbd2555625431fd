// store_bench - the band window over rows that cross two bands (construction
// and write-back against memcpy of its bytes each way), the copy constructor
// of a fully paged 24-bit A4 image (against memcpy of its pixel bytes), and
// the memory an A4 image of each type holds untouched and fully written, from
// the platform layer's live block counts.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/seams.h"
#include "ratios.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

PALETTEENTRY kPalette[256] = {};

/* Locks every band for writing once, so that every page exists. */
void MakeEveryPage(WA& image) {
    WAPIX pix(&image, 1);
    for (int y = 0; y < image.GetH(); y += image.GetBandSize()) pix.GetAccessToRow(y);
}

/* An 8-bit page (12 rows a band): a writing window of one band's rows that
 * starts in the middle of a band. */
struct WindowRows {
    int first, count;
    std::size_t bytes;
};
WindowRows Rows(const WA& image) {
    const int band = image.GetBandSize();
    return {band / 2, band, static_cast<std::size_t>(band) * image.GetBPLine()};
}

void BandWindow(benchmark::State& state) {
    WA image(WA_TYPE_8, kWidth, kHeight, kPalette);
    MakeEveryPage(image);
    const WindowRows rows = Rows(image);
    const auto pass = [&] {
        WABAND window(&image, rows.first, rows.count, 2);
        benchmark::DoNotOptimize(window.GetAddress());
    };
    pass();  // untimed, as the reference's first pass
    for (auto _ : state) pass();
    state.SetBytesProcessed(static_cast<long>(state.iterations() * rows.bytes * 2));
}

void BandWindowMemcpy(benchmark::State& state) {
    const WA geometry(WA_TYPE_8, kWidth, kHeight, kPalette);
    const std::size_t bytes = Rows(geometry).bytes;
    std::vector<unsigned char> page(bytes, 1), buffer(bytes);
    const auto pass = [&] {
        std::memcpy(buffer.data(), page.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(page.data(), buffer.data(), bytes);
        benchmark::ClobberMemory();
    };
    pass();
    for (auto _ : state) pass();
    state.SetBytesProcessed(static_cast<long>(state.iterations() * bytes * 2));
}

void ImageCopy(benchmark::State& state) {
    WA image(WA_TYPE_RGB, kWidth, kHeight, nullptr);
    MakeEveryPage(image);
    delete new WA(image);  // untimed, as the reference's first pass
    for (auto _ : state) {
        WA* copy = new WA(image);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        delete copy;
        state.ResumeTiming();
    }
}

void ImageCopyMemcpy(benchmark::State& state) { MemcpyRows(state, 7440, kHeight, true); }

/* One line per type: what an untouched image holds (no page block, only its
 * palette and page table) and what a fully written one holds beyond its
 * pixel rows. Printed once, as the run's own figures. */
void Memory(benchmark::State& state) {
    static bool printed = false;
    for (auto _ : state) {
        if (printed) continue;
        printed = true;
        const struct {
            int type;
            const char* name;
        } types[] = {{WA_TYPE_1, "bilevel"},
                     {WA_TYPE_4, "4-bit"},
                     {WA_TYPE_8, "8-bit"},
                     {WA_TYPE_GRAY, "grey"},
                     {WA_TYPE_RGB, "24-bit"}};
        for (const auto& t : types) {
            const long pages0 = QornTest_LivePageBlocks(), heap0 = QornTest_LiveHeapBlocks();
            const long pageBytes0 = QornTest_LivePageBytes(), heapBytes0 = QornTest_LiveHeapBytes();
            WA* image = new WA(t.type, kWidth, kHeight, kPalette);
            const long untouchedPages = QornTest_LivePageBlocks() - pages0;
            // The image object itself, its palette and its page table.
            const long untouchedHeap = QornTest_LiveHeapBlocks() - heap0;
            const long untouchedHeapBytes = QornTest_LiveHeapBytes() - heapBytes0;
            MakeEveryPage(*image);
            const long held = QornTest_LivePageBytes() - pageBytes0 + QornTest_LiveHeapBytes() - heapBytes0;
            // The last band's page is made whole, also its rows past the height.
            const double rows = static_cast<double>(image->GetBPLine()) * image->GetH();
            const double pageRows = static_cast<double>(image->GetBPLine()) * image->GetBandSize() *
                                    ((image->GetH() + image->GetBandSize() - 1) / image->GetBandSize());
            std::printf(
                "memory %s untouched: %ld page blocks, %ld heap blocks of %ld bytes (image, palette %d "
                "entries, page table); written: %ld bytes, +%.2f%% over the pages' rows (limit 1%%), "
                "+%.2f%% over the image rows\n",
                t.name, untouchedPages, untouchedHeap, untouchedHeapBytes, image->GetPaletteSize(), held,
                100.0 * (held - pageRows) / pageRows, 100.0 * (held - rows) / rows);
            delete image;
        }
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("band-window/qorn", BandWindow)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("band-window/memcpy", BandWindowMemcpy)->Unit(benchmark::kMicrosecond);
    AddRatioTarget({"band-window/memcpy", {"band-window/qorn"}, "band-window/memcpy", 1.1});
    benchmark::RegisterBenchmark("image-copy/qorn", ImageCopy)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("image-copy/memcpy", ImageCopyMemcpy)->Unit(benchmark::kMicrosecond);
    AddRatioTarget({"image-copy/memcpy", {"image-copy/qorn"}, "image-copy/memcpy", 0.01});
    benchmark::RegisterBenchmark("memory", Memory)->Iterations(1)->Repetitions(1);
    return true;
}();

}  // namespace

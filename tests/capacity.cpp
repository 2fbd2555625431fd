// capacity - holds images whose pages together pass the address space in a
// section store, writes every band, checks every pixel, frees all, and prints
// what it held and how much address space the store's windows took:
//
//   capacity paging|folder:PATH TOTAL_MB CACHE_MB
//
// Exit status 0 when every pixel read back as written, nothing stayed
// behind and the mapped windows never passed the cache. Built with test
// seams (it reads the store's mapped bytes); run by scripts/capacity.sh and,
// in a short form, by scripts/test.sh.
#include "Qorn.h"
#include "platform/seams.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// 24-bit rows of 31680 bytes: one row a band, a page of 31736 bytes, nearly
// the whole of a 32 KB slot.
constexpr int kWidth = 10560;
constexpr int kHeight = 6000;
constexpr std::size_t kRowBytes = 3 * kWidth;

/* Address space mapped from files or sections, as the system counts it. */
std::size_t SystemMappedBytes() {
#ifdef _WIN32
    std::size_t mapped = 0;
    MEMORY_BASIC_INFORMATION info;
    for (auto* at = static_cast<unsigned char*>(nullptr); VirtualQuery(at, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED) mapped += info.RegionSize;
        unsigned char* next = static_cast<unsigned char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return mapped;
#else
    return 0;  // the store's own count is what the native run reports
#endif
}

void Pattern(std::vector<unsigned char>& row, unsigned image, unsigned y) {
    unsigned value = image * 2654435761u ^ y * 40503u;
    for (std::size_t i = 0; i < row.size(); i += 4) {
        value = value * 1664525u + 1013904223u;
        std::memcpy(&row[i], &value, 4);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: capacity paging|folder:PATH TOTAL_MB CACHE_MB\n");
        return 2;
    }
    const std::string store = argv[1];
    const bool folder = store.rfind("folder:", 0) == 0;
    const std::size_t totalMB = std::strtoul(argv[2], nullptr, 10), cacheMB = std::strtoul(argv[3], nullptr, 10);
    const std::size_t cache = cacheMB << 20;
    if (!WA::SetPageStore(folder ? WA_STORE_SWAP_FOLDER : WA_STORE_PAGING_FILE, folder ? store.c_str() + 7 : nullptr,
                          cache)) {
        std::fprintf(stderr, "capacity: the %s store cannot be opened\n", store.c_str());
        return 1;
    }
    const double imageMB = static_cast<double>(kRowBytes) * kHeight / (1 << 20);
    const auto images = static_cast<unsigned>((static_cast<double>(totalMB) + imageMB - 1) / imageMB);
    std::vector<unsigned char> row(kRowBytes + 4), back(kRowBytes + 4);
    row.resize(kRowBytes);
    back.resize(kRowBytes);
    std::vector<WA*> held;
    std::size_t mostMapped = 0, mostSystem = 0;
    long wrong = 0;
    const auto started = std::chrono::steady_clock::now();
    try {
        for (unsigned i = 0; i < images; ++i) {
            held.push_back(new WA(WA_TYPE_RGB, kWidth, kHeight, nullptr));
            for (unsigned y = 0; y < kHeight; ++y) {
                Pattern(row, i, y);
                held.back()->PutRows(0, static_cast<int>(y), kWidth, 1,
                                     WAROWS{row.data(), static_cast<std::ptrdiff_t>(kRowBytes), 1});
            }
            mostMapped = std::max(mostMapped, QornTest_MappedPageBytes());
            mostSystem = std::max(mostSystem, SystemMappedBytes());
        }
    } catch (const wabadparams&) {
        std::printf("capacity: %s refused a page after %zu images\n", store.c_str(), held.size());
    }
    const double wrote = Seconds(started);
    const auto checking = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < held.size(); ++i) {
        for (unsigned y = 0; y < kHeight; ++y) {
            Pattern(row, i, y);
            held[i]->GetRows(0, static_cast<int>(y), kWidth, 1,
                             WAROWS{back.data(), static_cast<std::ptrdiff_t>(kRowBytes), 1});
            wrong += std::memcmp(row.data(), back.data(), kRowBytes) != 0;
        }
        mostMapped = std::max(mostMapped, QornTest_MappedPageBytes());
        mostSystem = std::max(mostSystem, SystemMappedBytes());
    }
    const double checked = Seconds(checking);
    const double heldMB = imageMB * static_cast<double>(held.size());
    for (WA* image : held) image->Release();
    const long left = QornTest_LivePageBlocks();
    const bool whole = held.size() == images && wrong == 0 && left == 0 && mostMapped <= cache;
    std::printf(
        "capacity %s: %zu images of %.0f MB, %.0f MB of pages held; wrote in %.1f s, checked every pixel in "
        "%.1f s: %ld rows wrong; windows mapped at most %.1f MB of a %zu MB cache",
        store.c_str(), held.size(), imageMB, heldMB, wrote, checked, wrong, static_cast<double>(mostMapped) / (1 << 20),
        cacheMB);
#ifdef _WIN32
    std::printf("; the process's mapped views at most %.1f MB", static_cast<double>(mostSystem) / (1 << 20));
#endif
    std::printf("; %ld pages left after freeing: %s\n", left, whole ? "ok" : "FAILED");
    WA::SetPageStore(WA_STORE_GLOBAL, nullptr, 0);
    return whole ? 0 : 1;
}

/*
 * cpu.cpp - run-time processor features for the fast paths, the size of the
 * largest cache, and the switch that forces the portable paths.
 */
#include "platform/cpu.h"

#include <atomic>
#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/seams.h"

namespace {

unsigned Detect() {
    unsigned features = 0;
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) features |= qplat::kCpuSse2;
    if (__builtin_cpu_supports("avx2")) features |= qplat::kCpuAvx2;
#endif
    return features;
}

#if defined(__i386__) || defined(__x86_64__)
/* The largest cache that the deterministic cache leaf (leaf 4, or 0x8000001D
 * on processors that report it there) describes, in bytes; 0 if none. */
std::size_t LargestCacheOfLeaf(unsigned leaf) {
    std::size_t largest = 0;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(leaf, i, &a, &b, &c, &d) || (a & 0x1F) == 0) break;
        const std::size_t ways = (b >> 22) + 1, partitions = ((b >> 12) & 0x3FF) + 1, line = (b & 0xFFF) + 1;
        const std::size_t bytes = ways * partitions * line * (std::size_t{c} + 1);
        if (bytes > largest) largest = bytes;
    }
    return largest;
}
#endif

std::size_t DetectLargestCache() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return 0;
    if (a >= 4)
        if (const std::size_t bytes = LargestCacheOfLeaf(4)) return bytes;
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x8000001Du) return LargestCacheOfLeaf(0x8000001Du);
#endif
    return 0;
}

}  // namespace

namespace qplat {
namespace {

std::atomic<int>& Forced() {
    static std::atomic<int> forced{[] {
        const char* portable = std::getenv("QORN_PORTABLE");
        return portable && *portable && *portable != '0' ? 1 : 0;
    }()};
    return forced;
}

}  // namespace

unsigned CpuFeatures() {
    static const unsigned detected = Detect();
    return Forced().load(std::memory_order_relaxed) ? 0 : detected;
}

std::size_t LargestCacheBytes() {
    static const std::size_t bytes = DetectLargestCache();
    return bytes;
}

}  // namespace qplat

#ifdef QORN_TEST_SEAMS
extern "C" int QornTest_ForcePortable(int on) {
    const int was = qplat::Forced().exchange(on ? 1 : 0);
    return was;
}
#endif

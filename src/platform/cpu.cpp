/*
 * cpu.cpp - the run-time kernel level for the fast paths, capped by the
 * QORN_SIMD switch, the size of the largest cache, and whether string copies
 * are fast.
 */
#include "platform/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/seams.h"

namespace {

qplat::KernelLevel Detect() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return qplat::KernelLevel::kAvx2;
    if (__builtin_cpu_supports("sse2")) return qplat::KernelLevel::kSse2;
#endif
    return qplat::KernelLevel::kPortable;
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
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x8000001Du)
        return LargestCacheOfLeaf(0x8000001Du);
#endif
    return 0;
}

/* Enhanced or fast short rep movsb (leaf 7: EBX bit 9, EDX bit 4), which the
 * C library's memcpy uses. */
bool DetectFastStringCopies() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ((b >> 9) & 1u) || ((d >> 4) & 1u);
#else
    return false;
#endif
}

}  // namespace

namespace qplat {
namespace {

/* The level that QORN_SIMD (a level's name: portable, sse2 or avx2) asks for,
 * QORN_PORTABLE=1 being a spelling of portable; the best there is when neither is set or the
 * value is unknown. */
KernelLevel RequestedLevel() {
    const char* portable = std::getenv("QORN_PORTABLE");
    if (portable && *portable && *portable != '0') return KernelLevel::kPortable;
    const char* simd = std::getenv("QORN_SIMD");
    for (int level = 0; simd && level < kKernelLevels; ++level)
        if (std::strcmp(simd, KernelLevelName(static_cast<KernelLevel>(level))) == 0)
            return static_cast<KernelLevel>(level);
    return static_cast<KernelLevel>(kKernelLevels - 1);
}

/* The cap on the detected level: read from the environment once; a test
 * build's seam sets it too. */
KernelLevel EnvironmentLevel() {
    static const KernelLevel requested = RequestedLevel();
    return requested;
}
std::atomic<KernelLevel>& Cap() {
    static std::atomic<KernelLevel> cap{EnvironmentLevel()};
    return cap;
}

}  // namespace

KernelLevel ChosenKernelLevel() {
    static const KernelLevel detected = Detect();
    const KernelLevel cap = Cap().load(std::memory_order_relaxed);
    return cap < detected ? cap : detected;
}

const char* KernelLevelName(KernelLevel level) {
    switch (level) {
    case KernelLevel::kPortable: return "portable";
    case KernelLevel::kSse2: return "sse2";
    case KernelLevel::kAvx2: return "avx2";
    }
    return "portable";
}

std::size_t LargestCacheBytes() {
    static const std::size_t bytes = DetectLargestCache();
    return bytes;
}

bool HasFastStringCopies() {
    static const bool fast = DetectFastStringCopies();
    return fast;
}

}  // namespace qplat

extern "C" const char* WA_GetKernelLevel(void) { return qplat::KernelLevelName(qplat::ChosenKernelLevel()); }

#ifdef QORN_TEST_SEAMS
extern "C" int QornTest_CapKernelLevel(int level) {
    const auto capped = static_cast<qplat::KernelLevel>(level < 0                       ? 0
                                                        : level >= qplat::kKernelLevels ? qplat::kKernelLevels - 1
                                                                                        : level);
    return static_cast<int>(qplat::Cap().exchange(capped));
}
#endif

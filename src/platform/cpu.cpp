/*
 * cpu.cpp - run-time processor features for the fast paths, and the switch
 * that forces the portable paths.
 */
#include "platform/cpu.h"

#include <atomic>
#include <cstdlib>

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

}  // namespace qplat

extern "C" int QornTest_ForcePortable(int on) {
    const int was = qplat::Forced().exchange(on ? 1 : 0);
    return was;
}

/*
 * cpu.h - what the processor offers the fast paths, found once at run time,
 * and the switch that forces the portable paths so that tests can compare
 * both. Kept apart from the code that uses it: the fast paths are built for
 * processors that the build machine need not have.
 */
#ifndef QORN_CPU_H
#define QORN_CPU_H

#include <cstddef>

namespace qplat {

enum CpuFeature : unsigned { kCpuSse2 = 1, kCpuAvx2 = 2 };

/* The features the fast paths may use: none while the portable paths are
 * forced (QORN_PORTABLE=1 in the environment, or QornTest_ForcePortable in
 * builds with test seams). */
unsigned CpuFeatures();

/* The size of the processor's largest cache in bytes, 0 where it is unknown. */
std::size_t LargestCacheBytes();

}  // namespace qplat

#endif

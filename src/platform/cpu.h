/*
 * cpu.h - the kernel level the processor offers the fast paths, found once at
 * run time, and the size of its largest cache. Kept apart from the code that
 * uses them: the fast paths are built for processors that the build machine
 * need not have.
 */
#ifndef QORN_CPU_H
#define QORN_CPU_H

#include <cstddef>

namespace qplat {

/* Ordered: each level has every instruction of the ones below it. */
enum class KernelLevel { kPortable = 0, kSse2 = 1, kAvx2 = 2 };

/* The level the kernel tables are filled for: the best the processor runs,
 * kPortable when QORN_PORTABLE=1 is set in the environment or a test forces
 * the portable paths. */
KernelLevel ChosenKernelLevel();

/* The size of the processor's largest cache in bytes, 0 where it is unknown. */
std::size_t LargestCacheBytes();

}  // namespace qplat

#endif

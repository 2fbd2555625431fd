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
/* How many levels there are: one past the highest. */
constexpr int kKernelLevels = static_cast<int>(KernelLevel::kAvx2) + 1;

/* The level the kernel tables are used at: the best the processor runs, at
 * most the level that QORN_SIMD=portable|sse2|avx2 (or QORN_PORTABLE=1) in the
 * environment asks for, or a test build's seam. */
KernelLevel ChosenKernelLevel();

/* "portable", "sse2" or "avx2". */
const char* KernelLevelName(KernelLevel level);

/* The size of the processor's largest cache in bytes, 0 where it is unknown. */
std::size_t LargestCacheBytes();

/* Whether the processor reports fast string copies (enhanced or fast short
 * rep movsb), which the C library's memcpy uses and which then beat a loop
 * of 16-byte vectors on cached spans. */
bool HasFastStringCopies();

}  // namespace qplat

#endif

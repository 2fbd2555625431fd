/*
 * kernel_level_test.cpp - the kernel level in effect: what WA_GetKernelLevel
 * reports against what the processor has (found here with the compiler's own
 * test, not the library's), at the level the environment's QORN_SIMD asks for,
 * under the test seam that caps it and in the tests' level scopes.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checked.h"

namespace {

using KernelLevel = Checked;

const char* const kNames[] = {"portable", "sse2", "avx2"};

/* The best level this processor runs. */
int ProcessorLevel() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 2;
    if (__builtin_cpu_supports("sse2")) return 1;
#endif
    return 0;
}

/* The cap that QORN_SIMD or QORN_PORTABLE asks for; an unknown value asks for none. */
int EnvironmentCap() {
    const char* portable = std::getenv("QORN_PORTABLE");
    if (portable && *portable && *portable != '0') return 0;
    const char* simd = std::getenv("QORN_SIMD");
    for (int level = 0; simd && level < 2; ++level)
        if (std::strcmp(simd, kNames[level]) == 0) return level;
    return 2;
}

int Lower(int a, int b) { return a < b ? a : b; }

TEST_F(KernelLevel, IsTheProcessorsBestUpToTheEnvironmentsCap) {
    const char* simd = std::getenv("QORN_SIMD");
    std::printf("QORN_SIMD: %s\n", simd ? simd : "(not set)");
    EXPECT_STREQ(WA_GetKernelLevel(), kNames[Lower(ProcessorLevel(), EnvironmentCap())]);
}

TEST_F(KernelLevel, TheSeamCapsItAndFallsBackToWhatTheProcessorHas) {
    const int was = QornTest_CapKernelLevel(2);
    for (int cap = 0; cap <= 2; ++cap) {
        QornTest_CapKernelLevel(cap);
        EXPECT_STREQ(WA_GetKernelLevel(), kNames[Lower(ProcessorLevel(), cap)]) << "cap " << cap;
    }
    QornTest_CapKernelLevel(was);
    EXPECT_STREQ(WA_GetKernelLevel(), kNames[Lower(ProcessorLevel(), EnvironmentCap())]);
}

// A level scope caps the level for its extent, never raises the cap of a
// scope around it, and gives back the cap it found.
TEST_F(KernelLevel, ScopesNestAndRestoreTheCapBefore) {
    const std::string before = WA_GetKernelLevel();
    {
        const LevelScope outer(kSse2Level);
        const std::string capped = kNames[Lower(ProcessorLevel(), Lower(EnvironmentCap(), kSse2Level))];
        EXPECT_EQ(WA_GetKernelLevel(), capped);
        {
            const LevelScope inner(kPortableLevel);
            EXPECT_STREQ(WA_GetKernelLevel(), "portable");
        }
        EXPECT_EQ(WA_GetKernelLevel(), capped);
        {
            const LevelScope inner(kBestLevel);
            EXPECT_EQ(WA_GetKernelLevel(), capped);
        }
        EXPECT_EQ(WA_GetKernelLevel(), capped);
    }
    EXPECT_EQ(WA_GetKernelLevel(), before);
}

}  // namespace

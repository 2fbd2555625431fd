/*
 * checked.h - the fixture every test derives from: after each test no page
 * block is locked, and no page, heap or fixed block is left alive; no fault
 * stays armed. Every test program tells at its start the kernel level it
 * runs at ("kernels: sse2"), so that a log shows which bodies were tested.
 */
#ifndef QORN_TESTS_CHECKED_H
#define QORN_TESTS_CHECKED_H

#include <gtest/gtest.h>

#include <cstdio>

#include "Qorn.h"
#include "platform/seams.h"

inline const bool kToldKernelLevel = std::printf("kernels: %s\n", WA_GetKernelLevel()) > 0;

class Checked : public ::testing::Test {
protected:
    void SetUp() override {
        QornTest_DisarmFault();
        ASSERT_EQ(QornTest_LivePageBlocks(), 0) << "an earlier test leaked page blocks";
        ASSERT_EQ(QornTest_LiveHeapBlocks(), 0) << "an earlier test leaked heap blocks";
    }
    void TearDown() override {
        QornTest_DisarmFault();
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0) << "a page block is still locked";
        EXPECT_EQ(QornTest_LivePageBlocks(), 0) << "a page block leaked";
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0) << "a library heap block leaked";
        EXPECT_EQ(QornTest_LiveFixedBlocks(), 0) << "a fixed block leaked";
    }
};

/* The 32-bit DLL: an address space and a C heap that a test can exhaust. */
#if defined(_WIN32) && !defined(_WIN64)
constexpr bool kSmallAddressSpace = true;
#else
constexpr bool kSmallAddressSpace = false;
#endif

/* Arms a fault for one scope and disarms it on every way out. */
class FaultScope {
public:
    FaultScope(int kinds, long nth, int persistent = 0) { QornTest_ArmFault(kinds, nth, persistent); }
    ~FaultScope() { QornTest_DisarmFault(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

/* Kernel levels as the seam counts them. */
constexpr int kPortableLevel = 0, kSse2Level = 1, kBestLevel = 2;

/* Caps the kernel level for one scope at `level` (as far as the processor
 * has it), or at the cap in effect when that is lower: a scope inside another
 * or under QORN_SIMD never raises the level. Restores the cap in effect
 * before on the way out. */
class LevelScope {
public:
    explicit LevelScope(int level) : was(QornTest_CapKernelLevel(kPortableLevel)) {
        QornTest_CapKernelLevel(level < was ? level : was);
    }
    ~LevelScope() { QornTest_CapKernelLevel(was); }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    int was;
};

#endif

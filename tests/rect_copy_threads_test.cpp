/*
 * rect_copy_threads_test.cpp - rectangle copies between unrelated images on
 * several threads at once, each result checked against the per-pixel model.
 * Meant to run under ThreadSanitizer as well (ctest -L threads).
 *
 * Each thread owns its images, including a copy that shares pages with one
 * of them, so the only state the threads share is the library itself.
 */
#include <string>
#include <thread>
#include <vector>

#include "checked.h"
#include "transfer_model.h"

namespace {

char kPlanes[768];

/* Returns an empty string, or what went wrong first. */
std::string CopyManyTimes(unsigned seed) {
    std::mt19937 random(seed);
    const int type = seed % 2 ? WA_TYPE_1 : WA_TYPE_8;
    WA src(type, 2000, 90, kPlanes);
    WA original(type, 1500, 120, kPlanes);
    model::Raster from = model::Fill(src, random);
    model::Raster kept = model::Fill(original, random);
    WA dst(original);  // shares every page with original until written
    model::Raster expected = kept;
    for (int round = 0; round < 25; ++round) {
        POINT dstPoint{static_cast<LONG>(random() % 1600) - 50, static_cast<LONG>(random() % 140) - 10};
        POINT srcPoint{static_cast<LONG>(random() % 2100) - 50, static_cast<LONG>(random() % 100) - 5};
        const int cx = 1 + static_cast<int>(random() % 1200), cy = 1 + static_cast<int>(random() % 80);
        const int rop = static_cast<int>(random() % 16);
        if (WA::Copy(dst, &dstPoint, src, &srcPoint, cx, cy, rop) != 1)
            return "refused, round " + std::to_string(round);
        expected = model::Copy(expected, dstPoint, from, srcPoint, cx, cy, rop);
        if (!(model::Read(dst) == expected)) return "wrong pixels, round " + std::to_string(round);
    }
    if (!(model::Read(original) == kept)) return "the shared original changed";
    if (!(model::Read(src) == from)) return "the source changed";
    return "";
}

}  // namespace

using RectCopyThreads = Checked;

TEST_F(RectCopyThreads, UnrelatedImagesCopyOnSeveralThreadsAtOnce) {
    constexpr unsigned kThreads = 8;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            try {
                failures[t] = CopyManyTimes(1000 + t);
            } catch (const waerror&) {
                failures[t] = "wabadparams thrown";
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (unsigned t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t << " (seed " << 1000 + t << ")";
}

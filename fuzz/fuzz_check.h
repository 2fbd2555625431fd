// fuzz_check.h - what the companion readers' fuzz targets check with: a
// condition that aborts the run, telling what failed, and that no page
// block is left locked or alive and no library heap block alive.
#ifndef QORN_FUZZ_CHECK_H
#define QORN_FUZZ_CHECK_H

#include "platform/seams.h"

#include <cstdio>
#include <cstdlib>

inline void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void CheckNothingLeft() {
    Check(QornTest_LockedPageBlocks() == 0, "a page block is still locked");
    Check(QornTest_LivePageBlocks() == 0, "a page block leaked");
    Check(QornTest_LiveHeapBlocks() == 0, "a library heap block leaked");
}

#endif

// fuzz_check.h - what the companion readers' fuzz targets check with: a
// condition that aborts the run, telling what failed; what a read hands out
// (a documented status, an image of one of the five types exactly on
// success); and that no page block is left locked or alive and no library
// heap block alive.
#ifndef QORN_FUZZ_CHECK_H
#define QORN_FUZZ_CHECK_H

#include "QornBmp.h"
#include "platform/seams.h"

#include <cstdio>
#include <cstdlib>

inline void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

/* `last` is the highest status the read documents. */
inline void CheckHandedOut(int status, int last, const WA* image) {
    Check(status >= QORNBMP_OK && status <= last, "a status outside the documented ones");
    Check((status == QORNBMP_OK) == (image != nullptr), "an image handed out with an error, or none with success");
    if (!image) return;
    const int type = image->GetType();
    Check(type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY || type == WA_TYPE_RGB,
          "an image of a type code outside the five");
}

inline void CheckNothingLeft() {
    Check(QornTest_LockedPageBlocks() == 0, "a page block is still locked");
    Check(QornTest_LivePageBlocks() == 0, "a page block leaked");
    Check(QornTest_LiveHeapBlocks() == 0, "a library heap block leaked");
}

#endif

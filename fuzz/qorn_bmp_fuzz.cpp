// qorn_bmp_fuzz.cpp - libFuzzer target of the BMP companion's reader: each
// input is read from memory as a BMP file twice, first as it is, then with
// one allocation or lock failing at a point that the input's bytes choose
// (an allocation only when the read fails anyway). It aborts when a read
// that succeeds gives an image that the headers cannot have made or pages
// that no input bytes filled, when a read with a failure does not report
// exhausted memory and hand out nothing, or when a block is left alive or
// locked after either.
#include "QornBmp.h"
#include "fuzz_check.h"
#include "platform/seams.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    WA* image = nullptr;
    QornTest_ArmFault(QORN_FAULT_ALL, 0, 0);  // counts the failure points
    const int status = QornBmp_ReadMemory(data, size, &image);
    long calls = QornTest_FaultCalls();
    QornTest_DisarmFault();
    CheckHandedOut(status, QORNBMP_ERR_DATA, image);
    if (image) {
        // Every band with a page took at least a two-byte code of the input
        // (far more for uncompressed rows): no page is made of nothing.
        Check(static_cast<unsigned long long>(QornTest_LivePageBlocks()) * 2 <= size,
              "more pages than the input has codes");
        image->Release();
    }
    CheckNothingLeft();

    // A read that fails on its run-length data releases the pages it made,
    // and a lock that fails there leaves its page (the store skips a page it
    // cannot lock): such a read is failed at one of its allocations only.
    int kinds = QORN_FAULT_ALL;
    if (status != QORNBMP_OK) {
        kinds = QORN_FAULT_PAGE_ALLOC | QORN_FAULT_HEAP_ALLOC | QORN_FAULT_FIXED_ALLOC;
        QornTest_ArmFault(kinds, 0, 0);
        QornBmp_ReadMemory(data, size, &image);
        calls = QornTest_FaultCalls();
        QornTest_DisarmFault();
    }
    if (calls == 0) return 0;

    unsigned long hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    QornTest_ArmFault(kinds, 1 + static_cast<long>(hash % static_cast<unsigned long>(calls)), 0);
    const int failed = QornBmp_ReadMemory(data, size, &image);
    QornTest_DisarmFault();
    Check(failed == QORNBMP_ERR_MEMORY && image == nullptr, "a failure point not reported as exhausted memory");
    CheckNothingLeft();
    return 0;
}

// qorn_files_fuzz.cpp - libFuzzer target of the file companion's TIFF and
// PNG readers (and BMP's, the format told by the input's first bytes): each
// input is read from memory as page 0 and page 1, then again with one
// allocation or lock failing at a point that the input's bytes choose. It
// aborts when a status is none of the documented ones, when a read that
// succeeds gives an image that is not one of the five types, when a read
// with a failure does not report exhausted memory and hand out nothing, or
// when a block is left alive or locked after any read.
#include "QornFiles.h"
#include "fuzz_check.h"
#include "platform/seams.h"

namespace {

/* Reads page of the input; the status, and into *calls the failure points
 * that the read passed (not those of the release after it). */
int ReadOnce(const unsigned char* data, size_t size, int page, long* calls) {
    WA* image = nullptr;
    const int status = QornFiles_ReadMemory(data, size, page, &image);
    *calls = QornTest_FaultCalls();
    CheckHandedOut(status, QORNFILES_ERR_PAGE, image);
    if (image) image->Release();
    CheckNothingLeft();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    long calls, unused;
    QornTest_ArmFault(QORN_FAULT_ALL, 0, 0);  // counts the failure points
    const int status = ReadOnce(data, size, 0, &calls);
    QornTest_DisarmFault();
    ReadOnce(data, size, 1, &unused);
    if (calls == 0 || status != QORNBMP_OK) return 0;

    unsigned long hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    QornTest_ArmFault(QORN_FAULT_ALL, 1 + static_cast<long>(hash % static_cast<unsigned long>(calls)), 0);
    WA* image = nullptr;
    const int failed = QornFiles_ReadMemory(data, size, 0, &image);
    QornTest_DisarmFault();
    Check(failed == QORNBMP_ERR_MEMORY && image == nullptr, "a failure point not reported as exhausted memory");
    CheckNothingLeft();
    return 0;
}

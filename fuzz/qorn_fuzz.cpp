// qorn_fuzz.cpp - libFuzzer target: plays each input as a program of the model
// interpreter (tests/model.h) on up to four images, with single failures
// injected, and aborts on the first difference from the flat model, on a
// page left locked, on inconsistent share counts or on a leaked block.
#include "model.h"

#include <cstdio>
#include <cstdlib>

// The kernel level the run tests, for the log of a replay at each level.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fprintf(stderr, "kernels: %s\n", WA_GetKernelLevel());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string error;
    {
        qmodel::Input in(data, size);
        qmodel::Session session(true);
        error = session.Run(in);
        if (error.empty()) error = session.Finish();
    }
    QornTest_DisarmFault();
    if (!error.empty()) {
        std::fprintf(stderr, "qorn_fuzz: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

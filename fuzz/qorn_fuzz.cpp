// qorn_fuzz.cpp - libFuzzer target: plays each input as a program of the model
// interpreter (tests/model.h) on up to four images, with failures injected
// (single or persistent), and aborts on the first difference from the flat
// model, on a page left locked, on inconsistent share counts or on a block
// left once everything is freed. An input is cheap: the interpreter keeps
// its images to a few bands and plays at most kMaxOps operations, and nothing
// process-wide is reset between inputs. At start the target prints the kernel
// level it tests; at exit how many inputs it ran and how fast.
#include "model.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxOps = 200;

long inputs = 0;
std::chrono::steady_clock::time_point started;

void PrintRate() {
    if (!inputs) return;  // the outer process of a merge runs none
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "fuzz: %ld inputs in %.1f s, %.0f inputs/s\n", inputs, seconds,
                 seconds > 0 ? inputs / seconds : 0.0);
}

}  // namespace

// Prints the kernel level the run tests, for the log of a replay at each level.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fprintf(stderr, "kernels: %s\n", WA_GetKernelLevel());
    started = std::chrono::steady_clock::now();
    std::atexit(PrintRate);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    ++inputs;
    std::string error;
    {
        qmodel::Input in(data, size);
        qmodel::Session session(true, 0, QORN_FAULT_ALL, false, kMaxOps);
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

/*
 * ratios.h - the closing summary of the benchmark: each target line compares
 * the median time of Qorn's runs with the median time of a reference run in
 * the same process (memcpy of the same bytes, a flat buffer, a peer library).
 *
 * A target with several measured benchmarks reports the worst of them, and
 * targets added under one name form one line with the worst of all, so that
 * work measured against references of its own (each case against the same
 * case in a peer library) still gets one line. A line whose benchmarks did
 * not all run (a peer library that is not built in, a filter) is left out.
 * Speedup lines of thread teams follow the same rule.
 */
#ifndef QORN_BENCH_RATIOS_H
#define QORN_BENCH_RATIOS_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

struct RatioTarget {
    std::string name;                   // printed as "ratio <name> <measured> target <bound>"
    std::vector<std::string> measured;  // benchmark names; the worst ratio counts
    std::string reference;              // benchmark name of the reference run
    double bound;                       // the target: measured / reference <= bound; 0 for none
};

/* Registers a summary line; call from a static initialiser of a bench file. */
void AddRatioTarget(RatioTarget target);

/* A speedup line: the throughput of a team of threads over that of one
 * thread, for Qorn's work and for the reference, each from the medians of a
 * run with one thread and a run with `threads`, in which every thread does
 * the work of the one-thread run. Printed as "scaling <name> threads <n>
 * speedup <qorn> memcpy <reference> ratio <qorn / reference> target <bound>",
 * where the ratio should be at least the bound; 0 for none. */
struct ScalingTarget {
    std::string name;
    int threads;
    std::string measuredOne, measured;    // Qorn's runs with 1 and with `threads` threads
    std::string referenceOne, reference;  // the reference's
    double bound;
};
void AddScalingTarget(ScalingTarget target);

/* The memcpy reference of a case that moves `rows` rows of `rowBytes` bytes:
 * between two flat buffers made once for the whole run (as the images the
 * case works on are), one untimed pass before the timed loop (as every case
 * makes), so that both start with the caches in the same state; the rows go
 * in one call when `oneCall` (the case copies runs of whole rows), else row
 * by row (the case works row by row). */
void MemcpyRows(benchmark::State& state, std::size_t rowBytes, std::size_t rows, bool oneCall);

#endif

/*
 * bench_main.cpp - runs every registered benchmark with repetitions in random
 * interleaving (unless those options are given) and ends with one summary line
 * per ratio target and per speedup target, from the median times. It first
 * prints the kernel level the library runs at.
 */
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ratios.h"

namespace {

std::vector<RatioTarget>& Targets() {
    static std::vector<RatioTarget> targets;
    return targets;
}

/* Keeps the median time of every benchmark, or its only time without repetitions. */
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;  // without the options' suffixes
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && !medians.count(name))
                medians[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

std::vector<ScalingTarget>& Scalings() {
    static std::vector<ScalingTarget> targets;
    return targets;
}

}  // namespace

void AddRatioTarget(RatioTarget target) { Targets().push_back(std::move(target)); }

void MemcpyRows(benchmark::State& state, std::size_t rowBytes, std::size_t rows, bool oneCall) {
    // Kept for the run, one pair per size: made anew for each repetition,
    // fresh pages would start the timed loop with cold caches and a TLB to fill.
    static std::map<std::size_t, std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> buffers;
    const std::size_t bytes = rowBytes * rows;
    auto& [from, to] = buffers[bytes];
    if (from.empty()) from.assign(bytes, 1), to.assign(bytes, 2);
    const auto pass = [&, from = from.data(), to = to.data()] {
        if (oneCall)
            std::memcpy(to, from, bytes);
        else
            for (std::size_t y = 0; y < rows; ++y) std::memcpy(to + y * rowBytes, from + y * rowBytes, rowBytes);
        benchmark::ClobberMemory();
    };
    pass();
    for (auto _ : state) pass();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
void AddScalingTarget(ScalingTarget target) { Scalings().push_back(std::move(target)); }

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // Medians of interleaved repetitions unless the caller sets these options.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    for (char* option : {repetitions, interleave, aggregates}) {
        const std::string name(option, std::strchr(option, '=') + 1);
        const bool given = std::any_of(
            argv + 1, argv + argc, [&](const char* arg) { return std::strncmp(arg, name.c_str(), name.size()) == 0; });
        if (!given) args.push_back(option);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    std::printf("kernels: %s\n", WA_GetKernelLevel());
    std::fflush(stdout);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // One line per name, in the order of first registration; -1 marks a
    // line left out because one of its benchmarks did not run.
    std::vector<std::string> order;
    std::map<std::string, std::pair<double, double>> lines;  // name -> worst ratio, bound
    for (const RatioTarget& target : Targets()) {
        if (!lines.count(target.name)) {
            order.push_back(target.name);
            lines[target.name] = {0, target.bound};
        }
        double& worst = lines[target.name].first;
        const auto reference = reporter.medians.find(target.reference);
        if (reference == reporter.medians.end() || reference->second <= 0) worst = -1;
        for (const std::string& name : target.measured) {
            const auto measured = reporter.medians.find(name);
            if (worst < 0 || measured == reporter.medians.end()) {
                worst = -1;
                break;
            }
            worst = std::max(worst, measured->second / reference->second);
        }
    }
    std::printf("\n");
    for (const std::string& name : order) {
        const auto [worst, bound] = lines[name];
        if (worst < 0) continue;
        if (bound <= 0)
            std::printf("ratio %s %.3f\n", name.c_str(), worst);
        else
            std::printf("ratio %s %.3f target %.3g%s\n", name.c_str(), worst, bound,
                        worst <= bound ? "" : "  (missed)");
    }
    for (const ScalingTarget& t : Scalings()) {
        const auto median = [&](const std::string& name) {
            const auto found = reporter.medians.find(name);
            return found == reporter.medians.end() ? 0.0 : found->second;
        };
        const double q1 = median(t.measuredOne), qn = median(t.measured);
        const double r1 = median(t.referenceOne), rn = median(t.reference);
        if (q1 <= 0 || qn <= 0 || r1 <= 0 || rn <= 0) continue;
        const double speedup = t.threads * q1 / qn, reference = t.threads * r1 / rn;
        const double ratio = speedup / reference;
        std::printf("scaling %s threads %d speedup %.2f memcpy %.2f ratio %.3f", t.name.c_str(), t.threads, speedup,
                    reference, ratio);
        if (t.bound > 0) std::printf(" target %.3g%s", t.bound, ratio >= t.bound ? "" : "  (missed)");
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}

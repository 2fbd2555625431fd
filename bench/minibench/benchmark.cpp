/*
 * benchmark.cpp - the runner of the small benchmark harness (benchmark.h):
 * options --benchmark_filter (a leading '-' selects the names that do not
 * match, as in Google Benchmark), --benchmark_repetitions, --benchmark_min_time,
 * --benchmark_enable_random_interleaving and
 * --benchmark_report_aggregates_only; every repetition of every selected
 * benchmark runs once, in one shuffled order, and each benchmark is reported
 * with the mean, median and standard deviation of its repetitions.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <regex>

namespace benchmark {

namespace {

struct Options {
    std::string filter = ".";
    int repetitions = 1;
    double minTime = 0.1;  // seconds a repetition runs at least
    bool interleave = false;
};
Options options;

std::vector<std::unique_ptr<Benchmark>>& Registered() {
    static std::vector<std::unique_ptr<Benchmark>> benchmarks;
    return benchmarks;
}

const char* UnitName(TimeUnit unit) {
    switch (unit) {
    case kNanosecond: return "ns";
    case kMicrosecond: return "us";
    case kMillisecond: return "ms";
    default: return "s";
    }
}
double PerSecond(TimeUnit unit) {
    switch (unit) {
    case kNanosecond: return 1e9;
    case kMicrosecond: return 1e6;
    case kMillisecond: return 1e3;
    default: return 1;
    }
}

/* The value of option `name` in arg, or null. */
const char* OptionValue(const char* arg, const char* name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

bool Flag(const char* value) { return std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0; }

/* One repetition: as many iterations as the benchmark fixes, or, the first
 * time, grown until the minimum time is reached; later repetitions of the
 * same benchmark reuse that count. Returns seconds per iteration. */
double Repeat(Benchmark& b, IterationCount& iterations) {
    const double minTime = b.minTime > 0 ? b.minTime : options.minTime;
    if (b.iterations > 0) iterations = b.iterations;
    for (IterationCount n = iterations > 0 ? iterations : 1;;) {
        State state(n);
        b.run(state);
        const double seconds = state.Seconds();
        if (iterations > 0 || seconds >= minTime || n >= (IterationCount(1) << 40)) {
            iterations = n;
            return seconds / static_cast<double>(n);
        }
        const double grow = seconds > 0 ? 1.4 * minTime / seconds : 10;
        n = std::max(n + 1, static_cast<IterationCount>(static_cast<double>(n) * std::min(grow, 10.0)));
    }
}

}  // namespace

Benchmark* RegisterBenchmarkInternal(Benchmark* benchmark) {
    Registered().emplace_back(benchmark);
    return benchmark;
}

void ConsoleReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string name = run.run_name.str() + "_" + run.aggregate_name;
        std::printf("%-60s %12.3f %s %10lld\n", name.c_str(), run.real_time, UnitName(run.time_unit),
                    static_cast<long long>(run.iterations));
    }
    std::fflush(stdout);
}

void Initialize(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (const char* v = OptionValue(arg, "--benchmark_filter"))
            options.filter = v;
        else if (const char* v = OptionValue(arg, "--benchmark_repetitions"))
            options.repetitions = std::max(1, std::atoi(v));
        else if (const char* v = OptionValue(arg, "--benchmark_min_time"))
            options.minTime = std::atof(v);  // "0.5" and "0.5s" alike
        else if (const char* v = OptionValue(arg, "--benchmark_enable_random_interleaving"))
            options.interleave = Flag(v);
        else if (OptionValue(arg, "--benchmark_report_aggregates_only"))
            continue;  // only aggregates are reported here
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "%s: unrecognized command-line flag: %s\n", argv[0], argv[i]);
    return argc > 1;
}

void RunSpecifiedBenchmarks(ConsoleReporter* reporter) {
    const bool exclude = !options.filter.empty() && options.filter[0] == '-';
    const std::regex filter(exclude ? options.filter.substr(1) : options.filter);
    std::vector<Benchmark*> chosen;
    for (auto& b : Registered())
        if (std::regex_search(b->name, filter) != exclude) chosen.push_back(b.get());

    // Every repetition of every benchmark, in one order.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int reps = chosen[i]->repetitions > 0 ? chosen[i]->repetitions : options.repetitions;
        order.insert(order.end(), static_cast<std::size_t>(reps), i);
    }
    if (options.interleave) std::shuffle(order.begin(), order.end(), std::mt19937(std::random_device{}()));

    std::vector<std::vector<double>> times(chosen.size());
    std::vector<IterationCount> iterations(chosen.size(), 0);
    for (std::size_t i : order) times[i].push_back(Repeat(*chosen[i], iterations[i]));

    for (std::size_t i = 0; i < chosen.size(); ++i) {
        std::vector<double> t = times[i];
        const double scale = PerSecond(chosen[i]->unit);
        for (double& s : t) s *= scale;
        std::sort(t.begin(), t.end());
        const std::size_t n = t.size();
        const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
        double mean = 0;
        for (double s : t) mean += s / static_cast<double>(n);
        double var = 0;
        for (double s : t) var += (s - mean) * (s - mean) / (n > 1 ? static_cast<double>(n - 1) : 1.0);
        std::vector<Run> runs;
        for (auto [what, value] :
             {std::pair<const char*, double>{"mean", mean}, {"median", median}, {"stddev", std::sqrt(var)}}) {
            Run run;
            run.run_name.function_name = chosen[i]->name;
            run.aggregate_name = what;
            run.real_time = value;
            run.iterations = iterations[i];
            run.time_unit = chosen[i]->unit;
            runs.push_back(run);
        }
        reporter->ReportRuns(runs);
    }
}

void Shutdown() {}

}  // namespace benchmark

/*
 * benchmark.h - the few calls of Google Benchmark that the benchmark files
 * use, for targets it is not built for (the Windows cross build): state loops
 * with paused timing, registration with units, iteration counts, repetitions
 * and minimum times, and a console reporter that is handed each benchmark's
 * mean, median and standard deviation. Repetitions of all benchmarks run in
 * one random interleaving; each repetition times its iterations on the wall
 * clock, as the benchmark files ask for with real time.
 */
#ifndef QORN_MINIBENCH_BENCHMARK_H
#define QORN_MINIBENCH_BENCHMARK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace benchmark {

using IterationCount = std::int64_t;
enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
public:
    struct Value {};
    class Iterator {
    public:
        Iterator(State* state, IterationCount left) : state(state), left(left) {}
        Value operator*() const { return {}; }
        void operator++() {}
        bool operator!=(const Iterator&) {
            if (left-- > 0) return true;
            state->Finish();
            return false;
        }

    private:
        State* state;
        IterationCount left;
    };

    explicit State(IterationCount iterations) : wanted(iterations) {}
    Iterator begin() {
        ResumeTiming();
        return Iterator(this, wanted);
    }
    Iterator end() { return Iterator(this, 0); }

    void PauseTiming() { elapsed += Clock::now() - started; }
    void ResumeTiming() { started = Clock::now(); }
    void SetBytesProcessed(std::int64_t) {}
    void SetItemsProcessed(std::int64_t) {}
    void SetLabel(const std::string&) {}
    IterationCount iterations() const { return done; }
    IterationCount max_iterations() const { return wanted; }
    double Seconds() const { return std::chrono::duration<double>(elapsed).count(); }

private:
    using Clock = std::chrono::steady_clock;
    void Finish() {
        PauseTiming();
        done = wanted;
    }
    IterationCount wanted, done = 0;
    Clock::time_point started{};
    Clock::duration elapsed{};
};

class Benchmark {
public:
    Benchmark(std::string name, std::function<void(State&)> run) : name(std::move(name)), run(std::move(run)) {}
    Benchmark* Unit(TimeUnit u) {
        unit = u;
        return this;
    }
    Benchmark* Iterations(IterationCount n) {
        iterations = n;
        return this;
    }
    Benchmark* Repetitions(int n) {
        repetitions = n;
        return this;
    }
    Benchmark* MinTime(double seconds) {
        minTime = seconds;
        return this;
    }
    Benchmark* UseRealTime() { return this; }  // every time here is real time

    std::string name;
    std::function<void(State&)> run;
    TimeUnit unit = kNanosecond;
    IterationCount iterations = 0;  // 0: as many as the minimum time takes
    int repetitions = 0;            // 0: as the command line says
    double minTime = 0;             // 0: as the command line says
};

Benchmark* RegisterBenchmarkInternal(Benchmark* benchmark);

template <class Fn, class... Args>
Benchmark* RegisterBenchmark(const char* name, Fn&& fn, Args&&... args) {
    return RegisterBenchmarkInternal(
        new Benchmark(name, [fn, bound = std::make_tuple(std::forward<Args>(args)...)](State& state) mutable {
            std::apply([&](auto&... a) { fn(state, a...); }, bound);
        }));
}

template <class T>
inline void DoNotOptimize(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
    asm volatile("" : "+m,r"(value) : : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

/* What a reporter is handed: one aggregate run per statistic. */
struct BenchmarkName {
    std::string function_name;
    std::string str() const { return function_name; }
};
struct Run {
    enum RunType { RT_Iteration, RT_Aggregate };
    BenchmarkName run_name;
    RunType run_type = RT_Aggregate;
    std::string aggregate_name;
    bool error_occurred = false;
    double real_time = 0;  // per iteration, in the benchmark's unit
    IterationCount iterations = 0;
    TimeUnit time_unit = kNanosecond;
    double GetAdjustedRealTime() const { return real_time; }
};

class ConsoleReporter {
public:
    using Run = benchmark::Run;
    virtual ~ConsoleReporter() = default;
    virtual void ReportRuns(const std::vector<Run>& runs);
};

void Initialize(int* argc, char** argv);
bool ReportUnrecognizedArguments(int argc, char** argv);
void RunSpecifiedBenchmarks(ConsoleReporter* reporter);
void Shutdown();

}  // namespace benchmark

#endif

// thread_scaling_bench - teams of 1, 2, 3, 4, 8 and as many threads as the
// processor runs, every thread doing the same passes of one work at the same
// time: the band walk (each band's rows through an in-place band window), the
// rop copy of a bilevel page, the 24-bit to grey converter over an image's
// rows, and a GetPixel sweep. Each thread reads an image of its own ("own")
// or its own copy of one image whose pages all the copies share ("copies"),
// made anew for each pass inside the timed loop, and writes only into memory
// of its own. The reference is memcpy of the same
// bytes by a team of the same size, each thread between buffers of its own;
// the summary gives each team's speedup over one thread beside memcpy's.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ratios.h"

namespace {

/* Threads that each run one part of a job together, the caller running the
 * first part; the threads wait between jobs and are made once per team. */
class Team {
public:
    explicit Team(int threads) {
        for (int t = 1; t < threads; ++t) workers.emplace_back([this, t] { Serve(t); });
    }
    ~Team() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stop = true;
            ++generation;
        }
        wake.notify_all();
        for (std::thread& worker : workers) worker.join();
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    /* Runs job(t) for every thread t at once; returns when all are done. */
    void Run(const std::function<void(int)>& job) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            current = &job;
            pending = workers.size();
            ++generation;
        }
        wake.notify_all();
        job(0);
        std::unique_lock<std::mutex> guard(mutex);
        done.wait(guard, [this] { return pending == 0; });
    }

private:
    void Serve(int t) {
        unsigned long seen = 0;
        for (;;) {
            const std::function<void(int)>* job;
            {
                std::unique_lock<std::mutex> guard(mutex);
                wake.wait(guard, [&] { return generation != seen; });
                seen = generation;
                if (stop) return;
                job = current;
            }
            (*job)(t);
            std::lock_guard<std::mutex> guard(mutex);
            if (--pending == 0) done.notify_one();
        }
    }

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void(int)>* current = nullptr;
    std::size_t pending = 0;
    unsigned long generation = 0;
    bool stop = false;
};

struct Geometry {
    int type, width, height;
};
// Each thread's images fit in its own second-level cache (1 MiB on the
// machines this was tuned on), so that memcpy itself scales with the team and
// what the library takes in common between threads shows: with a page lock
// and unlock every few microseconds per thread.
const Geometry kRgb{WA_TYPE_RGB, 320, 320};     // 300 KiB, 10 bands of 33 rows
const Geometry kBilevel{WA_TYPE_1, 2480, 808};  // 246 KiB, 8 bands of 101 rows
const Geometry kGrey{WA_TYPE_GRAY, 640, 480};   // 300 KiB, 10 bands of 49 rows

int BitsPerPixel(int type) { return type == WA_TYPE_1 ? 1 : type == WA_TYPE_RGB ? 24 : 8; }

std::size_t ImageBytes(const Geometry& g) {
    const std::size_t rowBytes = static_cast<std::size_t>((g.width * BitsPerPixel(g.type) + 31) / 32 * 4);
    return rowBytes * static_cast<std::size_t>(g.height);
}

/* Writes every band once through in-place band windows, so every page exists. */
void Fill(WA& image) {
    const int band = image.GetBandSize();
    for (int y = 0; y < image.GetH(); y += band) {
        const int rows = std::min(band, image.GetH() - y);
        WABAND window(&image, y, rows, 2);
        std::memset(window.GetAddress(), 0x5A + y, static_cast<std::size_t>(rows) * image.GetBPLine());
    }
}

/* What one thread works on: the image it reads, and its own output. */
struct Lane {
    std::unique_ptr<WA> src, dst;
    std::vector<unsigned char> out;
};

enum class Mode { kOwn, kCopies };

constexpr int kMemcpyPasses = 200;

struct Work {
    const char* name;
    const Geometry& geometry;  // of the image read
    void (*pass)(Lane& lane);
    int passes;  // a thread's part of a job: a few milliseconds, so that waking the team costs little
};

void BandWalk(Lane& lane) {
    WA& src = *lane.src;
    const int band = src.GetBandSize();
    const std::size_t bpl = static_cast<std::size_t>(src.GetBPLine());
    for (int y = 0; y < src.GetH(); y += band) {
        const int rows = std::min(band, src.GetH() - y);
        WABAND window(&src, y, rows, 0);  // in place: one band
        std::memcpy(lane.out.data() + y * bpl, window.GetAddress(), rows * bpl);
    }
}

void RopCopy(Lane& lane) {
    POINT at{0, 0}, from{0, 0};
    WA::Copy(*lane.dst, &at, *lane.src, &from, lane.src->GetW(), lane.src->GetH(), 12);
}

void RgbToGrey(Lane& lane) {
    WA& src = *lane.src;
    const int band = src.GetBandSize(), width = src.GetW();
    const std::size_t bpl = static_cast<std::size_t>(src.GetBPLine());
    for (int y = 0; y < src.GetH(); y += band) {
        const int rows = std::min(band, src.GetH() - y);
        WABAND window(&src, y, rows, 0);
        for (int r = 0; r < rows; ++r)
            WA_Conv_RGB_To_Gray(window.GetAddress() + r * bpl, 0, width,
                                lane.out.data() + static_cast<std::size_t>(y + r) * width);
    }
}

void PixelSweep(Lane& lane) {
    WA& src = *lane.src;
    WAPIX pix(&src, 0);
    long sum = 0;
    char value = 0;
    for (int y = 0; y < src.GetH(); ++y)
        for (int x = 0; x < src.GetW(); ++x) {
            pix.GetPixel(x, y, &value, nullptr, nullptr);
            sum += value;
        }
    benchmark::DoNotOptimize(sum);
}

const Work kWorks[] = {{"band-walk", kRgb, BandWalk, 200},
                       {"rop-copy", kBilevel, RopCopy, 200},
                       {"conv-rgb-gray", kRgb, RgbToGrey, 50},
                       {"pixel-sweep", kGrey, PixelSweep, 4}};

void Qorn(benchmark::State& state, const Work& work, Mode mode, int threads) {
    const Geometry& g = work.geometry;
    std::unique_ptr<WA> shared;
    if (mode == Mode::kCopies) {
        shared = std::make_unique<WA>(g.type, g.width, g.height, nullptr);
        Fill(*shared);
    }
    std::vector<Lane> lanes(static_cast<std::size_t>(threads));
    for (Lane& lane : lanes) {
        if (!shared) {
            lane.src = std::make_unique<WA>(g.type, g.width, g.height, nullptr);
            Fill(*lane.src);
        }
        if (work.pass == RopCopy) {
            lane.dst = std::make_unique<WA>(g.type, g.width, g.height, nullptr);
            Fill(*lane.dst);
        } else {
            lane.out.assign(ImageBytes(g), 0);
        }
    }
    Team team(threads);
    const std::function<void(int)> pass = [&](int t) {
        Lane& lane = lanes[static_cast<std::size_t>(t)];
        for (int i = 0; i < work.passes; ++i) {
            // Making the copy (and giving back the last one) is part of the
            // work: it is where the copies meet on the pages they share.
            if (shared) lane.src = std::make_unique<WA>(*shared);
            work.pass(lane);
        }
    };
    team.Run(pass);  // every thread's first pass, untimed
    for (auto _ : state) {
        team.Run(pass);
        benchmark::ClobberMemory();
    }
}

/* memcpy of the bytes of the image a work reads, as often as the work reads
 * it and at least kMemcpyPasses times, so that its job too outlasts waking
 * the team; the speedup compares throughputs, which the count leaves alone. */
void Memcpy(benchmark::State& state, const Work& work, int threads) {
    const std::size_t bytes = ImageBytes(work.geometry);
    std::vector<std::vector<unsigned char>> from(static_cast<std::size_t>(threads),
                                                 std::vector<unsigned char>(bytes, 1));
    std::vector<std::vector<unsigned char>> to(static_cast<std::size_t>(threads), std::vector<unsigned char>(bytes, 2));
    Team team(threads);
    const std::function<void(int)> pass = [&](int t) {
        for (int i = 0; i < std::max(work.passes, kMemcpyPasses); ++i) {
            std::memcpy(to[static_cast<std::size_t>(t)].data(), from[static_cast<std::size_t>(t)].data(), bytes);
            benchmark::ClobberMemory();
        }
    };
    team.Run(pass);
    for (auto _ : state) {
        team.Run(pass);
        benchmark::ClobberMemory();
    }
}

std::vector<int> TeamSizes() {
    const int all = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<int> sizes;
    for (int n : {1, 2, 3, 4, 8})
        if (n < all) sizes.push_back(n);
    sizes.push_back(all);
    return sizes;
}

std::string QornName(const Work& w, const char* mode, int n) {
    return std::string("threads/") + w.name + "/" + mode + "/" + std::to_string(n);
}
std::string MemcpyName(const Work& w, int n) {
    return std::string("threads/memcpy/") + w.name + "/" + std::to_string(n);
}

// A team reading images of its own keeps at least 0.8 of memcpy's speedup,
// and one reading copies of one image at least 0.5, on both targets: a page
// lock is the library's own count, so the system's block calls, which take
// one lock of the process under wine, are out of the band walk.
constexpr double kOwnBound = 0.8, kCopiesBound = 0.5;

const bool registered = [] {
    const std::vector<int> sizes = TeamSizes();
    constexpr double kMinTime = 0.05;  // per repetition: the passes are long
    for (const Work& w : kWorks)
        for (int n : sizes)
            benchmark::RegisterBenchmark(MemcpyName(w, n).c_str(), Memcpy, w, n)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(kMinTime)
                ->UseRealTime();
    for (const Work& w : kWorks)
        for (auto [mode, label, bound] :
             {std::make_tuple(Mode::kOwn, "own", kOwnBound), std::make_tuple(Mode::kCopies, "copies", kCopiesBound)}) {
            for (int n : sizes)
                benchmark::RegisterBenchmark(QornName(w, label, n).c_str(), Qorn, w, mode, n)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(kMinTime)
                    ->UseRealTime();
            for (int n : sizes)
                if (n > 1)
                    AddScalingTarget({std::string(w.name) + "/" + label, n, QornName(w, label, 1),
                                      QornName(w, label, n), MemcpyName(w, 1), MemcpyName(w, n), bound});
        }
    return true;
}();

}  // namespace

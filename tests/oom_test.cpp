// Memory exhausted at every failure point: each scenario runs once to count
// the failure points it passes (page block allocation, block lock, library
// heap allocation, accessor allocation), then once for each point k in three
// modes: only the k-th call failing; every allocation from the k-th on; every
// allocation and every lock from the k-th on. Every run must end in a failure
// form the interface gives or complete; once the failure is lifted no page is
// locked, share counts match the page tables, every pixel matches the flat
// model, every band of every image can be written and matches again, and once
// everything is destroyed no block of any kind is left. The only blocks
// allowed to stay are the pages whose lock failed in a destructor, which
// cannot tell from their share count whether to free them; the model predicts
// each and frees it, and any other block fails the run. Prints per scenario
// and mode "N failure points, N survived", for the persistent modes with the
// pages that destructors left.
#include "checked.h"
#include "model.h"

#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using qmodel::Session;
using Play = std::function<std::string(Session&)>;

// Runs the actions in order and keeps the first error; later actions still
// run, as a program goes on after a failed call.
std::string All(std::initializer_list<std::function<std::string()>> actions) {
    std::string first;
    for (const auto& action : actions) {
        std::string error = action();
        if (first.empty()) first = error;
    }
    return first;
}

// The same pseudo-random choices on every run of a scenario.
struct Choices {
    explicit Choices(unsigned seed) : bytes(4096) {
        std::mt19937 random(seed);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    }
    std::vector<unsigned char> bytes;
    qmodel::Input in{bytes.data(), bytes.size()};
};

struct Mode {
    const char* name;  // "" for the transient sweep
    int kinds;
    bool persistent;
};

constexpr int kAllocations = QORN_FAULT_PAGE_ALLOC | QORN_FAULT_HEAP_ALLOC | QORN_FAULT_FIXED_ALLOC;
const Mode kModes[] = {
    {"", QORN_FAULT_ALL, false},
    {"persistent allocations", kAllocations, true},
    {"persistent allocations and locks", QORN_FAULT_ALL, true},
};

// One run with failure point k of the mode armed (0: none, the calls are
// counted into *points); "" when the run survived. Adds the pages that
// destructors left to *left.
std::string RunOnce(const Play& play, const Mode& mode, long k, long* points, long* left) {
    QornTest_ArmFault(mode.kinds, k, mode.persistent);
    Session session(false, k, mode.kinds, mode.persistent);
    std::string error = play(session);
    if (points) *points = session.Calls();
    session.Lift();
    if (error.empty()) error = session.Verify();
    if (error.empty()) {
        error = session.WriteEverything(static_cast<unsigned>(k));
        if (error.empty()) error = session.Verify();
        if (!error.empty()) error = "every band written once the failure was lifted: " + error;
    }
    if (error.empty()) error = session.Finish();
    *left += static_cast<long>(session.PagesLeft());
    return error;
}

class Oom : public Checked {
protected:
    void Exhaust(const char* name, const Play& play) {
        for (const Mode& mode : kModes) {
            const std::string label = *mode.name ? std::string(name) + ", " + mode.name : std::string(name);
            long points = 0;
            long left = 0;
            ASSERT_EQ(RunOnce(play, mode, 0, &points, &left), "") << label << ": the run without failures";
            ASSERT_GT(points, 0) << label;
            long survived = 0;
            for (long k = 1; k <= points; ++k) {
                const std::string error = RunOnce(play, mode, k, nullptr, &left);
                EXPECT_EQ(error, "") << label << ": failure point " << k << " of " << points;
                if (error.empty()) ++survived;
            }
            if (!(mode.kinds & QORN_FAULT_BLOCK_LOCK))
                EXPECT_EQ(left, 0) << label << ": only a failed lock leaves a page";
            if (mode.persistent)
                std::printf(
                    "%s: %ld failure points, %ld survived, %ld pages left by a destructor's failed lock "
                    "(allowed)\n",
                    label.c_str(), points, survived, left);
            else
                std::printf("%s: %ld failure points, %ld survived\n", label.c_str(), points, survived);
            std::fflush(stdout);
        }
    }
};

TEST_F(Oom, ImagesOfEveryType) {
    Exhaust("images of every type", [](Session& s) {
        std::string first;
        const int types[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB, 3};
        for (int i = 0; i < 6; ++i) {
            const int slot = i % Session::kSlots;
            std::string error = All({
                [&] { return s.Make(slot, types[i], 300 + 10 * i, 70, 5 * i); },
                [&] { return s.PageWrite(slot, 0, 0, 3, i); },
                [&] { return s.PageWrite(slot, s.Pages(slot) - 1, 0, 0, i + 1); },
                [&] { return s.Palette(slot, 10, 8, i); },
            });
            if (first.empty()) first = error;
        }
        return first;
    });
}

TEST_F(Oom, CopyAndWriteIntoBoth) {
    Exhaust("copy and write into both", [](Session& s) {
        return All({
            [&] { return s.Make(0, WA_TYPE_RGB, 1200, 40, 1); },  // band size 8, 5 bands
            [&] { return s.PageWrite(0, 0, 0, 7, 10); },
            [&] { return s.PageWrite(0, 2, 3, 5, 11); },
            [&] { return s.PageWrite(0, 4, 0, 7, 12); },
            [&] { return s.CopyImage(1, 0); },
            [&] { return s.PageWrite(1, 2, 0, 1, 13); },
            [&] { return s.PageWrite(0, 2, 6, 7, 14); },
            [&] { return s.PageWrite(1, 3, 0, 0, 15); },
            [&] { return s.CopyImage(2, 1); },
            [&] { return s.PageWrite(2, 0, 4, 4, 16); },
            [&] { return s.Palette(1, 0, 3, 17); },
        });
    });
}

TEST_F(Oom, DestroyEverything) {
    Exhaust("destroy everything", [](Session& s) {
        return All({
            [&] { return s.Make(0, WA_TYPE_1, 2480, 350, 0); },  // band size 101, 4 bands
            [&] { return s.PageWrite(0, 0, 0, 100, 1); },
            [&] { return s.PageWrite(0, 1, 50, 60, 2); },
            [&] { return s.PageWrite(0, 3, 0, 10, 3); },
            [&] { return s.CopyImage(1, 0); },
            [&] { return s.CopyImage(2, 1); },
            [&] { return s.PageWrite(2, 1, 0, 0, 4); },
            [&] { return s.Destroy(0, 1); },
            [&] { return s.CopyImage(3, 2); },
            [&] { return s.Destroy(1, 0); },
            [&] { return s.PageWrite(3, 3, 5, 5, 5); },
            [&] { return s.Destroy(2, 1); },
            [&] { return s.Destroy(3, 0); },
        });
    });
}

TEST_F(Oom, PixelsAndWindows) {
    Exhaust("pixels and windows", [](Session& s) {
        Choices c(7);
        return All({
            [&] { return s.Make(0, WA_TYPE_1, 2480, 350, 0); },   // band size 101
            [&] { return s.Make(1, WA_TYPE_RGB, 1200, 40, 0); },  // band size 8
            [&] { return s.Pixels(0, 1, false, c.in, 30); }, [&] { return s.Pixels(1, 1, false, c.in, 30); },
            [&] { return s.CopyImage(2, 0); },
            [&] { return s.Window(0, 50, 120, 2, false, 1); },       // buffered, written back over bands 0 to 1
            [&] { return s.Window(2, 101, 101, 0xFFFF, true, 2); },  // in place, unshares band 1
            [&] { return s.Window(1, 3, 30, 2, true, 3); },          // buffered over bands 0 to 4
            [&] { return s.Window(2, 200, 40, 0, false, 4); },       // reading, buffer scribbled on
            [&] { return s.Pixels(2, 0, false, c.in, 20); },
            [&] { return s.Window(1, 40, 1, 0, false, 5); },  // at the height: no rows
        });
    });
}

TEST_F(Oom, RectangleCopies) {
    Exhaust("rectangle copies", [](Session& s) {
        POINT a{-5, -5}, b{0, 0}, c{37, 90}, d{3, 1}, e{1190, 30};
        return All({
            [&] { return s.Make(0, WA_TYPE_1, 2480, 350, 0); },
            [&] { return s.PageWrite(0, 0, 0, 100, 1); },
            [&] { return s.PageWrite(0, 1, 0, 100, 2); },
            [&] { return s.Make(1, WA_TYPE_1, 700, 300, 0); },  // other width, other band size
            [&] { return s.PageWrite(1, 0, 0, 20, 3); },
            [&] { return s.CopyImage(2, 1); },
            [&] { return s.RectCopy(2, &b, 0, &a, 300, 200, 6); },
            [&] { return s.RectCopy(1, &c, 0, &d, 500, 120, 12); },
            [&] { return s.RectCopy(0, &d, 2, &c, 2000, 40, 28); },
            [&] { return s.Make(3, WA_TYPE_RGB, 1200, 40, 0); },
            [&] { return s.PageWrite(3, 2, 0, 7, 4); },
            [&] { return s.Destroy(1, 1); },
            [&] { return s.Make(1, WA_TYPE_RGB, 900, 60, 0); },
            [&] { return s.RectCopy(1, &e, 3, &a, 100, 100, 0); },  // right edge: clipped to nothing
            [&] { return s.RectCopy(1, &b, 3, &d, 1000, 50, 0); },
        });
    });
}

TEST_F(Oom, DibBands) {
    Exhaust("DIB bands", [](Session& s) {
        Choices c(11);
        return All({
            [&] { return s.Make(0, WA_TYPE_1, 2480, 350, 0); },
            [&] { return s.PageWrite(0, 2, 0, 5, 1); },
            [&] { return s.CopyImage(1, 0); },
            [&] { return s.Bands(1, 6, c.in); },  // each band unshared before it is handed out
            [&] { return s.Bands(0, 4, c.in); },
        });
    });
}

TEST_F(Oom, AccessorHoldsTheLastReference) {
    Exhaust("accessor holds the last reference", [](Session& s) {
        Choices c(3);
        return All({
            [&] { return s.Make(0, WA_TYPE_4, 600, 200, 9); },
            [&] { return s.PageWrite(0, 1, 0, 10, 1); },
            [&] { return s.CopyImage(1, 0); },
            [&] { return s.Pixels(0, 1, true, c.in, 25); },  // destroys image 0 when it goes
            [&] { return s.Pixels(1, 2, false, c.in, 25); },
        });
    });
}

TEST_F(Oom, DrawingSession) {
    // A program's usual course: draw pixels, hand every band to the display,
    // copy the image, paste a rectangle of another into the copy, let go of
    // everything by Release.
    Exhaust("drawing session", [](Session& s) {
        Choices c(5);
        POINT to{100, 60}, from{20, 10};
        return All({
            [&] { return s.Make(0, WA_TYPE_1, 2480, 350, 0); },  // band size 101, 4 bands
            [&] { return s.Pixels(0, 1, false, c.in, 40); },
            [&] { return s.Bands(0, 4, c.in); },
            [&] { return s.CopyImage(1, 0); },
            [&] { return s.Make(2, WA_TYPE_1, 700, 300, 0); },
            [&] { return s.PageWrite(2, 0, 0, 120, 6); },
            [&] { return s.RectCopy(1, &to, 2, &from, 600, 250, 12); },
            [&] { return s.Destroy(2, 1); },
            [&] { return s.Destroy(0, 1); },
            [&] { return s.Bands(1, 4, c.in); },
            [&] { return s.Destroy(1, 1); },
        });
    });
}

}  // namespace

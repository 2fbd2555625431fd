// Concurrency stress, run under ThreadSanitizer natively: several threads, each
// owning one copy of a shared image family, write pixels, band windows and
// rectangles copied from an image of their own at the same time, and make and
// drop copies of their own image; every thread keeps a flat model of its image
// and the final pixels must match it. Reference counts are changed only by the
// thread that owns the image. Bounded by operation counts, not by time.
#include "checked.h"
#include "model.h"
#include "reference.h"
#include "transfer_model.h"

#include <random>
#include <thread>
#include <vector>

namespace {

using StressThreads = Checked;

constexpr int kThreads = 6;
constexpr int kOperations = 150;

qmodel::Flat ModelOf(WA& image) {
    qmodel::Flat m;
    m.type = image.GetType();
    m.width = image.GetW();
    m.height = image.GetH();
    m.bpl = image.GetBPLine();
    m.bandSize = image.GetBandSize();
    m.pageCount = WADIB::GetDIBNum(&image);
    const model::Raster r = model::Read(image);
    m.rows = r.bytes;
    return m;
}

// One thread's work on the image it owns; returns "" or what went wrong.
std::string Work(WA& mine, qmodel::Flat& m, WA& source, const qmodel::Flat& sm, unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
    for (int op = 0; op < kOperations; ++op) {
        switch (random() % 4) {
        case 0: {  // pixels
            WAPIX pix(&mine, 1);
            for (int i = 0; i < 20; ++i) {
                const int x = pick(0, m.width - 1), y = pick(0, m.height - 1);
                const unsigned char v = static_cast<unsigned char>(random());
                if (pix.SetPixel(x, y, v, v, v) != 1) return "SetPixel failed";
                ref::WritePixel(m.Row(y), x, m.type, v, v, v);
            }
            break;
        }
        case 1: {  // a writing band window, in place or buffered
            const int first = random() % 2 ? pick(0, m.pageCount - 1) * m.bandSize : pick(0, m.height - 1);
            const int count = pick(1, 2 * m.bandSize);
            const int rows = std::min(count, m.height - first);
            const unsigned char v = static_cast<unsigned char>(random());
            {
                WABAND window(&mine, first, count, 2);
                std::memset(window.GetAddress(), v, static_cast<size_t>(rows) * m.bpl);
            }
            std::memset(m.Row(first), v, static_cast<size_t>(rows) * m.bpl);
            break;
        }
        case 2: {  // a rectangle from the thread's own unrelated image
            POINT dp{pick(-20, m.width), pick(-20, m.height)}, sp{pick(-20, sm.width), pick(-20, sm.height)};
            const int cx = pick(1, m.width), cy = pick(1, m.height);
            if (WA::Copy(mine, &dp, source, &sp, cx, cy, 12) != 1) return "WA::Copy refused";
            const qmodel::Clip c = qmodel::ClipCopy(m, dp, sm, sp, cx, cy);
            for (long long i = 0; i < c.h; ++i)
                ref::RowCopy(m.Row(static_cast<int>(c.dy + i)), static_cast<int>(c.dx),
                             sm.Row(static_cast<int>(c.sy + i)), static_cast<int>(c.sx), static_cast<int>(c.w), m.type,
                             12);
            break;
        }
        default: {  // a copy of the own image, written into and dropped
            WA* copy = new WA(mine);
            mine.AddRef();  // reference counts of one's own image only
            {
                WAPIX pix(copy, 1);
                pix.SetPixel(0, 0, 1, 1, 1);
            }
            delete copy;
            mine.Release();
            break;
        }
        }
    }
    return "";
}

TEST_F(StressThreads, CopiesOfOneFamilyWrittenAtOnce) {
    for (int type : {int(WA_TYPE_GRAY), int(WA_TYPE_1)}) {
        SCOPED_TRACE(type);
        WA base(type, 600, 200, nullptr);
        std::mt19937 random(1);
        model::Fill(base, random);
        std::vector<WA*> images;
        std::vector<WA*> sources;
        std::vector<qmodel::Flat> models, sourceModels;
        for (int t = 0; t < kThreads; ++t) {
            images.push_back(new WA(base));  // every page shared by the whole family
            sources.push_back(new WA(type, 300 + 10 * t, 150, nullptr));
            model::Fill(*sources.back(), random);
            models.push_back(ModelOf(*images.back()));
            sourceModels.push_back(ModelOf(*sources.back()));
        }
        const qmodel::Flat baseModel = ModelOf(base);

        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                try {
                    errors[t] = Work(*images[t], models[t], *sources[t], sourceModels[t], 100 + t);
                } catch (const waerror&) {
                    errors[t] = "a library call threw";
                }
            });
        for (std::thread& thread : threads) thread.join();

        EXPECT_EQ(ModelOf(base).rows, baseModel.rows) << "the family's base changed";
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(errors[t], "") << "thread " << t;
            EXPECT_EQ(QornTestPeer::RefCount(*images[t]), 1) << "thread " << t;
            EXPECT_TRUE(ModelOf(*images[t]).rows == models[t].rows) << "thread " << t << ": pixels differ";
        }
        std::vector<WA*> all(images);
        all.push_back(&base);
        all.insert(all.end(), sources.begin(), sources.end());
        EXPECT_EQ(QornTestPeer::CheckShares(all), "");
        for (int t = 0; t < kThreads; ++t) {
            delete images[t];
            delete sources[t];
        }
    }
}

}  // namespace

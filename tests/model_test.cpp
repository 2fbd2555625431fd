// The operation interpreter of model.h over fixed seeded random programs: every
// image is compared with its flat model after every operation, with single
// failures injected along the way. A failing case prints its seed; set
// QORN_MODEL_SEED to replay that one alone.
#include "checked.h"
#include "model.h"

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Model = Checked;

constexpr unsigned kPrograms = 60;
constexpr size_t kProgramBytes = 1500;

std::vector<unsigned char> Program(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(kProgramBytes);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

TEST_F(Model, SeededProgramsMatchTheModel) {
    std::vector<unsigned> seeds;
    if (const char* one = std::getenv("QORN_MODEL_SEED"))
        seeds.push_back(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
    else
        for (unsigned seed = 1; seed <= kPrograms; ++seed) seeds.push_back(seed);
    for (unsigned seed : seeds) {
        const std::vector<unsigned char> bytes = Program(seed);
        qmodel::Input in(bytes.data(), bytes.size());
        qmodel::Session session(true);
        EXPECT_EQ(session.Run(in), "") << "seed " << seed;
        EXPECT_EQ(session.Finish(), "") << "seed " << seed;
    }
}

}  // namespace

// The alignment searches' sliding dot products against the plain loop, bit
// for bit, over lengths and counts around the kernel's blocks of sixteen.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "correlation.hpp"

namespace {

struct CrossCase {
    int length;
    std::size_t count;
};

class CrossSumsTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossSumsTest, MatchesThePlainLoopExactly) {
    const CrossCase c = GetParam();
    std::mt19937 rng(1234u + static_cast<unsigned>(c.length) * 31u + static_cast<unsigned>(c.count));
    // Fractions as well as stereo levels, so that a sum taken in another
    // order would round differently.
    std::uniform_real_distribution<double> value(-65536.0, 65534.0);
    std::vector<double> ref(static_cast<std::size_t>(c.length));
    std::vector<double> levels(c.count + static_cast<std::size_t>(c.length));
    for (double& v : ref) v = value(rng) / 3.0;
    for (double& v : levels) v = value(rng) / 7.0;
    // Guard values after the output catch a write past count.
    std::vector<double> cross(c.count + 4, 123.25);
    tarnolim::process::detail::CrossSums(ref.data(), levels.data(), c.length, c.count,
                                         cross.data());
    for (std::size_t j = 0; j < c.count; ++j) {
        double sum = 0.0;
        for (int i = 0; i < c.length; ++i) sum += ref[static_cast<std::size_t>(i)] * levels[j + static_cast<std::size_t>(i)];
        ASSERT_EQ(std::memcmp(&sum, &cross[j], sizeof sum), 0) << "candidate " << j;
    }
    for (std::size_t j = c.count; j < cross.size(); ++j) EXPECT_EQ(cross[j], 123.25);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CrossSumsTest,
                         ::testing::Values(CrossCase{0, 20}, CrossCase{1, 0}, CrossCase{1, 1},
                                           CrossCase{3, 15}, CrossCase{7, 16}, CrossCase{5, 17},
                                           CrossCase{882, 531}, CrossCase{441, 33},
                                           CrossCase{64, 47}));

}  // namespace

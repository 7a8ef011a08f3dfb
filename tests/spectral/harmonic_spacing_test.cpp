#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"
#include "spectral/harmonic_spacing.hpp"

namespace {

using tarnolim::AllocGate;
using tarnolim::spectral::EstimateHarmonicSpacing;

struct SpacingCase {
    const char* name;
    int count;
    std::vector<std::pair<int, double>> bins;  // non-zero magnitudes; every other bin is 0
    double expected;
};

void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

class Spacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(Spacing, WorkedCase) {
    const auto& c = GetParam();
    std::vector<double> magnitude(c.count / 2 + 1, 0.0);
    for (const auto& [k, v] : c.bins) magnitude[k] = v;
    double spacing = -1.0;
    ASSERT_EQ(EstimateHarmonicSpacing(magnitude.data(), c.count, &spacing), 0);
    EXPECT_EQ(spacing, c.expected);
}

// Magnitudes 100/n at bins 5n, n = from ... 6.
std::vector<std::pair<int, double>> Comb(int from) {
    std::vector<std::pair<int, double>> v;
    for (int n = from; n <= 6; ++n) v.push_back({5 * n, 100.0 / n});
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Spacing,
    ::testing::Values(
        // Nothing above 0: p = 1, every score 0.
        SpacingCase{"silence", 64, {}, 1.0},
        // One loud bin at 1: every pass halves the estimate down to 1/1024.
        SpacingCase{"single_bin", 64, {{1, 50.0}}, 0.0009765625},
        // At magnitude 1 or below no level is above 0 dB: the refinement never wins.
        SpacingCase{"single_quiet_bin", 64, {{1, 1.0}}, 1.0},
        // The refinement sees bins 1 ... 15 only at count 64.
        SpacingCase{"comb_64", 64, Comb(1), 4.9990234375}, SpacingCase{"comb_256", 256, Comb(1), 5.0},
        SpacingCase{"comb_64_no_fundamental", 64, Comb(2), 4.9990234375},
        SpacingCase{"comb_256_no_fundamental", 256, Comb(2), 5.0},
        // count 2: no refinement terms, the coarse estimate p / d stands.
        SpacingCase{"count_2", 2, {{1, 1000.0}}, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spacing, FailedLevelSpectrumIsReported) {
    std::vector<double> magnitude(33, 0.0);
    for (const auto& [k, v] : Comb(1)) magnitude[k] = v;
    double spacing = -1.0;
    AllocGate gate{0};
    EXPECT_EQ(EstimateHarmonicSpacing(magnitude.data(), 64, &spacing, &gate), tarnolim::kOutOfMemory);
    EXPECT_EQ(spacing, -1.0);
}

}  // namespace

// Tone probe: sine table, decimation pyramid, level choice and the probe.
#include "analysis/tone_probe.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/test_signals.hpp"
#include "support/guarded_buffer.hpp"

namespace tarnolim::analysis {
namespace {

using tarnolim::testing::SumOfSines;

TEST(SineTable, QuadrantValuesAndSymmetry) {
    std::int32_t table[kSineTableSize];
    BuildSineTable(table);
    EXPECT_EQ(table[0], 0);
    // The entries are truncated, not rounded; 512 is an eighth of a turn, hence 4096 / sqrt 2.
    EXPECT_EQ(table[1], 6);  // 4096 sin(2 pi / 4096) = 6.28...
    EXPECT_EQ(table[512], 2896);  // 4096 / sqrt 2 = 2896.3
    EXPECT_EQ(table[1024], 4096);
    EXPECT_EQ(table[2048], 0);
    EXPECT_EQ(table[3072], -4096);
    for (int i = 0; i <= 1024; ++i) {
        // The second quadrant mirrors the first about entry 1024, so checking the first against
        // the formula covers both.
        EXPECT_EQ(table[1024 - i], table[1024 + i]) << i;
        // First quadrant: the truncated value itself.
        EXPECT_EQ(table[i], static_cast<int>(4096.0 * std::sin(i * (2.0 * M_PI) * (1.0 / 4096.0)))) << i;
    }
    // Truncation toward zero treats both signs alike, so the second half is the exact negative of
    // the first: 6 at entry 1 and -6 at entry 2049. Rounding down would give -7 there.
    for (int i = 0; i < 2048; ++i) EXPECT_EQ(table[2048 + i], -table[i]) << i;
}

TEST(DecimationPyramid, LevelsArePairwiseTruncatedMeans) {
    const std::vector<std::int16_t> x = tarnolim::testing::RandomInt16(1000, 7);
    DecimationPyramid p;
    ASSERT_TRUE(BuildDecimationPyramid(x.data(), 1000, &p));
    EXPECT_EQ(p.level[0], x.data());  // borrowed, not copied
    // The reference is kept in int so that the sum of two samples, at most 65534, does not
    // overflow before the division.
    std::vector<int> ref(x.begin(), x.end());
    // Each count is half the one before, rounded down, so an odd last sample is dropped: 125 gives
    // 62 and 31 gives 15.
    const int counts[kPyramidLevels] = {1000, 500, 250, 125, 62, 31, 15, 7};
    for (int j = 0; j < kPyramidLevels; ++j) {
        ASSERT_EQ(p.count[j], counts[j]);
        for (int i = 0; i < counts[j]; ++i) ASSERT_EQ(p.level[j][i], ref[i]) << j << " " << i;
        std::vector<int> next(ref.size() / 2);
        for (std::size_t i = 0; i < next.size(); ++i) next[i] = (ref[2 * i] + ref[2 * i + 1]) / 2;
        // Each level is derived from the truncated level before it, not from the original samples,
        // so the truncation accumulates in the reference as it does in the pyramid.
        ref = next;
    }
    // Truncation toward zero: -3 and 0 give -1, not -2.
    const std::int16_t odd[2] = {-3, 0};
    ASSERT_TRUE(BuildDecimationPyramid(odd, 2, &p));
    EXPECT_EQ(p.level[1][0], -1);
    ReleaseDecimationPyramid(&p);
    EXPECT_EQ(p.level[1], nullptr);
}

// 100 >> 6 is 1 and 100 >> 7 is 0. A level without samples is a valid result, and the build still
// succeeds.
TEST(DecimationPyramid, ShortBlockHasEmptyLevels) {
    std::vector<std::int16_t> x(100, 5);
    DecimationPyramid p;
    ASSERT_TRUE(BuildDecimationPyramid(x.data(), 100, &p));
    EXPECT_EQ(p.count[6], 1);
    EXPECT_EQ(p.count[7], 0);
}

TEST(DecimationPyramid, FailedLevelReleasesTheOthers) {
    std::vector<std::int16_t> x(4096, 1);
    // Level 0 is borrowed and needs no memory, so allocation number fail belongs to level fail +
    // 1, and there is one allocation less than there are levels.
    for (int fail = 0; fail < kPyramidLevels - 1; ++fail) {
        DecimationPyramid p;
        AllocGate gate;
        gate.failAt = fail;
        EXPECT_FALSE(BuildDecimationPyramid(x.data(), 4096, &p, &gate)) << fail;
        EXPECT_EQ(gate.count, fail + 1);  // stops at the failing level
        for (int j = 1; j < kPyramidLevels; ++j) {
            EXPECT_EQ(p.level[j], nullptr);
            // owned has no entry for the borrowed level 0, so the storage of level j is at index j
            // - 1.
            EXPECT_FALSE(p.owned[j - 1].ok());
        }
    }
}

struct LevelCase {
    int rate;
    double v;
    double f;
    int level;
};

// The chosen level is the first j for which rate >> j is below 2 * v * f. For 440 Hz and v = 4 the
// limit is 3520: 44100 >> 3 = 5512 is not below it, 44100 >> 4 = 2756 is. The comparison is
// strict, and with NaN it is false at each level, which leads to level 7.
TEST(ChooseLevel, FirstLevelBelowTwoVSamplesPerPeriod) {
    const LevelCase cases[] = {
        {44100, 4.0, 100.0, 6},      // 44100 >> 6 = 689 < 800, 1378 is not
        {44100, 4.0, 5512.5, 1},     // 44100 is not below 44100
        {44100, 4.0, 5513.0, 0},     // 44104 > 44100
        {44100, 4.0, 5512.0, 1},     // 44096 < 44100, 22050 < 44096
        {44100, 100.0, 440.0, 0},    // 88000 > 44100
        {44100, 4.0, 440.0, 4},      // 2756 < 3520, 5512 is not
        {44100, 4.0, 1.0, 7},        // never below: level 7 without a test
        {44100, 4.0, std::nan(""), 7},
        {1, 4.0, 0.2, 0},
    };
    for (const LevelCase& c : cases) {
        EXPECT_EQ(ChooseLevel(c.rate, c.v, c.f), c.level) << c.rate << " " << c.v << " " << c.f;
    }
}

double Probe(const std::vector<std::int16_t>& x, double f, double r) {
    std::int32_t table[kSineTableSize];
    BuildSineTable(table);
    return ProbeAmplitude(x.data(), static_cast<int>(x.size()), f, r, table);
}

// The window of 23.76 periods takes about 2381 samples at 440 Hz, so the block of 8192 holds it
// completely. One semitone higher, less than 3 of the amplitude 10000 may remain.
TEST(ProbeAmplitude, MeasuresTheAmplitudeOfOneFrequency) {
    const auto x = SumOfSines(8192, 44100, {{10000.0, 440.0, 0.3}});
    EXPECT_NEAR(Probe(x, 440.0, 44100.0), 10000.0, 5.0);
    EXPECT_LT(Probe(x, 440.0 * std::pow(2.0, 1.0 / 12.0), 44100.0), 3.0);
}

TEST(ProbeAmplitude, ShortBlockStillAnswers) {
    // 23.76 periods of 100 Hz are 10478 samples; the block has 2000.
    const auto x = SumOfSines(2000, 44100, {{8000.0, 1000.0, 0.0}});
    // At 1000 Hz the window needs only about 1048 samples and fits, so the amplitude is still
    // measured to within one percent.
    const double a = Probe(x, 1000.0, 44100.0);
    EXPECT_NEAR(a, 8000.0, 80.0);
    EXPECT_GT(Probe(x, 100.0, 44100.0), 0.0);
}

TEST(ProbeAmplitude, DegenerateWindowsGiveZero) {
    const auto x = SumOfSines(64, 44100, {{8000.0, 1000.0, 0.0}});
    struct Case {
        int m;
        double f;
        double r;
    } cases[] = {
        {3, 1000.0, 44100.0},        // fewer than four samples in the block
        {64, 44100.0 * 23.76 / 3.4, 44100.0},  // a window of 3 samples
        {64, std::nan(""), 44100.0},  // no window at all
        {64, HUGE_VAL, 44100.0},
        {0, 1000.0, 44100.0},
    };
    std::int32_t table[kSineTableSize];
    BuildSineTable(table);
    // The comparison is exact: a degenerate window has to return zero itself, not a small
    // remainder.
    for (const Case& c : cases) EXPECT_EQ(ProbeAmplitude(x.data(), c.m, c.f, c.r, table), 0.0) << c.f;
    // A vanishing frequency takes the whole block with a phase that never
    // moves: finite and non-negative.
    const double dc = ProbeAmplitude(x.data(), 64, 1e-300, 44100.0, table);
    EXPECT_TRUE(std::isfinite(dc));
    EXPECT_GE(dc, 0.0);
}

TEST(ProbeAtFrequency, ProbesOnTheChosenLevel) {
    const auto x = SumOfSines(16384, 44100, {{10000.0, 440.0, 0.3}});
    DecimationPyramid p;
    ASSERT_TRUE(BuildDecimationPyramid(x.data(), 16384, &p));
    std::int32_t table[kSineTableSize];
    BuildSineTable(table);
    // V = 4 chooses level 4: the same as probing that level directly.
    EXPECT_EQ(ProbeAtFrequency(p, 44100, 4.0, 440.0, table),
              ProbeAmplitude(p.level[4], 16384 >> 4, 440.0, 44100.0 / 16.0, table));
    // With v = 100 the limit is 88000, above the sample rate, so level 0 is probed at the full
    // rate. In the case above, the rate goes in as 2756.25, not as the truncated 2756 that chooses
    // the level.
    EXPECT_EQ(ProbeAtFrequency(p, 44100, 100.0, 440.0, table),
              ProbeAmplitude(x.data(), 16384, 440.0, 44100.0, table));
}

}  // namespace
}  // namespace tarnolim::analysis

/*
 * Pins down the exact numbers the peak, range and gain exports produce for small hand-written
 * waves. Each table row holds integer samples, which MakeWave packs into a guarded buffer at the
 * width the export will read; the test body then calls the export and compares its outputs, its
 * result code and the guards. Gain rows also read the buffer back, since that export scales in
 * place. Separate tests cover the borders of a block, the early return for unity gains and the way
 * a ramp accumulates its gain.
 */
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "level/wave_helpers.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::testing::GuardedBuffer;
using tarnolim::testing::MakeWave;
using tarnolim::testing::ReadWave;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bytes per stored sample as each export reads bitsPerSample.
int PeakWidth(int bits) { return bits == 16 ? 2 : 1; }
// A width of 24 is therefore packed as bytes for GetWVol but as 16-bit samples for the range and
// gain exports. A wrong width here would make the export read a different wave from the one in the
// row.
int RangeWidth(int bits) { return bits != 8 ? 2 : 1; }

// Samples are stored values, so 8-bit silence is 128, while the peaks are on the 16-bit scale.
// Mono rows expect the same peak on both sides.
struct PeakCase {
    std::string name;
    int bits, channels;
    std::vector<int> samples;
    int blockIndex, blockFrames;
    int left, right, result;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class Peaks : public ::testing::TestWithParam<PeakCase> {};

TEST_P(Peaks, ReportsBlockPeaks) {
    const auto& c = GetParam();
    GuardedBuffer wave = MakeWave(PeakWidth(c.bits), c.samples);
    // Taken before the call to show that measuring leaves the wave unchanged.
    const auto before = wave.Bytes();
    // A peak is a magnitude and cannot be -1, so an output left unwritten fails.
    int left = -1, right = -1;
    EXPECT_EQ(GetWVol(wave.data(), c.bits, c.channels, c.blockIndex, c.blockFrames, &left, &right), c.result);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(wave.Bytes(), before);
    EXPECT_TRUE(wave.GuardsIntact());
}

// A byte b counts as (b - 128) * 256, so 255 gives 32512 and 0 gives 32768. That last peak, like
// the one for -32768, does not fit a 16-bit integer. An empty block succeeds with zero peaks,
// whereas a start that is negative or beyond int returns 2, also with zero peaks.
INSTANTIATE_TEST_SUITE_P(
    Table, Peaks,
    ::testing::Values(
        PeakCase{"Int16MostNegative", 16, 1, {5, -32768, 7}, 0, 3, 32768, 32768, 0},
        PeakCase{"Int16Stereo", 16, 2, {100, -5, -300, 20, 7, -32767}, 0, 3, 300, 32767, 0},
        PeakCase{"ByteZeroIsFullScale", 8, 1, {128, 0, 200}, 0, 3, 32768, 32768, 0},
        PeakCase{"Byte255", 8, 1, {128, 255, 130}, 0, 3, 32512, 32512, 0},
        PeakCase{"ByteStereo", 8, 2, {129, 128, 127, 140}, 0, 2, 256, 3072, 0},
        PeakCase{"SecondBlockOnly", 16, 1, {9000, 9000, -2, 3, 8000, 8000}, 1, 2, 3, 3, 0},
        PeakCase{"Bits24ReadsBytes", 24, 1, {0x80, 0x90}, 0, 2, 4096, 4096, 0},
        PeakCase{"Channels3ReadsStereo", 8, 3, {130, 120}, 0, 1, 512, 2048, 0},
        PeakCase{"EmptyBlock", 16, 2, {1000, 1000}, 5, 0, 0, 0, 0},
        PeakCase{"NegativeFrames", 16, 1, {1000}, -1, -1, 0, 0, 0},
        PeakCase{"StartBeyondInt", 16, 1, {1000}, 70000, 70000, 0, 0, 2},
        PeakCase{"StartBeforeBuffer", 16, 1, {1000}, -1, 1, 0, 0, 2}),
    [](const auto& info) { return info.param.name; });

// Block 3 of 100 frames is frames 300 ... 399: the frames just outside hold
// larger values that must not count.
TEST(Peaks, BlockCoversItsFramesOnly) {
    // Frames are interleaved, so frame f has its left sample at 2 * f and its right one at 2 * f +
    // 1. The background of 1 lies below both expected peaks.
    std::vector<int> samples(2 * 500, 1);
    samples[2 * 299] = samples[2 * 299 + 1] = 30000;
    samples[2 * 400] = samples[2 * 400 + 1] = 30000;
    samples[2 * 300] = -1000;     // first frame, left
    samples[2 * 399 + 1] = 2000;  // last frame, right
    GuardedBuffer wave = MakeWave(2, samples);
    int left = 0, right = 0;
    EXPECT_EQ(GetWVol(wave.data(), 16, 2, 3, 100, &left, &right), 0);
    EXPECT_EQ(left, 1000);
    EXPECT_EQ(right, 2000);
}

struct RangeCase {
    std::string name;
    int bits, channels;
    std::vector<int> samples;
    int startFrame, frameCount;
    int maxLeft, minLeft, maxRight, minRight, result;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, ReportsExtremes) {
    const auto& c = GetParam();
    GuardedBuffer wave = MakeWave(RangeWidth(c.bits), c.samples);
    // No row expects a 1, so each of the four outputs must be written, even when the start is
    // refused.
    int v[4] = {1, 1, 1, 1};
    EXPECT_EQ(RangeWaveData(wave.data(), c.bits, c.channels, c.startFrame, c.frameCount, &v[0], &v[1], &v[2],
                            &v[3]),
              c.result);
    EXPECT_EQ(v[0], c.maxLeft);
    EXPECT_EQ(v[1], c.minLeft);
    EXPECT_EQ(v[2], c.maxRight);
    EXPECT_EQ(v[3], c.minRight);
    EXPECT_TRUE(wave.GuardsIntact());
}

// With no frames the maximum stays at its low start and the minimum at its high one, so maximum <
// minimum marks an empty range. For bytes these starts also pass through the conversion: (-32768 -
// 128) * 256 is -8421376 and (32767 - 128) * 256 is 8355584.
INSTANTIATE_TEST_SUITE_P(
    Table, Ranges,
    ::testing::Values(
        RangeCase{"BytesMono", 8, 1, {100, 200}, 0, 2, 18432, -7168, 18432, -7168, 0},
        RangeCase{"BytesStereo", 8, 2, {0, 255, 128, 254}, 0, 2, 0, -32768, 32512, 32256, 0},
        RangeCase{"Int16Stereo", 16, 2, {-5, 7, 9, -32768, 32767, 0}, 0, 3, 32767, -5, 7, -32768, 0},
        RangeCase{"OffsetRange", 16, 1, {-9999, 4, -3, 9999}, 1, 2, 4, -3, 4, -3, 0},
        RangeCase{"OneFrame", 16, 1, {-12}, 0, 1, -12, -12, -12, -12, 0},
        RangeCase{"Bits24ReadsInt16", 24, 1, {-300, 300}, 0, 2, 300, -300, 300, -300, 0},
        RangeCase{"EmptyInt16", 16, 2, {1, 2}, 0, 0, -32768, 32767, -32768, 32767, 0},
        RangeCase{"EmptyBytes", 8, 1, {1, 2}, 0, -4, -8421376, 8355584, -8421376, 8355584, 0},
        RangeCase{"StartBeforeBuffer", 16, 1, {1, 2}, -1, 2, -32768, 32767, -32768, 32767, 2}),
    [](const auto& info) { return info.param.name; });

// endFrame is exclusive. expected lists the whole buffer, including samples outside the range,
// which must keep their values.
struct GainCase {
    std::string name;
    int bits, channels;
    std::vector<int> samples;
    int startFrame, endFrame;
    double startGain, endGain;
    int halfRamp;
    std::vector<int> expected;
    int result;
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class Gains : public ::testing::TestWithParam<GainCase> {};

TEST_P(Gains, ScalesInPlace) {
    const auto& c = GetParam();
    const int width = RangeWidth(c.bits);
    GuardedBuffer wave = MakeWave(width, c.samples);
    EXPECT_EQ(ChWaveVolume(wave.data(), c.bits, c.channels, c.startFrame, c.endFrame, c.startGain, c.endGain,
                           c.halfRamp),
              c.result);
    EXPECT_EQ(ReadWave(width, wave), c.expected);
    EXPECT_TRUE(wave.GuardsIntact());
}

// With a constant input of 1000, each output reads directly as the gain in thousandths.
const std::vector<int> k1000x4(4, 1000);
const std::vector<int> k1000x8(8, 1000);

// The step is the gain difference divided by the ramp length, so 0 to 1 over 4 frames gives 0,
// 0.25, 0.5, 0.75 and never reaches the end gain. With halfRamp set, a rise holds its start gain
// for the first half and a fall finishes within it. Products are cut toward zero around silence:
// byte 125 is -3, halved to -1.5, kept as -1 and stored as 127. Infinity times silence is NaN, and
// NaN is stored as silence.
INSTANTIATE_TEST_SUITE_P(
    Table, Gains,
    ::testing::Values(
        GainCase{"HalfTruncatesTowardZero", 16, 1, {-3, 3, 32767, -32768}, 0, 4, 0.5, 0.5, 0,
                 {-1, 1, 16383, -16384}, 0},
        GainCase{"HalfBytes", 8, 1, {125, 131, 0, 255}, 0, 4, 0.5, 0.5, 0, {127, 129, 64, 191}, 0},
        GainCase{"StraightRamp", 16, 1, k1000x4, 0, 4, 0.0, 1.0, 0, {0, 250, 500, 750}, 0},
        GainCase{"HalfRampRise", 16, 1, k1000x8, 0, 8, 0.0, 1.0, 1, {0, 0, 0, 0, 0, 250, 500, 750}, 0},
        GainCase{"HalfRampFall", 16, 1, k1000x8, 0, 8, 1.0, 0.0, 1, {1000, 750, 500, 250, 0, 0, 0, 0}, 0},
        GainCase{"StereoSharesTheGain", 16, 2, {1000, -1000, 1000, -1000}, 0, 2, 0.0, 1.0, 0,
                 {0, 0, 500, -500}, 0},
        GainCase{"RangeInsideBuffer", 16, 1, {100, 100, 100, 100}, 1, 3, 2.0, 2.0, 0, {100, 200, 200, 100}, 0},
        GainCase{"OneFrameGetsStartGain", 16, 1, {100, 100}, 0, 1, 3.0, 0.0, 1, {300, 100}, 0},
        GainCase{"DoubleSaturates", 16, 1, {20000, -20000}, 0, 2, 2.0, 2.0, 0, {32767, -32768}, 0},
        GainCase{"DoubleSaturatesBytes", 8, 1, {200, 20}, 0, 2, 2.0, 2.0, 0, {255, 0}, 0},
        GainCase{"NegativeInverts", 8, 1, {138, 0}, 0, 2, -1.0, -1.0, 0, {118, 255}, 0},
        GainCase{"Bits24ReadsInt16", 24, 1, {-300}, 0, 1, 0.5, 0.5, 0, {-150}, 0},
        GainCase{"InfinitySaturates", 16, 2, {5, -5}, 0, 1, kInf, kInf, 0, {32767, -32768}, 0},
        GainCase{"InfinityTimesSilenceIsSilence", 8, 1, {128}, 0, 1, kInf, kInf, 0, {128}, 0},
        GainCase{"MinusInfinityBytes", 8, 2, {200, 50}, 0, 1, -kInf, -kInf, 0, {0, 255}, 0},
        // inf - inf makes the step NaN: from the second frame on, silence.
        GainCase{"InfiniteRampTurnsNaN", 16, 1, {5, 5}, 0, 2, kInf, kInf, 0, {32767, 0}, 0},
        GainCase{"NaNGainIsSilence", 8, 2, {200, 50}, 0, 1, kNaN, 1.0, 0, {128, 128}, 0},
        GainCase{"NaNGainIsSilenceInt16", 16, 1, {200, 50}, 0, 2, 1.0, kNaN, 0, {200, 0}, 0},
        GainCase{"HugeGainSaturates", 16, 1, {1, -1}, 0, 2, 1e300, 1e300, 0, {32767, -32768}, 0},
        GainCase{"EmptyRange", 16, 1, {100, 100}, 2, 1, 0.0, 0.0, 0, {100, 100}, 0},
        GainCase{"StartBeforeBuffer", 16, 1, {100, 100}, -1, 2, 0.0, 0.0, 0, {100, 100}, 2}),
    [](const auto& info) { return info.param.name; });

TEST(Gains, UnityGainsReadNothing) {
    // Both gains 1.0 return before the buffer is touched, whatever the range.
    EXPECT_EQ(ChWaveVolume(nullptr, 16, 2, 0, 1 << 30, 1.0, 1.0, 0), 0);
    // The negative start would otherwise be refused with 2, so a result of 0 shows that the gains
    // are tested before the range.
    EXPECT_EQ(ChWaveVolume(nullptr, 8, 1, -5, 1 << 30, 1.0, 1.0, 1), 0);
}

TEST(Gains, RampCarriesTheGainByAddition) {
    // A ramp whose step is not exact in binary: the gain of frame i is the
    // running sum of steps, which differs from startGain + i * step.
    const int n = 1001;
    const double g0 = 0.3, g1 = 1.7;
    // The largest product stays below 17000, so no sample saturates and hides a small difference
    // in gain.
    std::vector<int> samples(n, 10000);
    GuardedBuffer wave = MakeWave(2, samples);
    ASSERT_EQ(ChWaveVolume(wave.data(), 16, 1, 0, n, g0, g1, 0), 0);
    // Divided by n, not n - 1: the last frame gets about 1.6986, one step short of g1.
    const double step = (g1 - g0) / n;
    double g = g0;
    std::vector<int> expected(n);
    for (int i = 0; i < n; ++i) {
        // The gain is applied before the step is added, so frame 0 gets exactly g0. The product is
        // cut toward zero, and rounding to nearest would change many of the expected samples.
        expected[i] = static_cast<int>(std::trunc(10000.0 * g));
        g = g + step;
    }
    EXPECT_EQ(ReadWave(2, wave), expected);
}

}  // namespace

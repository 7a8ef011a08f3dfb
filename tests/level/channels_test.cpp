/*
 * Checks the calls that rework the channels of wave data, Matrix, Mono2Ste and AddWaveData,
 * against samples worked out by hand. MakeWave stores a list of ints as 8-bit or 16-bit samples in
 * a GuardedBuffer, the call under test works on those bytes, and ReadWave turns them back into
 * ints for the comparison. GuardsIntact then tells whether bytes around the buffer were
 * overwritten. Each test builds its own buffers, so no order between tests is needed.
 */
#include <climits>
#include <cstdint>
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

// A negative byte count is itself a case (NegativeCount passes -4), so the mark for the whole
// buffer must be a value that no case needs.
constexpr int kWhole = INT_MIN;

struct MatrixCase {
    // Becomes the suffix of the test's name through the lambda of the suite, so it must be unique
    // within its table and hold only characters googletest accepts.
    std::string name;
    int bits, channels, mode;
    std::vector<int> samples;
    int byteCount;  // kWhole: the whole buffer
    std::vector<int> expected;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class Matrices : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(Matrices, RewritesInPlace) {
    const auto& c = GetParam();
    // Depths other than 8 are stored as 16-bit samples, so the 24-bit case can show that Matrix
    // reads int16 there.
    const int width = c.bits == 8 ? 1 : 2;
    GuardedBuffer wave = MakeWave(width, c.samples);
    const int bytes = c.byteCount == kWhole ? static_cast<int>(wave.size()) : c.byteCount;
    EXPECT_EQ(Matrix(wave.data(), bytes, c.bits, c.channels, c.mode), 0);
    EXPECT_EQ(ReadWave(width, wave), c.expected);
    EXPECT_TRUE(wave.GuardsIntact());
}

// Mode 1 gives both channels half of left minus right, truncated toward zero: bytes 100 and 201
// give -101 / 2 = -50, and 128 - 50 = 78. Mode 2 gives the mean: -3 and 0 give -1, bytes 125 and
// 128 give 126. In PartialFrameLeftAlone 10 bytes hold two stereo frames and one odd sample, which
// keeps its 5.
INSTANTIATE_TEST_SUITE_P(
    Table, Matrices,
    ::testing::Values(
        MatrixCase{"MonoUntouched", 16, 1, 1, {10, 20}, kWhole, {10, 20}},
        MatrixCase{"Mode0Untouched", 16, 2, 0, {10, 20}, kWhole, {10, 20}},
        MatrixCase{"Mode5Untouched", 8, 2, 5, {10, 20}, kWhole, {10, 20}},
        MatrixCase{"PartialFrameLeftAlone", 16, 2, 3, {1, 2, 3, 4, 5}, 10, {1, 1, 3, 3, 5}},
        MatrixCase{"PartialByteFrameLeftAlone", 8, 2, 4, {1, 2, 3}, 3, {2, 2, 3}},
        MatrixCase{"HalfDifferenceBytes", 8, 2, 1, {200, 100, 100, 201, 255, 0, 0, 255}, kWhole,
                   {178, 178, 78, 78, 255, 255, 1, 1}},
        MatrixCase{"HalfDifferenceInt16", 16, 2, 1, {32767, -32768, -32768, 32767, -3, 0}, kWhole,
                   {32767, 32767, -32767, -32767, -1, -1}},
        MatrixCase{"MeanTowardZero", 16, 2, 2, {-3, 0, 32767, 32767, -32768, -32767}, kWhole,
                   {-1, -1, 32767, 32767, -32767, -32767}},
        MatrixCase{"MeanBytesRoundDown", 8, 2, 2, {125, 128, 255, 254, 0, 1}, kWhole, {126, 126, 254, 254, 0, 0}},
        MatrixCase{"LeftToBoth", 8, 2, 3, {7, 9, 11, 13}, kWhole, {7, 7, 11, 11}},
        MatrixCase{"RightToBoth", 16, 2, 4, {-7, 9, 11, -13}, kWhole, {9, 9, -13, -13}},
        MatrixCase{"Bits24ReadsInt16", 24, 2, 1, {-3, 4}, kWhole, {-3, -3}},
        MatrixCase{"NegativeCount", 16, 2, 3, {1, 2}, -4, {1, 2}}),
    [](const auto& info) { return info.param.name; });

TEST(Mono2Ste, DuplicatesBytes) {
    GuardedBuffer src = MakeWave(1, {0x80, 0x10});
    GuardedBuffer dst(4);
    EXPECT_EQ(Mono2Ste(src.data(), dst.data(), 8, 2), 0);
    EXPECT_EQ(ReadWave(1, dst), (std::vector<int>{0x80, 0x80, 0x10, 0x10}));
    EXPECT_TRUE(dst.GuardsIntact());
}

TEST(Mono2Ste, DuplicatesInt16AndTreatsOtherDepthsAsBytes) {
    GuardedBuffer src = MakeWave(2, {-32768, 32767, 5});
    GuardedBuffer dst(12);
    EXPECT_EQ(Mono2Ste(src.data(), dst.data(), 16, 3), 0);
    EXPECT_EQ(ReadWave(2, dst), (std::vector<int>{-32768, -32768, 32767, 32767, 5, 5}));
    EXPECT_TRUE(dst.GuardsIntact());

    GuardedBuffer narrowDst(6);
    EXPECT_EQ(Mono2Ste(src.data(), narrowDst.data(), 24, 3), 0);  // the first three bytes, each twice
    // -32768 is stored low byte first as 00 80, and 32767 begins with FF.
    EXPECT_EQ(ReadWave(1, narrowDst), (std::vector<int>{0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF}));
    EXPECT_TRUE(narrowDst.GuardsIntact());

    // A negative count still returns 0 but writes nothing, so the new buffer keeps its zeros.
    GuardedBuffer untouched(4);
    EXPECT_EQ(Mono2Ste(src.data(), untouched.data(), 16, -1), 0);
    EXPECT_EQ(ReadWave(1, untouched), (std::vector<int>{0, 0, 0, 0}));
}

struct MixCase {
    std::string name;
    int bits, channels;
    std::vector<int> dest, source;
    // Counted in frames: for two channels all three are doubled to reach samples, for other
    // channel counts they are used as they are.
    int frameCount, destIndex, sourceIndex;
    std::vector<int> expected;
    int result;
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

class Mixes : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixes, AddsWithSaturation) {
    const auto& c = GetParam();
    const int width = c.bits == 8 ? 1 : 2;
    GuardedBuffer dest = MakeWave(width, c.dest);
    GuardedBuffer source = MakeWave(width, c.source);
    const auto sourceBefore = source.Bytes();
    EXPECT_EQ(AddWaveData(dest.data(), source.data(), c.frameCount, c.destIndex, c.sourceIndex, c.bits,
                          c.channels),
              c.result);
    EXPECT_EQ(ReadWave(width, dest), c.expected);
    EXPECT_EQ(source.Bytes(), sourceBefore);
    EXPECT_TRUE(dest.GuardsIntact());
    EXPECT_TRUE(source.GuardsIntact());
}

// Bytes are summed around their midpoint 128: 130 + 140 - 128 = 142, while 200 + 200 - 128 = 272
// is held at 255. A negative index returns 2 and leaves the destination as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, Mixes,
    ::testing::Values(
        MixCase{"BytesSaturate", 8, 1, {200, 50, 77, 0, 255}, {200, 50, 128, 128, 128}, 5, 0, 0,
                {255, 0, 77, 0, 255}, 0},
        MixCase{"BytesCentredSum", 8, 1, {130, 120}, {140, 100}, 2, 0, 0, {142, 92}, 0},
        MixCase{"Int16Saturate", 16, 1, {30000, -30000, 5}, {10000, -10000, -7}, 3, 0, 0,
                {32767, -32768, -2}, 0},
        MixCase{"Offsets", 16, 1, {1, 1, 1, 1}, {10, 20, 30}, 2, 2, 1, {1, 1, 21, 31}, 0},
        MixCase{"StereoDoublesIndices", 16, 2, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 2, 3, 4}, 2, 1, 1,
                {0, 0, 1, 2, 3, 4, 0, 0}, 0},
        MixCase{"Bits16OnlyEightIsBytes", 24, 3, {100, 100}, {-50, 7}, 2, 0, 0, {50, 107}, 0},
        MixCase{"ZeroFrames", 16, 1, {1, 2}, {3, 4}, 0, 0, 0, {1, 2}, 0},
        MixCase{"DestBeforeBuffer", 16, 1, {1, 2}, {3, 4}, 1, -1, 0, {1, 2}, 2},
        MixCase{"SourceBeforeBuffer", 8, 2, {1, 2}, {3, 4}, 1, 0, -1, {1, 2}, 2}),
    [](const auto& info) { return info.param.name; });

TEST(Mixes, StereoFramesCountTwoSamplesEach) {
    // 10 frames from source frame 0 into dest frame 5: source samples 0 ... 19
    // land on dest samples 10 ... 29, and nothing else changes.
    std::vector<int> dest(40, 1000), source(20);
    // The values differ from each other, so a shifted or swapped sample would show up in the sums.
    for (int i = 0; i < 20; ++i) source[i] = i + 1;
    GuardedBuffer d = MakeWave(2, dest);
    GuardedBuffer s = MakeWave(2, source);
    ASSERT_EQ(AddWaveData(d.data(), s.data(), 10, 5, 0, 16, 2), 0);
    std::vector<int> expected(40, 1000);
    for (int i = 0; i < 20; ++i) expected[10 + i] = 1000 + i + 1;
    EXPECT_EQ(ReadWave(2, d), expected);
    EXPECT_TRUE(d.GuardsIntact());
}

}  // namespace

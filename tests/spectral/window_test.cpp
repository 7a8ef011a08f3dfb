/*
 * Checks WndFunc, which scales a block of interleaved samples in place by a window selected with a
 * type number from 0 to 3. One group runs random blocks through WndFunc and RefWndFunc and
 * compares the results byte for byte, and a second compares single frames with values worked out
 * by hand. The remaining tests cover stereo frames and arguments outside the valid range. WndFunc
 * returns 0 for ignored arguments as well as for processed blocks, so the sample contents decide
 * whether a test passes.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectral/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::testing::GuardedBuffer;
using tarnolim::testing::RandomInt16;
using tarnolim::testing::RandomUint8;
using tarnolim::testing::reference::RefWndFunc;

struct Format {
    int bits, channels;
};

// Names the case in test listings, e.g. "bits16_channels2".
void PrintTo(const Format& f, std::ostream* os) { *os << "bits" << f.bits << "_channels" << f.channels; }

class WndFuncFormats : public ::testing::TestWithParam<Format> {};

TEST_P(WndFuncFormats, EveryTypeMatchesPlainForm) {
    const auto f = GetParam();
    // The reference and the buffer size use the format that the pair resolves to, while WndFunc
    // below gets the raw pair. Format{24, 3} thus counts as 16-bit stereo, and 7 frames take 14
    // samples or 28 bytes.
    const int bits = f.bits == 8 ? 8 : 16;
    const int channels = f.channels == 1 ? 1 : 2;
    for (int frames : {1, 2, 3, 7, 64, 1000}) {
        for (int type = 0; type < 4; ++type) {
            const std::size_t samples = static_cast<std::size_t>(frames) * channels;
            GuardedBuffer buf(samples * (bits == 8 ? 1 : 2));
            if (bits == 8) {
                // Because type stays below the multiplier, each combination of frames and type
                // gets its own second argument, and a failing case can be repeated with the same
                // data.
                const auto v = RandomUint8(samples, 11u * frames + type);
                buf.Fill(v.data(), v.size());
            } else {
                const auto v = RandomInt16(samples, 13u * frames + type);
                buf.Fill(v.data(), v.size() * 2);
            }
            // The copy has to be taken before WndFunc runs, since both functions overwrite their
            // input and must start from the same bytes.
            auto expected = buf.Bytes();
            RefWndFunc(expected.data(), frames, bits, channels, type);
            EXPECT_EQ(WndFunc(buf.data(), frames, f.bits, f.channels, type), 0);
            EXPECT_EQ(buf.Bytes(), expected) << frames << " frames, type " << type;
            EXPECT_TRUE(buf.GuardsIntact());
        }
    }
}

// The format pair: 8 selects 8-bit and 1 selects mono; anything else is the
// other format.
INSTANTIATE_TEST_SUITE_P(Table, WndFuncFormats,
                         ::testing::Values(Format{8, 1}, Format{8, 2}, Format{16, 1}, Format{16, 2},
                                           Format{0, 1}, Format{16, 0}, Format{24, 3}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

struct PointCase {
    const char* name;
    int bits, frames, type, frame;  // mono; every sample of the block is `in`
    int in, out;                    // value at `frame` before and after
};

void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class WndFuncPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(WndFuncPoints, HandComputedValue) {
    const auto& c = GetParam();
    std::vector<unsigned char> bytes;
    if (c.bits == 8) {
        bytes.assign(c.frames, static_cast<unsigned char>(c.in));
    } else {
        bytes.resize(2 * c.frames);
        const auto s = static_cast<std::int16_t>(c.in);
        // The samples live in a byte vector, so they are copied in and out with memcpy instead of
        // being accessed through an int16_t pointer.
        for (int i = 0; i < c.frames; ++i) std::memcpy(&bytes[2 * i], &s, 2);
    }
    WndFunc(bytes.data(), c.frames, c.bits, 1, c.type);
    int got;
    if (c.bits == 8) {
        got = bytes[c.frame];
    } else {
        std::int16_t s;
        std::memcpy(&s, &bytes[2 * c.frame], 2);
        got = s;
    }
    EXPECT_EQ(got, c.out) << c.name;
}

// A frame's position is its index divided by the block length. In truncates_8, frame 3 of 20 lies
// at 0.15, where the triangle gives 0.3. In eight_down, 255 is 127 above silence, and half of that
// plus 128 is 191.5, stored as 191.
INSTANTIATE_TEST_SUITE_P(
    Table, WndFuncPoints,
    ::testing::Values(
        // First frame: silence for types 0, 2, 3; 0.08 for Hamming.
        PointCase{"hann_first_16", 16, 8, 0, 0, 30000, 0}, PointCase{"hann_first_8", 8, 8, 0, 0, 255, 128},
        PointCase{"hamming_first_16", 16, 8, 1, 0, 10000, 800},
        PointCase{"hamming_first_8", 8, 8, 1, 0, 0, 117},  // 0.08 * -128 + 128 = 117.76
        PointCase{"triangle_first", 16, 8, 2, 0, -32768, 0}, PointCase{"sqrt_first", 8, 8, 3, 0, 0, 128},
        // Power-of-two block: frame N/2 sits at x = 0.5 and keeps its value.
        PointCase{"hann_mid", 16, 64, 0, 32, -32768, -32768}, PointCase{"hamming_mid", 16, 64, 1, 32, 32767, 32767},
        PointCase{"triangle_mid", 8, 64, 2, 32, 255, 255}, PointCase{"sqrt_mid", 8, 64, 3, 32, 0, 0},
        // One frame: position 0 only.
        PointCase{"single_hann", 16, 1, 0, 0, 1000, 0}, PointCase{"single_hamming", 16, 1, 1, 0, 1000, 80},
        PointCase{"single_triangle", 8, 1, 2, 0, 10, 128}, PointCase{"single_sqrt", 16, 1, 3, 0, -5, 0},
        // Truncation toward zero: -3 * 0.5 is -1; 0.3 * -128 + 128 = 89.6 is 89.
        PointCase{"truncates_16", 16, 4, 2, 1, -3, -1}, PointCase{"truncates_8", 8, 20, 2, 3, 0, 89},
        // 8-bit values move toward silence from both sides.
        PointCase{"eight_up", 8, 4, 2, 1, 0, 64}, PointCase{"eight_down", 8, 4, 2, 1, 255, 191}));

TEST(WndFunc, StereoFramesShareOneFactor) {
    std::vector<std::int16_t> v = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    WndFunc(v.data(), 4, 16, 2, 2);  // triangle: 0, 0.5, 1, 0.5
    EXPECT_EQ(v, (std::vector<std::int16_t>{0, 0, 500, 500, 1000, 1000, 500, 500}));
}

TEST(WndFunc, OutOfRangeArgumentsChangeNothing) {
    const auto original = RandomInt16(32, 5);
    // Types -1 and 4 sit directly beside the valid range, and the two extremes would expose a type
    // used unchecked as an index.
    for (int type : {INT_MIN, -1, 4, 100, INT_MAX}) {
        auto v = original;
        EXPECT_EQ(WndFunc(v.data(), 32, 16, 1, type), 0);
        EXPECT_EQ(v, original) << type;
    }
    for (int frames : {0, -1, INT_MIN}) {
        auto v = original;
        EXPECT_EQ(WndFunc(v.data(), frames, 16, 1, 0), 0);
        EXPECT_EQ(v, original) << frames;
    }
    EXPECT_EQ(WndFunc(nullptr, 32, 16, 1, 0), 0);
}

}  // namespace

/*
 * Checks the in-place formant shift of a sample block, both through its public entry point and
 * through a variant that takes an allocation gate. Input is either seeded random bytes or a
 * synthetic vowel with a known harmonic spacing and envelope peak. Results are compared with a
 * saved copy, a mono run of the same signal, the magnitude spectrum or the step-by-step reference.
 * The shift overwrites its input, so a test that needs the original has to copy or rebuild it.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"
#include "spectral/formant_shift.hpp"
#include "spectral/harmonic_spacing.hpp"
#include "spectral/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::AllocGate;
using tarnolim::testing::GuardedBuffer;
using tarnolim::testing::RandomInt16;
using tarnolim::testing::RandomUint8;

constexpr double kPi = 3.141592653589793;

struct Format {
    int bits, channels;
};

// Names the case in test listings, e.g. "bits16_channels2".
void PrintTo(const Format& f, std::ostream* os) { *os << "bits" << f.bits << "_channels" << f.channels; }

// Any channel count other than 1 is taken as 2 and any depth other than 8 as 16 bits, so
// Format{12, 0} needs 4 bytes a frame and 256 frames take 1024 bytes.
std::size_t BytesOf(Format f, int frames) {
    return static_cast<std::size_t>(frames) * (f.channels == 1 ? 1 : 2) * (f.bits == 8 ? 1 : 2);
}

GuardedBuffer RandomBlock(Format f, int frames, unsigned seed) {
    GuardedBuffer b(BytesOf(f, frames));
    const auto v = RandomUint8(b.size(), seed);
    b.Fill(v.data(), v.size());
    return b;
}

// A voiced block: harmonics of `spacing` bins (whole) whose amplitudes follow
// a bell over the harmonic number peaking at `peakHarmonic`.
std::vector<std::int16_t> Vowel(int count, int spacing, double peakHarmonic, double phaseOffset = 0.0) {
    std::vector<std::int16_t> x(count);
    for (int t = 0; t < count; ++t) {
        double v = 0.0;
        for (int n = 1; n * spacing < count / 2; ++n) {
            // The bell adds up to about 30080 over all whole n and the floor adds 30 per harmonic,
            // so the sum fits 16 bits for up to 89 harmonics. The densest block here, 2048 samples
            // at spacing 16, has 63.
            const double a = 6000.0 * std::exp(-0.5 * (n - peakHarmonic) * (n - peakHarmonic) / 4.0) + 30.0;
            v += a * std::cos(2 * kPi * n * spacing * t / count + n * phaseOffset);
        }
        x[t] = static_cast<std::int16_t>(std::lround(v));
    }
    return x;
}

std::vector<double> Magnitudes(const std::vector<std::int16_t>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> mag(n / 2 + 1), ph(n / 2 + 1);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed transform is
    // recorded and the test runs on.
    EXPECT_EQ(FFTWave(x.data(), mag.data(), ph.data(), n), 0);
    return mag;
}

class FormantFormats : public ::testing::TestWithParam<Format> {};

TEST_P(FormantFormats, RatioOneReturnsTheBufferBitForBit) {
    const auto f = GetParam();
    auto b = RandomBlock(f, 256, 21);
    const auto before = b.Bytes();
    EXPECT_EQ(ShiftWaveFormant(b.data(), 256, f.bits, f.channels, 0, 1.0), 0);
    EXPECT_EQ(b.Bytes(), before);
    EXPECT_TRUE(b.GuardsIntact());
}

TEST_P(FormantFormats, SilenceStaysSilent) {
    const auto f = GetParam();
    for (double ratio : {0.5, 1.5, 2.0, 3.7}) {
        GuardedBuffer b(BytesOf(f, 512));
        // 8-bit samples are centred on 128: silence becomes (128 - 128) * 256 = 0 in 16-bit form
        // and has to come back as 128.
        if (f.bits == 8) std::memset(b.data(), 128, b.size());
        const auto before = b.Bytes();
        EXPECT_EQ(ShiftWaveFormant(b.data(), 512, f.bits, f.channels, 7, ratio), 0);
        EXPECT_EQ(b.Bytes(), before) << ratio;
        EXPECT_TRUE(b.GuardsIntact());
    }
}

// Scratch fails at every allocation in turn: the result is 1 and each
// channel is either as it was or as a successful call leaves it.
TEST_P(FormantFormats, FailedScratchLeavesEachChannelWholeOrUntouched) {
    const auto f = GetParam();
    const int frames = 256;
    // The same seed gives the same bytes, so original, done and each b below start out equal.
    auto original = RandomBlock(f, frames, 33);
    auto done = RandomBlock(f, frames, 33);
    ASSERT_EQ(tarnolim::spectral::ShiftWaveFormantGated(done.data(), frames, f.bits, f.channels, 1.3, nullptr), 0);
    const int width = f.bits == 8 ? 1 : 2;
    const int channels = f.channels == 1 ? 1 : 2;
    int failures = 0;
    // The loop has no fixed bound. It moves the failing allocation one further each round until
    // the call gets through without reaching it, and that result must match the ungated run in
    // done.
    for (int failAt = 0;; ++failAt) {
        auto b = RandomBlock(f, frames, 33);
        AllocGate gate{failAt};
        const int status = tarnolim::spectral::ShiftWaveFormantGated(b.data(), frames, f.bits, f.channels, 1.3, &gate);
        if (status == 0) {
            EXPECT_EQ(b.Bytes(), done.Bytes());
            break;
        }
        ASSERT_EQ(status, 1);
        ++failures;
        for (int c = 0; c < channels; ++c) {
            // Both flags cover all samples of one channel, so a mix of old and new samples clears
            // both. Channels are judged separately: in stereo the first may be finished while the
            // second is untouched.
            bool same = true, whole = true;
            for (int i = 0; i < frames; ++i) {
                const std::size_t at = static_cast<std::size_t>((i * channels + c) * width);
                same = same && std::memcmp(b.data() + at, original.data() + at, width) == 0;
                whole = whole && std::memcmp(b.data() + at, done.data() + at, width) == 0;
            }
            EXPECT_TRUE(same || whole) << "allocation " << failAt << ", channel " << c;
        }
        EXPECT_TRUE(b.GuardsIntact());
    }
    EXPECT_GE(failures, 7);  // spectra, both transforms' scratch and the level spectrum
}

INSTANTIATE_TEST_SUITE_P(Table, FormantFormats,
                         ::testing::Values(Format{8, 1}, Format{8, 2}, Format{16, 1}, Format{16, 2},
                                           Format{12, 0}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST(ShiftWaveFormant, RejectsBadArgumentsUntouched) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        int frames;
        double ratio;
    };
    // The buffer holds 256 frames whatever the case claims, so larger or negative counts must be
    // turned down before any sample is read. {255, 1.0} shows that the length is checked even when
    // the ratio asks for no change, and 100 is even but no power of two.
    const Case cases[] = {{0, 1.5},    {1, 1.5},      {3, 1.5},  {-256, 1.5}, {INT_MIN, 1.5}, {100, 1.5},
                          {256, 0.0},  {256, -0.0},   {256, -2}, {256, kNaN}, {256, kInf},    {256, -kInf},
                          {255, 1.0},  {INT_MAX, 1.5}};
    for (const auto& c : cases) {
        auto b = RandomBlock({16, 2}, 256, 4);
        const auto before = b.Bytes();
        EXPECT_EQ(ShiftWaveFormant(b.data(), c.frames, 16, 2, 0, c.ratio), 2) << c.frames << " " << c.ratio;
        EXPECT_EQ(b.Bytes(), before);
    }
    EXPECT_EQ(ShiftWaveFormant(nullptr, 256, 16, 1, 0, 1.5), 2);
}

// Every format reduces to the 16-bit mono channel shift: 8-bit through
// (s - 128) * 256 and back v / 256 + 128, stereo one channel at a time with
// its own spectrum and spacing.
TEST(ShiftWaveFormant, FormatsReduceToTheMonoChannelShift) {
    const int frames = 1024;
    // The two channels differ in spacing and envelope peak, so a spectrum or spacing shared
    // between them would show up in the stereo comparison.
    const auto left = Vowel(frames, 12, 4.0);
    const auto right = Vowel(frames, 19, 7.0, 0.3);
    for (double ratio : {0.5, 0.8, 1.5, 2.0, 3.0}) {
        auto l = left, r = right;
        ASSERT_EQ(ShiftWaveFormant(l.data(), frames, 16, 1, 0, ratio), 0);
        ASSERT_EQ(ShiftWaveFormant(r.data(), frames, 16, 1, 0, ratio), 0);
        std::vector<std::int16_t> st(2 * frames);
        for (int i = 0; i < frames; ++i) {
            st[2 * i] = left[i];
            st[2 * i + 1] = right[i];
        }
        ASSERT_EQ(ShiftWaveFormant(st.data(), frames, 16, 2, 0, ratio), 0);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(st[2 * i], l[i]) << ratio << " at " << i;
            ASSERT_EQ(st[2 * i + 1], r[i]) << ratio << " at " << i;
        }

        std::vector<std::uint8_t> bytes(frames);
        std::vector<std::int16_t> scaled(frames);
        for (int i = 0; i < frames; ++i) {
            // The shift rounds down: -3000 >> 8 is -12, giving byte 116, and the scaled copy holds
            // -12 * 256 = -3072. Both runs thus start from the same coarse signal, not from left
            // itself.
            bytes[i] = static_cast<std::uint8_t>((left[i] >> 8) + 128);
            scaled[i] = static_cast<std::int16_t>((bytes[i] - 128) * 256);
        }
        ASSERT_EQ(ShiftWaveFormant(scaled.data(), frames, 16, 1, 0, ratio), 0);
        ASSERT_EQ(ShiftWaveFormant(bytes.data(), frames, 8, 1, 0, ratio), 0);
        for (int i = 0; i < frames; ++i) ASSERT_EQ(bytes[i], scaled[i] / 256 + 128) << ratio << " at " << i;
    }
}

// The envelope's peak moves up by the ratio while every spectral peak stays
// on a harmonic bin.
TEST(ShiftWaveFormant, VowelEnvelopeMovesUpHarmonicsStay) {
    const int frames = 2048, spacing = 16;
    auto x = Vowel(frames, spacing, 4.0);
    {
        const auto before = Magnitudes(x);
        double f0 = 0.0;
        ASSERT_EQ(tarnolim::spectral::EstimateHarmonicSpacing(before.data(), frames, &f0), 0);
        // The later checks count in steps of 16 bins, so they mean something only if the estimate
        // is exactly that.
        ASSERT_EQ(f0, 16.0);
    }
    // At ratio 1.5 harmonic 6 takes its level from source harmonic 6 / 1.5 = 4, where the vowel
    // peaks.
    ASSERT_EQ(ShiftWaveFormant(x.data(), frames, 16, 1, 0, 1.5), 0);
    const auto after = Magnitudes(x);
    int strongest = 1;
    for (int n = 1; n * spacing <= frames / 2; ++n) {
        if (after[n * spacing] > after[strongest * spacing]) strongest = n;
    }
    EXPECT_EQ(strongest, 6);  // 4 * 1.5
    double top = 0.0;
    for (double m : after) top = std::max(top, m);
    for (int k = 1; k < frames / 2; ++k) {
        // Peaks under a hundredth of the strongest bin are ignored, since rounding samples to
        // whole numbers leaves small ripples between the harmonics.
        const bool peak = after[k] > after[k - 1] && after[k] > after[k + 1] && after[k] > 0.01 * top;
        if (peak) {
            EXPECT_EQ(k % spacing, 0) << "peak off the harmonics at bin " << k;
        }
    }
}

TEST(ShiftWaveFormant, BitExactAgainstStepByStepReference) {
    struct Block {
        int frames;
        std::vector<std::int16_t> x;
    };
    // Two frames is the shortest length accepted, with only bins 0 and 1. The noise blocks have no
    // real harmonics, so there the estimate is arbitrary but must still agree.
    const Block blocks[] = {{2, {1000, -3000}},
                            {64, RandomInt16(64, 8)},
                            {1024, Vowel(1024, 10, 3.0)},
                            {2048, Vowel(2048, 23, 2.0, 0.7)},
                            {4096, RandomInt16(4096, 9)}};
    for (const auto& blk : blocks) {
        // The extremes reach both limits of the source lookup. At 0.25 harmonic 17 would need
        // source 68, past the 64 kept, and at 6.0 harmonic 1 rounds to source 0 and falls back to
        // 1.
        for (double ratio : {0.25, 0.5, 0.7, 1.5, 2.0, 2.5, 6.0}) {
            auto got = blk.x;
            ASSERT_EQ(ShiftWaveFormant(got.data(), blk.frames, 16, 1, 0, ratio), 0);
            auto want = blk.x;
            tarnolim::testing::reference::RefShiftChannel(want.data(), blk.frames, ratio);
            EXPECT_EQ(got, want) << blk.frames << " frames, ratio " << ratio;
        }
    }
}

}  // namespace

/*
 * Checks the ten-band equaliser from its coefficients to the finished samples. SetEqPrm turns an
 * EqSettings into an EqBlock, which holds each band's coefficients and its history per channel;
 * Equalize then filters a wave in place through a work array of doubles, applies volume and
 * balance, and converts back to saturated samples. The histories make the block a running state,
 * so successive calls on one block continue a single stream and a copy of the block must be taken
 * before the call it is compared with. Results are checked against hand-worked values, a reference
 * equaliser, split calls, measured sine gains and the band-by-band filter.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "level/level.hpp"
#include "level/reference.hpp"
#include "level/wave_helpers.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::testing::GuardedBuffer;
using tarnolim::testing::MakeWave;
using tarnolim::testing::RandomInt16;
using tarnolim::testing::RandomUint8;
using tarnolim::testing::ReadWave;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The gains stay at 0 dB from the value initialisation, which leaves the bands off until a test
// sets one. At the default rate even the 16000 Hz centre lies below half the rate, 22050, so
// raising a gain is enough to switch its band on.
EqSettings Flat(double fs = 44100.0, double sharpness = 2.0) {
    EqSettings s{};
    s.sampleRate = fs;
    s.sharpness = sharpness;
    const double centres[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int k = 0; k < 10; ++k) s.centreHz[k] = centres[k];
    return s;
}

// Boosts and cuts are mixed and none of the gains is 0, since a zero gain would drop that band
// from the comparison.
EqSettings AllBandsOn() {
    EqSettings s = Flat();
    const double gains[10] = {6, -4, 3, -12, 9, 2.5, -6, 12, -3, 5};
    for (int k = 0; k < 10; ++k) s.gainDb[k] = gains[k];
    return s;
}

EqBlock Prepared(const EqSettings& s) {
    EqBlock block;
    std::memset(&block, 0xFF, sizeof block);  // NaN everywhere: SetEqPrm must write it all
    // An ASSERT macro cannot be used here because it returns without a value, so a failure is
    // recorded and the test goes on.
    EXPECT_EQ(SetEqPrm(&s, &block), 0);
    return block;
}

// Compares bits rather than values: 0.0 and -0.0 differ here, and a NaN equals a NaN with the same
// bits. Histories count as well as coefficients.
bool SameBytes(const EqBlock& a, const EqBlock& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A block whose band 0 computes y = gain * x and whose other bands are off.
EqBlock Scaling(double gain) {
    EqBlock block{};
    // A non-zero gainDb marks the band as on; its size has no effect on the result here because
    // the coefficients are set directly and not through SetEqPrm.
    block.bands[0].gainDb = 1.0;
    block.bands[0].b0 = gain;
    block.bands[0].a0 = 1.0;
    return block;
}

// A negative byteCount stands for the whole wave, which leaves 0 free to mean an empty call.
int Equalise(EqBlock& block, GuardedBuffer& wave, int bits, int channels, double volume = 1.0,
             double balance = 0.0, int byteCount = -1) {
    const int bytes = byteCount < 0 ? static_cast<int>(wave.size()) : byteCount;
    // One double per byte is enough for either depth, and the extra one keeps the array from being
    // empty. The NaN fill makes a work value that is read before it is written visible, since it
    // would spread into the samples.
    std::vector<double> work(wave.size() + 1, kNaN);
    return Equalize(&block, wave.data(), work.data(), bytes, bits, channels, volume, balance);
}

TEST(SetEqPrm, CoefficientsOfBoostAndCut) {
    // At fs / 4 sin w0 is exactly 1, so with P 2 alpha is 1; A is 10 at +20 dB
    // and 0.1 at -20 dB.
    EqSettings s = Flat(48000.0, 2.0);
    s.centreHz[0] = s.centreHz[1] = 12000.0;
    s.gainDb[0] = 20.0;
    s.gainDb[1] = -20.0;
    const EqBlock block = Prepared(s);
    // cos w0 (about 6e-17) comes from the platform's math library at run
    // time, not from the compiler's folding.
    volatile double f = 12000.0;
    // The coefficients are compared exactly, so the order of these operations matters: another
    // order could round differently in the last bit.
    const double w0 = (f + f) * std::numbers::pi / 48000.0;
    const double b1 = std::cos(w0) * -2.0;
    const EqBand& boost = block.bands[0];
    EXPECT_EQ(boost.gainDb, 20.0);
    // A boost puts A in the numerator: b0 = 1 + 1 * 10 and b2 = 1 - 1 * 10, while a0 and a2 are 1
    // + alpha and 1 - alpha.
    EXPECT_EQ(boost.b0, 11.0);
    EXPECT_EQ(boost.b2, -9.0);
    EXPECT_EQ(boost.a0, 2.0);
    EXPECT_EQ(boost.a2, 0.0);
    EXPECT_EQ(boost.b1, b1);
    EXPECT_EQ(boost.a1, b1);
    const EqBand& cut = block.bands[1];
    EXPECT_EQ(cut.gainDb, -20.0);
    // A cut mirrors the boost: the numerator is now 1 + alpha and 1 - alpha, and the denominator
    // takes alpha / A, which is 1 / 0.1.
    EXPECT_EQ(cut.b0, 2.0);
    EXPECT_EQ(cut.b2, 0.0);
    EXPECT_EQ(cut.a0, 1.0 + 1.0 / 0.1);
    EXPECT_EQ(cut.a2, 1.0 - 1.0 / 0.1);
    // Prepared filled the block with NaN bytes, so zeros here prove that SetEqPrm clears the
    // histories of both channels in each band.
    for (const EqBand& band : block.bands) {
        for (const auto& channel : band.history) {
            for (double v : channel) EXPECT_EQ(v, 0.0);
        }
    }
}

// A band is switched off by storing a gain of 0 in the block, whatever the settings asked for. The
// limit itself, 22050 at a rate of 44100, is already off, a NaN centre is off too, and 22049 is
// still on.
TEST(SetEqPrm, BandAtOrAboveHalfTheRateIsOff) {
    EqSettings s = Flat();
    s.centreHz[3] = 22050.0;
    s.centreHz[4] = 30000.0;
    s.centreHz[5] = kNaN;
    s.centreHz[6] = 22049.0;
    for (int k = 3; k <= 6; ++k) s.gainDb[k] = 6.0;
    const EqBlock block = Prepared(s);
    EXPECT_EQ(block.bands[3].gainDb, 0.0);
    EXPECT_EQ(block.bands[4].gainDb, 0.0);
    EXPECT_EQ(block.bands[5].gainDb, 0.0);
    EXPECT_EQ(block.bands[6].gainDb, 6.0);
}

TEST(Equalize, AllBandsOffPassesSamplesThrough) {
    EqBlock block = Prepared(Flat());
    const EqBlock before = block;
    const auto noise16 = RandomInt16(2 * 500, 1);
    GuardedBuffer wave16 = MakeWave(2, std::vector<int>(noise16.begin(), noise16.end()));
    const auto bytes16 = wave16.Bytes();
    EXPECT_EQ(Equalise(block, wave16, 16, 2), 0);
    EXPECT_EQ(wave16.Bytes(), bytes16);

    const auto noise8 = RandomUint8(777, 2);
    GuardedBuffer wave8 = MakeWave(1, std::vector<int>(noise8.begin(), noise8.end()));
    const auto bytes8 = wave8.Bytes();
    EXPECT_EQ(Equalise(block, wave8, 8, 1), 0);
    EXPECT_EQ(wave8.Bytes(), bytes8);
    // Bands that are off do not record samples either, so the histories are still the zeros that
    // SetEqPrm wrote.
    EXPECT_TRUE(SameBytes(block, before));
    EXPECT_TRUE(wave16.GuardsIntact());
    EXPECT_TRUE(wave8.GuardsIntact());
}

struct StageCase {
    std::string name;
    int bits, channels;
    double gain;  // of band 0 (see Scaling); 1 leaves the filters neutral
    double volume, balance;
    std::vector<int> samples, expected;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class Stages : public ::testing::TestWithParam<StageCase> {};

TEST_P(Stages, VolumeBalanceAndSaturation) {
    const auto& c = GetParam();
    EqBlock block = Scaling(c.gain);
    const int width = c.bits == 8 ? 1 : 2;
    GuardedBuffer wave = MakeWave(width, c.samples);
    EXPECT_EQ(Equalise(block, wave, c.bits, c.channels, c.volume, c.balance), 0);
    EXPECT_EQ(ReadWave(width, wave), c.expected);
    EXPECT_TRUE(wave.GuardsIntact());
}

// A positive balance scales the left channel by 1 - balance, a negative one the right by 1 +
// balance, and mono ignores it. In VolumeAndBalance the byte 228 is 100 above the midpoint: left
// becomes 100 * 0.5 * 0.5 = 25, stored as 153, and right 50, stored as 178. Fractions are cut
// toward zero, so 1001 * 0.5 gives 500 and -0.75 gives 0. NaN ends as silence, 0 or 128, while
// infinities go to the limits.
INSTANTIATE_TEST_SUITE_P(
    Table, Stages,
    ::testing::Values(
        StageCase{"BalanceLowersLeft", 16, 2, 1.0, 1.0, 0.5, {1001, 1001, -1001, -1001}, {500, 1001, -500, -1001}},
        StageCase{"BalanceMinusOneSilencesRight", 16, 2, 1.0, 1.0, -1.0, {1001, 1001}, {1001, 0}},
        StageCase{"VolumeHalvesBoth", 16, 2, 1.0, 0.5, 0.0, {1001, -1001}, {500, -500}},
        StageCase{"VolumeAndBalance", 8, 2, 1.0, 0.5, 0.5, {228, 228}, {153, 178}},
        StageCase{"MonoIgnoresBalance", 16, 1, 1.0, 1.0, 0.5, {1001, -7}, {1001, -7}},
        StageCase{"Saturates16", 16, 1, 2.0, 1.0, 0.0, {20000, -20000, 3}, {32767, -32768, 6}},
        StageCase{"Saturates8", 8, 1, 2.0, 1.0, 0.0, {28, 228, 130}, {0, 255, 132}},
        StageCase{"NaNIsSilence16", 16, 2, kNaN, 1.0, 0.0, {5, -5}, {0, 0}},
        StageCase{"NaNIsSilence8", 8, 1, kNaN, 1.0, 0.0, {5, 250}, {128, 128}},
        StageCase{"InfinitySaturates16", 16, 1, 1.0, kInf, 0.0, {5, -5}, {32767, -32768}},
        StageCase{"InfinitySaturates8", 8, 1, 1.0, -kInf, 0.0, {5, 250}, {255, 0}},
        StageCase{"TruncatesTowardZero", 16, 1, 1.0, 0.75, 0.0, {3, -3, 1, -1}, {2, -2, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(Equalize, HistoryHoldsTheLastThreeInputsAndOutputs) {
    EqBlock block = Scaling(-1.0);  // y = -x
    GuardedBuffer wave = MakeWave(2, {1, 2, 3, 4, 5});
    ASSERT_EQ(Equalise(block, wave, 16, 1), 0);
    EXPECT_EQ(ReadWave(2, wave), (std::vector<int>{-1, -2, -3, -4, -5}));
    // Three inputs come first, newest at index 0, then three outputs in the same order. The
    // pointer goes into the block itself, so after the second call it shows the updated values.
    const double* h = block.bands[0].history[0];
    EXPECT_EQ((std::vector<double>(h, h + 6)), (std::vector<double>{5, 4, 3, -5, -4, -3}));
    // One more frame shifts the history by one.
    GuardedBuffer next = MakeWave(2, {9});
    ASSERT_EQ(Equalise(block, next, 16, 1), 0);
    EXPECT_EQ((std::vector<double>(h, h + 6)), (std::vector<double>{9, 5, 4, -9, -5, -4}));
    for (double v : block.bands[0].history[1]) EXPECT_EQ(v, 0.0);  // channel 1 untouched by mono
}

// The reference equaliser over the same samples, in their stored form.
std::vector<int> ReferenceEqualise(EqBlock& block, const std::vector<int>& samples, int bits, int channels,
                                   double volume, double balance) {
    // The width is taken as bits / 8, so this helper serves 8 and 16 bits but not the odd depths.
    GuardedBuffer wave = MakeWave(bits / 8, samples);
    std::vector<double> work(samples.size() + 1);
    tarnolim::testing::reference::Equalize(&block, wave.data(), work.data(), static_cast<int>(wave.size()), bits,
                                           channels, volume, balance);
    return ReadWave(bits / 8, wave);
}

struct FormatCase {
    int bits, channels;
    double volume, balance;
};

// Names the case in test listings, e.g. "16bit_stereo_volume0.9_balance0.4".
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.bits << "bit_" << (c.channels == 2 ? "stereo" : "mono") << "_volume" << c.volume << "_balance"
        << c.balance;
}

class AgainstReference : public ::testing::TestWithParam<FormatCase> {};

// Both equalisers get the same samples and start from equal blocks, and each then carries its own
// histories into the second call. Comparing the blocks as well catches a difference in the doubles
// that truncation to samples would hide.
TEST_P(AgainstReference, TenBandsBitExact) {
    const auto& c = GetParam();
    const int frames = 3000;
    std::vector<int> samples(static_cast<std::size_t>(frames) * c.channels);
    auto noise = RandomInt16(samples.size(), 7);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Dividing an int16 by 600 gives at most 54 either way, so the bytes lie between 74 and
        // 182 and do not wrap when stored.
        samples[i] = c.bits == 16 ? noise[i] / 3 : 128 + noise[i] / 600;
    }
    EqBlock block = Prepared(AllBandsOn());
    EqBlock refBlock = block;
    const int width = c.bits / 8;
    for (int call = 0; call < 2; ++call) {  // the second call continues the histories
        GuardedBuffer wave = MakeWave(width, samples);
        ASSERT_EQ(Equalise(block, wave, c.bits, c.channels, c.volume, c.balance), 0);
        EXPECT_EQ(ReadWave(width, wave), ReferenceEqualise(refBlock, samples, c.bits, c.channels, c.volume, c.balance));
        EXPECT_TRUE(SameBytes(block, refBlock));
        EXPECT_TRUE(wave.GuardsIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AgainstReference,
                         ::testing::Values(FormatCase{16, 2, 1.0, 0.0}, FormatCase{16, 1, 0.7, 0.0},
                                           FormatCase{8, 2, 1.3, -0.25}, FormatCase{8, 1, 1.0, 0.0},
                                           FormatCase{16, 2, 0.9, 0.4}));

// The 137 frames are cut into 100 and 37, with an empty call between. Since the histories carry
// the filter across the cut, the joined output and the final block must equal those of one call.
TEST(Equalize, SplitCallsMatchOneCall) {
    for (int bits : {8, 16}) {
        for (int channels : {1, 2}) {
            const int width = bits / 8;
            std::vector<int> samples(137 * channels);
            auto noise = RandomInt16(samples.size(), 11);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = bits == 16 ? noise[i] / 2 : 128 + noise[i] / 400;
            EqBlock whole = Prepared(AllBandsOn());
            EqBlock split = whole;
            GuardedBuffer one = MakeWave(width, samples);
            ASSERT_EQ(Equalise(whole, one, bits, channels, 0.8, 0.3), 0);

            // The cut is at 100 * channels samples, so a stereo frame is never divided between the
            // two calls.
            const std::vector<int> first(samples.begin(), samples.begin() + 100 * channels);
            const std::vector<int> second(samples.begin() + 100 * channels, samples.end());
            GuardedBuffer a = MakeWave(width, first);
            GuardedBuffer b = MakeWave(width, second);
            ASSERT_EQ(Equalise(split, a, bits, channels, 0.8, 0.3), 0);
            // Taken after the first part, to show that a call without bytes neither shifts nor
            // clears the histories.
            const EqBlock between = split;
            GuardedBuffer empty = MakeWave(width, {});
            ASSERT_EQ(Equalise(split, empty, bits, channels, 0.8, 0.3, 0), 0);  // byteCount 0
            EXPECT_TRUE(SameBytes(split, between));
            ASSERT_EQ(Equalise(split, b, bits, channels, 0.8, 0.3), 0);

            std::vector<int> joined = ReadWave(width, a);
            const auto tail = ReadWave(width, b);
            joined.insert(joined.end(), tail.begin(), tail.end());
            EXPECT_EQ(joined, ReadWave(width, one)) << bits << "-bit, " << channels << " channels";
            EXPECT_TRUE(SameBytes(split, whole));
        }
    }
}

// Amplitude ratio of output to input over the settled second half.
double SteadyGain(const EqSettings& s, double hz) {
    // One second at 44100 Hz. The sine below is built for that rate, so settings with another
    // sampleRate would be measured at a different frequency.
    const int frames = 44100;
    std::vector<int> samples(frames);
    for (int i = 0; i < frames; ++i) samples[i] = static_cast<int>(std::lround(10000.0 * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0)));
    EqBlock block = Prepared(s);
    GuardedBuffer wave = MakeWave(2, samples);
    EXPECT_EQ(Equalise(block, wave, 16, 1), 0);
    const auto out = ReadWave(2, wave);
    double in2 = 0, out2 = 0;
    // The first half is skipped because the filter starts from zero histories and needs time to
    // settle. The root of the ratio of the two sums of squares is the amplitude ratio, whatever
    // the phase shift.
    for (int i = frames / 2; i < frames; ++i) {
        in2 += static_cast<double>(samples[i]) * samples[i];
        out2 += static_cast<double>(out[i]) * out[i];
    }
    return std::sqrt(out2 / in2);
}

TEST(Equalize, SixDecibelBandAtItsCentre) {
    EqSettings s = Flat();
    s.centreHz[0] = 1000.0;
    s.gainDb[0] = 6.0;
    const double a = std::pow(10.0, 6.0 / 20.0);  // 1.9952623...
    // At the centre the filter's response is real: once settled, the output
    // is the input times A. Per sample that holds within the truncation of
    // the output plus A times the rounding of the input (under 2); the
    // amplitude, fitted by least squares, within one step.
    const int frames = 44100;
    std::vector<int> samples(frames);
    // An amplitude of 10000 grows to about 19953, which stays below 32767, so saturation does not
    // distort the measurement.
    for (int i = 0; i < frames; ++i) samples[i] = static_cast<int>(std::lround(10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0)));
    EqBlock block = Prepared(s);
    GuardedBuffer wave = MakeWave(2, samples);
    ASSERT_EQ(Equalise(block, wave, 16, 1), 0);
    const auto out = ReadWave(2, wave);
    double worst = 0, cross = 0, power = 0;
    // The first 4410 frames, a tenth of a second, are left out while the filter settles.
    for (int i = 4410; i < frames; ++i) {
        worst = std::fmax(worst, std::fabs(out[i] - a * samples[i]));
        cross += static_cast<double>(out[i]) * samples[i];
        power += static_cast<double>(samples[i]) * samples[i];
    }
    EXPECT_LT(worst, 2.0);
    // cross / power is the gain g that makes the sum of (out - g * in) squared smallest.
    // Multiplying by 10000 expresses the tolerance in sample steps: about 19952.6, give or take 1.
    EXPECT_NEAR(10000.0 * cross / power, 10000.0 * a, 1.0);
    // Far from the centre the band is nearly transparent (under 0.5 dB).
    EXPECT_NEAR(20.0 * std::log10(SteadyGain(s, 100.0)), 0.0, 0.5);
    EXPECT_NEAR(20.0 * std::log10(SteadyGain(s, 10000.0)), 0.0, 0.5);
}

// With equal centre and sharpness, the numerator of the cut is the denominator of the boost and
// the other way round, so the two bands cancel. The signal stays in doubles between them, without
// clipping.
TEST(Equalize, CutUndoesBoost) {
    EqSettings s = Flat();
    s.centreHz[0] = s.centreHz[1] = 1000.0;
    s.gainDb[0] = 6.0;
    s.gainDb[1] = -6.0;
    EqBlock block = Prepared(s);
    std::vector<int> samples(4000);
    auto noise = RandomInt16(samples.size(), 5);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = noise[i] / 2;
    GuardedBuffer wave = MakeWave(2, samples);
    ASSERT_EQ(Equalise(block, wave, 16, 1), 0);
    const auto out = ReadWave(2, wave);
    // One step is allowed because conversion truncates: a result just under 100 becomes 99.
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_LE(std::abs(out[i] - samples[i]), 1) << i;
}

TEST(Equalize, OtherFormatsChangeNothing) {
    struct Bad {
        int bits, channels;
    };
    // Each pair has one bad argument and one good one, so both checks are exercised. Unlike
    // Matrix, which reads 24 bits as int16, Equalize refuses that depth with 2.
    for (const Bad bad : {Bad{24, 1}, Bad{4, 1}, Bad{0, 2}, Bad{-8, 1}, Bad{16, 3}, Bad{8, 0}, Bad{16, -1}}) {
        EqBlock block = Prepared(AllBandsOn());
        const EqBlock before = block;
        GuardedBuffer wave = MakeWave(2, {100, -100, 200, -200, 5, 6});
        const auto bytes = wave.Bytes();
        // A volume and balance of 0.5 would alter the samples if a later stage still ran.
        EXPECT_EQ(Equalise(block, wave, bad.bits, bad.channels, 0.5, 0.5), 2) << bad.bits << "/" << bad.channels;
        EXPECT_EQ(wave.Bytes(), bytes);
        EXPECT_TRUE(SameBytes(block, before));
    }
}

// The sample-by-sample cascade against the plain band-by-band form, on the
// same block and doubles: bit for bit, histories included.
TEST(Equalize, CascadeMatchesBandByBand) {
    struct Case {
        int bandsOn;  // bands 0 ... bandsOn - 1 on
        int frames;
        int channel;
    };
    // Besides long runs, the cases cover ten bands over 0, 1 and 2 frames, where there are fewer
    // frames than bands, and a cascade with no band on.
    for (const Case c : {Case{10, 5000, 0}, Case{10, 1, 1}, Case{10, 2, 0}, Case{1, 777, 1}, Case{3, 100, 0},
                         Case{7, 4096, 1}, Case{0, 50, 0}, Case{10, 0, 0}}) {
        EqSettings s = AllBandsOn();
        for (int k = c.bandsOn; k < 10; ++k) s.gainDb[k] = 0.0;
        EqBlock plain = Prepared(s);
        // The extra element lies past c.frames and is part of the comparison, so a filter that
        // runs one frame too far is noticed. It also keeps the array non-empty for 0 frames.
        std::vector<double> a(c.frames + 1), b;
        auto noise = RandomInt16(a.size(), static_cast<std::uint32_t>(c.frames));
        // Two rounds: the second starts from the histories the first left.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < a.size(); ++i) a[i] = noise[i] * (round + 1);
            b = a;
            // The copy must come before the loop below, which advances the histories in plain;
            // both forms then start the round from the same state.
            EqBlock fast = plain;
            for (EqBand& band : plain.bands) {
                // FilterBand is called just for bands that are on, whereas FilterCascade gets the
                // whole block and must pass over the others itself.
                if (band.gainDb != 0.0) tarnolim::level::FilterBand(band, c.channel, a.data(), c.frames);
            }
            tarnolim::level::FilterCascade(fast, c.channel, b.data(), c.frames);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << c.bandsOn << " bands, " << c.frames;
            EXPECT_TRUE(SameBytes(plain, fast)) << c.bandsOn << " bands, " << c.frames;
        }
    }
}

}  // namespace

// The fast forms of the analysis kernels against their plain siblings, bit
// for bit, on seeded random inputs: the sine table, the tone probe in vector
// lanes, the period-difference search, and the whole analysis in all four
// formats (the spectrum through the vector probes, the pitch alone through
// the bins of whole semitones only).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/pitch_analysis.hpp"
#include "analysis/pitch_estimate.hpp"
#include "analysis/tone_probe.hpp"
#include "frame/cpu_features.hpp"
#include "tarnolim.h"

namespace tarnolim::analysis {
namespace {

// Compares representations, not values: 0.0 and -0.0 differ here, while two NaNs with the same
// bits match. That is stricter than == for zeros and still usable where a result is NaN.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Signal shapes, extremes included.
enum class Shape { kRandom, kTones, kLowest, kHighest, kAlternating, kSilence };

// Builds n samples of one shape. The same shape, length and generator state give the same samples,
// so a failure can be reproduced from the seed.
std::vector<std::int16_t> MakeSignal(Shape shape, int n, std::mt19937& rng) {
    std::vector<std::int16_t> x(static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::uniform_real_distribution<double> hz(30.0, 3000.0);
    // Drawn for each shape, though only kTones uses them, so the generator moves on by these two
    // draws even for the constant shapes.
    const double f1 = hz(rng), f2 = hz(rng);
    for (int i = 0; i < n; ++i) {
        int v = 0;
        switch (shape) {
            case Shape::kRandom: v = full(rng); break;
            case Shape::kTones:
                // The two sines reach at most 23000 together and the noise adds at most 512, so
                // the sum stays within 16 bits and the cast below does not wrap.
                v = static_cast<int>(14000.0 * std::sin(0.0002 * f1 * i) + 9000.0 * std::sin(0.0003 * f2 * i)) +
                    full(rng) / 64;
                break;
            case Shape::kLowest: v = -32768; break;
            case Shape::kHighest: v = 32767; break;
            // Even indices get the lowest value and odd ones the highest, which gives the largest
            // possible step between neighbours.
            case Shape::kAlternating: v = (i % 2) ? 32767 : -32768; break;
            case Shape::kSilence: v = 0; break;
        }
        x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(v);
    }
    return x;
}

// These strings become part of test names, so they must hold only letters, digits or underscores.
// The "?" after the switch is reached only by a value outside the enumeration.
const char* ShapeName(Shape s) {
    switch (s) {
        case Shape::kRandom: return "Random";
        case Shape::kTones: return "Tones";
        case Shape::kLowest: return "Lowest";
        case Shape::kHighest: return "Highest";
        case Shape::kAlternating: return "Alternating";
        case Shape::kSilence: return "Silence";
    }
    return "?";
}

// Checks three ways to get the same table: the constant kSineTable, the copy written by
// BuildSineTable, and the one plain::BuildSineTable computes, which serves as the reference.
TEST(FastForms, SineTableIsTheLibmTable) {
    std::int32_t plain[kSineTableSize];
    plain::BuildSineTable(plain);
    std::int32_t copied[kSineTableSize];
    BuildSineTable(copied);
    for (int k = 0; k < kSineTableSize; ++k) {
        ASSERT_EQ(kSineTable[static_cast<std::size_t>(k)], plain[k]) << k;
        ASSERT_EQ(copied[k], plain[k]) << k;
    }
    // The pair table: cosine entry (k + 1024) & 4095, then sine entry k.
    for (int k = 0; k < kSineTableSize; ++k) {
        // Cosine is sine a quarter turn ahead, 1024 of 4096 entries. The mask wraps the index, so
        // k = 3072 reads sine entry 0.
        ASSERT_EQ(kSinePairs[static_cast<std::size_t>(2 * k)], plain[(k + 1024) & 4095]) << k;
        ASSERT_EQ(kSinePairs[static_cast<std::size_t>(2 * k + 1)], plain[k]) << k;
    }
}

TEST(FastForms, PairwiseMeansTruncateLikeThePlainForm) {
#if defined(__SSE2__)
    for (Shape shape : {Shape::kRandom, Shape::kTones, Shape::kLowest, Shape::kHighest, Shape::kAlternating}) {
        std::mt19937 rng(static_cast<unsigned>(shape) + 50);
        // The counts sit on and beside multiples of 8, 16 and 32, where a vector loop hands over
        // to its tail. Zero must leave the output as it was.
        for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 1000, 4097}) {
            std::vector<std::int16_t> x = MakeSignal(shape, 2 * count + 1, rng);
            // Odd sums of either sign, and the extreme pairs.
            if (count >= 4) {
                // -3 and 0 sum to -3, whose half truncates to -1, while an arithmetic shift would
                // give -2. The pairs of -32768 and of 32767 have sums that do not fit 16 bits, so
                // a form that adds without widening would fail.
                x[0] = -3, x[1] = 0, x[2] = 3, x[3] = 0, x[4] = -32768, x[5] = -32768, x[6] = 32767, x[7] = 32767;
            }
            // One element more than count is allocated and prefilled alike in each output.
            // Comparing whole vectors therefore also catches a write just past the end.
            std::vector<std::int16_t> fast(static_cast<std::size_t>(count) + 1, 0x5a5a);
            std::vector<std::int16_t> plain(static_cast<std::size_t>(count) + 1, 0x5a5a);
            sse2::PairwiseMeans(x.data(), count, fast.data());
            plain::PairwiseMeans(x.data(), count, plain.data());
            ASSERT_EQ(fast, plain) << ShapeName(shape) << " " << count;
            // The surrounding #if settles SSE2 at build time; AVX2 has to be asked of the
            // processor at run time, or the call could stop on an illegal instruction.
            if (CpuHasAvx2()) {
                std::vector<std::int16_t> wide(static_cast<std::size_t>(count) + 1, 0x5a5a);
                avx2::PairwiseMeans(x.data(), count, wide.data());
                ASSERT_EQ(wide, plain) << "AVX2, " << ShapeName(shape) << " " << count;
            }
        }
    }
#else
    GTEST_SKIP() << "no SSE2 on this target";
#endif
}

// ------------------------------------------------------------ tone probe

struct ProbeCase {
    Shape shape;
    int m;          // level length
    double rate;    // level rate
    unsigned seed;
};

// Test names allow no dot, so the rate is cut to an integer: 344.53125 becomes r344. The seed at
// the end keeps the names of the listed cases distinct.
std::string ProbeCaseName(const ::testing::TestParamInfo<ProbeCase>& info) {
    return std::string(ShapeName(info.param.shape)) + "_m" + std::to_string(info.param.m) + "_r" +
           std::to_string(static_cast<int>(info.param.rate)) + "_s" + std::to_string(info.param.seed);
}

class ProbeLanes : public ::testing::TestWithParam<ProbeCase> {};

// Frequencies of one call: mostly the ones a level is chosen for (about 4 to
// 200 samples per period), some whose window outgrows the level or shrinks
// below four samples, and non-finite or non-positive ones.
std::vector<double> ProbeFrequencies(double rate, std::mt19937& rng) {
    // Dividing the rate by this number gives a frequency with that many samples per period: at
    // 44100, a draw of 100 gives 441 Hz.
    std::uniform_real_distribution<double> perPeriod(2.0, 200.0);
    std::uniform_int_distribution<int> odd(0, 15);
    std::vector<double> f;
    // One to 37 frequencies per call, so many calls do not fill a whole number of four-lane or
    // eight-lane vectors and the leftover lanes get tested too.
    const int count = std::uniform_int_distribution<int>(1, 37)(rng);
    for (int i = 0; i < count; ++i) {
        // Five of the sixteen draws give an odd case and the other eleven an ordinary frequency.
        // Mixing them in one call puts unusual lanes beside normal ones, so a lane that disturbs
        // its neighbour shows.
        switch (odd(rng)) {
            case 0: f.push_back(rate / 20000.0); break;               // window beyond any level
            case 1: f.push_back(rate * 8.0); break;                   // fewer than four samples
            case 2: f.push_back(std::numeric_limits<double>::quiet_NaN()); break;
            case 3: f.push_back(-440.0); break;
            case 4: f.push_back(std::numeric_limits<double>::infinity()); break;
            default: f.push_back(rate / perPeriod(rng)); break;
        }
    }
    return f;
}

TEST_P(ProbeLanes, EveryLaneGivesTheSingleProbe) {
#if defined(__i386__) || defined(__x86_64__)
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const ProbeCase& c = GetParam();
    std::mt19937 rng(c.seed);
    // One spare sample each side, so that a read past the level shows up
    // under the sanitizers as a read of the guard, not as silence.
    std::vector<std::int16_t> buffer = MakeSignal(c.shape, c.m + 2, rng);
    // The probes get a pointer to the second sample, leaving one spare on each side of the m
    // samples. With m = 0 it still points into the two-sample buffer.
    const std::int16_t* x = buffer.data() + 1;
    std::int32_t table[kSineTableSize];
    plain::BuildSineTable(table);
    // AVX2 is certain here because the test was skipped without it; AVX-512 is added only when the
    // processor has it.
    std::vector<ProbeWidth> widths{ProbeWidth::kAvx2};
    if (CpuHasAvx512()) widths.push_back(ProbeWidth::kAvx512);
    for (int call = 0; call < 12; ++call) {
        const std::vector<double> f = ProbeFrequencies(c.rate, rng);
        for (const ProbeWidth width : widths) {
            // Filled with -1.0 so that a lane the call never writes stands out from an amplitude.
            std::vector<double> got(f.size(), -1.0);
            ProbeAmplitudes(x, c.m, c.rate, f.data(), static_cast<int>(f.size()), table, width,
                            got.data());
            for (std::size_t i = 0; i < f.size(); ++i) {
                // The reference handles one frequency at a time with the same samples, rate and
                // table, so the vector call is the sole difference between the two results.
                const double want = plain::ProbeAmplitude(x, c.m, f[i], c.rate, table);
                ASSERT_TRUE(SameBits(got[i], want))
                    << (width == ProbeWidth::kAvx512 ? "AVX-512" : "AVX2") << " f=" << f[i]
                    << " got " << got[i] << " want " << want;
            }
        }
    }
#else
    GTEST_SKIP() << "no vector probes on this target";
#endif
}

// Lengths 0, 3 and 7 are shorter than a vector or than four samples. The rates 5512.5 and
// 344.53125 are 44100 halved three and seven times, and 1024 and 64 are 8192 halved as often, so
// these cases look like deeper pyramid levels.
INSTANTIATE_TEST_SUITE_P(
    FastForms, ProbeLanes,
    ::testing::Values(ProbeCase{Shape::kRandom, 4096, 44100.0, 1}, ProbeCase{Shape::kTones, 8192, 44100.0, 2},
                      ProbeCase{Shape::kTones, 1024, 5512.5, 3}, ProbeCase{Shape::kTones, 64, 344.53125, 4},
                      ProbeCase{Shape::kRandom, 7, 1000.0, 5}, ProbeCase{Shape::kRandom, 3, 1000.0, 6},
                      ProbeCase{Shape::kRandom, 0, 1000.0, 7}, ProbeCase{Shape::kLowest, 2000, 22050.0, 8},
                      ProbeCase{Shape::kHighest, 2000, 22050.0, 9},
                      ProbeCase{Shape::kAlternating, 3000, 48000.0, 10},
                      ProbeCase{Shape::kSilence, 500, 8000.0, 11}, ProbeCase{Shape::kTones, 300, 8000.0, 12}),
    ProbeCaseName);

// ------------------------------------------------ period-difference search

class PeriodDifference : public ::testing::TestWithParam<Shape> {};

// Runs the search from random starting cents and requires the same cent as the plain form in
// portable, wide and AVX-512 settings. The last two depend on what the processor offers.
TEST_P(PeriodDifference, SearchGivesThePlainCent) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 100);
    // A hundred cents make a semitone, so this covers notes 30 to 90.
    std::uniform_int_distribution<int> cents(3000, 9000);
    for (int block = 0; block < 40; ++block) {
        // Lengths from a single sample upwards include blocks too short to hold one period of a
        // low note.
        const int n = std::uniform_int_distribution<int>(1, 12000)(rng);
        const int rate = block % 3 == 0 ? 8000 : (block % 3 == 1 ? 22050 : 44100);
        const std::vector<std::int16_t> x = MakeSignal(GetParam(), n, rng);
        AnalysisParams p{n, rate, 16, 1, 40, 40, 1, 0, 0};
        DecimationPyramid pyramid;
        ASSERT_TRUE(BuildDecimationPyramid(x.data(), n, &pyramid));
        PitchInputs in;
        // The inputs hold pointers to p and pyramid, so both must outlive each search in this
        // block.
        in.params = &p;
        in.pyramid = &pyramid;
        in.referenceHz = std::uniform_real_distribution<double>(400.0, 480.0)(rng);
        for (int probe = 0; probe < 10; ++probe) {
            const Cents t = cents(rng);
            const Cents want = plain::RefineByPeriodDifference(in, t);
            // Must be set again for each probe, since the previous pass leaves the wide setting
            // behind.
            in.wide = false;
            ASSERT_EQ(RefineByPeriodDifference(in, t), want) << "n=" << n << " R=" << rate << " t=" << t;
            in.wide = CpuHasAvx2();
            ASSERT_EQ(RefineByPeriodDifference(in, t), want) << "wide, n=" << n << " R=" << rate << " t=" << t;
            if (CpuHasAvx512()) {
                in.probes = ProbeWidth::kAvx512;
                ASSERT_EQ(RefineByPeriodDifference(in, t), want) << "AVX-512, n=" << n << " R=" << rate << " t=" << t;
                // Put back so that the next pass does not run its first two checks with the
                // AVX-512 setting still on.
                in.probes = ProbeWidth::kPlain;
            }
        }
    }
}

// Tests the summing kernels alone, with lags and fractions chosen freely. The search test above
// sees only the final cent and could miss a sum that is slightly off.
TEST_P(PeriodDifference, VectorSumsGiveThePlainSums) {
#if defined(__SSE2__)
    std::mt19937 rng(static_cast<unsigned>(GetParam()) + 200);
    for (int round = 0; round < 50; ++round) {
        // Zero is included: the sum over no samples must come out as exactly 0.0.
        const int periods = std::uniform_int_distribution<int>(0, 3000)(rng);
        std::int64_t lagWhole[kPeriodCandidates];
        double lagFraction[kPeriodCandidates];
        std::int64_t span = 0;
        for (int c = 0; c < kPeriodCandidates; ++c) {
            // Lags scattered over 20 samples, or a few samples apart as
            // those of neighbouring cents are (up to 3 or up to 7 within four
            // candidates).
            switch (round % 3) {
                case 0: lagWhole[c] = periods + std::uniform_int_distribution<int>(0, 20)(rng); break;
                // For c = 0, 1, 2, 3 the term (c * 2) / 3 gives 0, 0, 1, 2. With the random 0 or 1
                // added, the four lags lie at most 3 apart.
                case 1: lagWhole[c] = periods + (c * 2) / 3 + std::uniform_int_distribution<int>(0, 1)(rng); break;
                default: lagWhole[c] = periods + c + std::uniform_int_distribution<int>(0, 4)(rng); break;
            }
            lagFraction[c] = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
            // A fraction of exactly zero puts the whole weight on the first of the two neighbours,
            // yet the second is still read and multiplied.
            if (c == 3) lagFraction[c] = 0.0;
            if (lagWhole[c] > span) span = lagWhole[c];
        }
        // The furthest sample a sum needs is ahead[i + 1] at the last i, which is index span +
        // periods. The + 1 makes that the last element.
        const std::vector<std::int16_t> x16 = MakeSignal(GetParam(), static_cast<int>(span) + periods + 1, rng);
        // The AVX2 sums may read seven doubles past the last sample, the
        // AVX-512 ones fifteen.
        std::vector<double> x(x16.begin(), x16.end());
        x.resize(x.size() + 15, 0.0);
        double sums[kPeriodCandidates];
        sse2::PeriodDifferenceSums(x.data(), lagWhole, lagFraction, periods, sums);
        double wide[kPeriodCandidates];
        const bool haveWide = CpuHasAvx2();
        if (haveWide) avx2::PeriodDifferenceSums(x.data(), lagWhole, lagFraction, periods, wide);
        double widest[kPeriodCandidates];
        // The AVX-512 form returns false when the lags lie too far apart for it, and widest is
        // then not compared. The processor check stands first so that the kernel is not entered
        // without support.
        const bool haveWidest =
            CpuHasAvx512() && avx512::PeriodDifferenceSums(x.data(), lagWhole, lagFraction, periods, widest);
        // Lags a few samples apart always fit its sixteen-sample reach.
        if (CpuHasAvx512() && round % 3 != 0) {
            ASSERT_TRUE(haveWidest) << "round " << round;
        }
        for (int c = 0; c < kPeriodCandidates; ++c) {
            const double fr = lagFraction[c];
            const std::int16_t* ahead = x16.data() + lagWhole[c];
            double want = 0.0;
            for (int i = 0; i < periods; ++i) {
                // Linear interpolation between two samples: with fr = 0.25, neighbours 100 and 200
                // and an own sample of 120, the term is |125 - 120| = 5. Terms are added in rising
                // i, because floating-point sums depend on their order and the comparison is
                // bitwise.
                want += std::fabs((1.0 - fr) * ahead[i] + fr * ahead[i + 1] - x16[static_cast<std::size_t>(i)]);
            }
            ASSERT_TRUE(SameBits(sums[c], want)) << "candidate " << c << " periods " << periods;
            if (haveWide) {
                ASSERT_TRUE(SameBits(wide[c], want)) << "AVX2, candidate " << c << " periods " << periods;
            }
            if (haveWidest) {
                ASSERT_TRUE(SameBits(widest[c], want)) << "AVX-512, candidate " << c << " periods " << periods;
            }
        }
    }
#else
    GTEST_SKIP() << "no SSE2 on this target";
#endif
}

INSTANTIATE_TEST_SUITE_P(FastForms, PeriodDifference,
                         ::testing::Values(Shape::kRandom, Shape::kTones, Shape::kLowest, Shape::kHighest,
                                           Shape::kAlternating, Shape::kSilence),
                         [](const ::testing::TestParamInfo<Shape>& info) { return ShapeName(info.param); });

// ------------------------------------------------------ whole analysis

struct FormatCase {
    int bits;
    int channels;
    // How two channels become one: 0 takes the mean, 1 half the difference, 2 the left and 3 the
    // right channel. Mono input gives the same signal in each of these modes.
    int mode;
    Shape shape;
};

class AnalysisFastForms : public ::testing::TestWithParam<FormatCase> {};

// Spreads one signal over the interleaved samples, so with two channels left gets the even samples
// and right the odd ones. An alternating stereo wave thus has a constant -32768 on the left and
// 32767 on the right, whose truncated mean is 0.
std::vector<std::uint8_t> MakeWave(const FormatCase& c, int frames, std::mt19937& rng) {
    const std::vector<std::int16_t> x = MakeSignal(c.shape, frames * c.channels, rng);
    std::vector<std::uint8_t> wave;
    if (c.bits == 16) {
        wave.resize(x.size() * 2);
        std::memcpy(wave.data(), x.data(), wave.size());
    } else {
        // Keeps the high byte and moves it to unsigned form, where 128 is silence: -32768 becomes
        // 0, 0 becomes 128 and 32767 becomes 255.
        for (std::int16_t v : x) wave.push_back(static_cast<std::uint8_t>((v >> 8) + 128));
    }
    return wave;
}

// The spectrum through the vector probes must be bin for bin the single
// probe on the plain pyramid, and the pitch with and without the spectrum
// (all bins or whole semitones only) must be the same.
TEST_P(AnalysisFastForms, SpectrumAndPitchMatchPlainProbes) {
    const FormatCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.bits * 10 + c.channels * 3 + c.mode) + 7u * static_cast<unsigned>(c.shape));
    for (int round = 0; round < 6; ++round) {
        const int frames = std::uniform_int_distribution<int>(200, 9000)(rng);
        const int rate = round % 2 ? 44100 : 22050;
        const std::vector<std::uint8_t> wave = MakeWave(c, frames, rng);
        // Steps per semitone stop at 20, the largest value the call accepts, so the random
        // settings are not rejected.
        AnalysisParams p{frames, rate, c.bits, c.channels, std::uniform_int_distribution<int>(30, 60)(rng),
                         std::uniform_int_distribution<int>(26, 48)(rng), std::uniform_int_distribution<int>(5, 20)(rng),
                         c.mode, 50};
        const double x = 440.0;
        // Kept within 4 to 100, the range the call clamps to, so that ChooseLevel below can be
        // given the same v the call works with.
        const double v = std::uniform_real_distribution<double>(4.0, 30.0)(rng);
        const int bins = p.semitoneCount * p.stepsPerSemitone;
        std::vector<std::uint16_t> spectrum(static_cast<std::size_t>(bins));
        int pitch = -1, peak = -1, harmonic = -1;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(wave.data(), spectrum.data(), &pitch, &peak, &harmonic, &p, x, v), 0);

        std::vector<std::int16_t> mono(static_cast<std::size_t>(frames));
        // From here the test rebuilds the expected spectrum by itself: mono signal, pyramid, plain
        // sine table, then one plain probe per bin.
        ConvertToMono(wave.data(), p, mono.data());
        DecimationPyramid pyramid;
        ASSERT_TRUE(BuildDecimationPyramid(mono.data(), frames, &pyramid));
        std::int32_t table[kSineTableSize];
        plain::BuildSineTable(table);
        for (int i = 0; i < bins; ++i) {
            // Bins start half a step count below the lowest note. With 5 steps, bin 0 has k = -2
            // and bin 2 falls on the lowest note itself.
            const int k = i - p.stepsPerSemitone / 2;
            // Note 69 is the reference x and twelve notes make an octave, so note 57 gives 440 *
            // 2^-1 = 220 Hz.
            const double f = std::pow(2.0, (static_cast<double>(k) / p.stepsPerSemitone + p.lowestNote - 69) / 12.0) * x;
            int want = 0;
            // A bin above half the rate keeps 0; one exactly at half is probed.
            if (!(f > rate * 0.5)) {
                const int j = ChooseLevel(rate, v, f);
                const double a = plain::ProbeAmplitude(pyramid.level[j], pyramid.count[j], f, LevelRate(rate, j), table);
                // Scaled by pi / 2, truncated and capped to fit 16 bits: an amplitude of 10000 is
                // stored as 15707.
                want = TruncToInt(a * 3.141592653589793 * 0.5);
                if (want > 65535) want = 65535;
            }
            ASSERT_EQ(spectrum[static_cast<std::size_t>(i)], want) << "bin " << i;
        }

        // Starts from -2 where the full call started from -1. If neither call wrote a result, the
        // values would differ and the test would fail instead of comparing equal leftovers.
        int pitchAlone = -2, peakAlone = -2, harmonicAlone = -2;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(wave.data(), nullptr, &pitchAlone, nullptr, nullptr, &p, x, v), 0);
        EXPECT_EQ(pitchAlone, pitch);
        // Leaves the pitch destination null as well, so the two levels must not depend on the
        // caller asking for the pitch.
        ASSERT_EQ(ZQ_AnalyzeWaveData2(wave.data(), nullptr, nullptr, &peakAlone, &harmonicAlone, &p, x, v), 0);
        EXPECT_EQ(peakAlone, peak);
        EXPECT_EQ(harmonicAlone, harmonic);
    }
}

std::string FormatCaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    const FormatCase& c = info.param;
    return std::to_string(c.bits) + "bit_" + (c.channels == 1 ? "mono" : "stereo") + "_mode" + std::to_string(c.mode) +
           "_" + ShapeName(c.shape);
}

// Covers both sample widths, one and two channels, and each of the modes 0 to 3 at least once,
// with the extreme shapes spread over the formats instead of crossed with them.
INSTANTIATE_TEST_SUITE_P(
    FastForms, AnalysisFastForms,
    ::testing::Values(FormatCase{16, 1, 0, Shape::kTones}, FormatCase{16, 1, 0, Shape::kRandom},
                      FormatCase{16, 2, 0, Shape::kTones}, FormatCase{16, 2, 1, Shape::kTones},
                      FormatCase{8, 1, 0, Shape::kTones}, FormatCase{8, 2, 2, Shape::kTones},
                      FormatCase{8, 2, 3, Shape::kRandom}, FormatCase{16, 1, 0, Shape::kLowest},
                      FormatCase{16, 2, 3, Shape::kHighest}, FormatCase{8, 1, 0, Shape::kAlternating},
                      FormatCase{16, 2, 0, Shape::kAlternating}, FormatCase{8, 2, 0, Shape::kSilence}),
    FormatCaseName);

}  // namespace
}  // namespace tarnolim::analysis

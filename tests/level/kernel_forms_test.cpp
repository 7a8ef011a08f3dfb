// Every vector form of the level kernels against its plain sibling, bit for
// bit, on seeded random inputs in all four formats, extreme values included.
// Each form is named explicitly, so the SSE2 and AVX2 forms are checked on a
// processor that would pick a wider one, and the AVX-512 one wherever the
// processor has it.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "frame/cpu_features.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::level::Kernel;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Rng {
    std::mt19937_64 gen;
    explicit Rng(std::uint64_t seed) : gen(seed) {}
    std::int64_t Int(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    double Real(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(gen() >> 11) * 0x1p-53); }
    template <typename T, std::size_t N>
    T Pick(const T (&table)[N]) {
        return table[gen() % N];
    }
};

// Doubles compared by their bits, any two NaNs being alike (which NaN an
// operation passes on depends on the operand order the compiler picks).
bool SameDoubles(const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

bool SameBlocks(const EqBlock& a, const EqBlock& b) { return SameDoubles(&a.bands[0].gainDb, &b.bands[0].gainDb, 190); }

// Wave bytes: noise, the extreme samples of both formats, or quiet material.
std::vector<std::uint8_t> RandomWave(Rng& rng, std::size_t bytes) {
    std::vector<std::uint8_t> w(bytes);
    const int style = static_cast<int>(rng.Int(0, 2));
    for (std::size_t i = 0; i < bytes; ++i) {
        constexpr std::uint8_t kEdges[] = {0x00, 0x80, 0xFF, 0x7F, 0x01};
        if (style == 0) w[i] = static_cast<std::uint8_t>(rng.gen());
        else if (style == 1) w[i] = rng.Int(0, 3) ? static_cast<std::uint8_t>(rng.gen()) : rng.Pick(kEdges);
        else w[i] = static_cast<std::uint8_t>(0x80 + rng.Int(-3, 3));
    }
    return w;
}

// A stable equaliser most of the time; now and then gains or settings far
// outside the stable range, so that outputs overflow to infinity and NaN.
EqSettings RandomSettings(Rng& rng, int bandsOn) {
    constexpr double kRates[] = {8000, 22050, 44100, 48000, 96000};
    EqSettings s{};
    s.sampleRate = rng.Pick(kRates);
    s.sharpness = rng.Int(0, 9) == 0 ? rng.Real(1e-6, 1e-3) : rng.Real(0.3, 12);
    for (int k = 0; k < 10; ++k) {
        s.centreHz[k] = rng.Real(20, s.sampleRate * 0.49);
        s.gainDb[k] = rng.Int(0, 9) == 0 ? rng.Real(-400, 400) : rng.Real(-18, 18);
        if (s.gainDb[k] == 0.0) s.gainDb[k] = 1.0;
    }
    // bandsOn bands on, in random places.
    bool on[10] = {};
    for (int placed = 0; placed < bandsOn;) {
        const int k = static_cast<int>(rng.Int(0, 9));
        if (!on[k]) on[k] = true, ++placed;
    }
    for (int k = 0; k < 10; ++k) {
        if (!on[k]) s.gainDb[k] = 0.0;
    }
    return s;
}

void PokeHistory(Rng& rng, EqBlock& block) {
    constexpr double kPoke[] = {kNaN, kInf, -kInf, 1e308, -1e308, 5e5, -0.0, 4.9e-324};
    const int band = static_cast<int>(rng.Int(0, 9)), ch = static_cast<int>(rng.Int(0, 1)),
              at = static_cast<int>(rng.Int(0, 5));
    block.bands[band].history[ch][at] = rng.Pick(kPoke);
}

struct Form {
    const char* name;
    Kernel kernel;
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class KernelForms : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (GetParam().kernel == Kernel::kAvx2 && !tarnolim::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 here";
        if (GetParam().kernel == Kernel::kAvx512 && !(tarnolim::CpuHasAvx512() && tarnolim::CpuHasAvx2())) {
            GTEST_SKIP() << "no AVX-512 here";
        }
    }
};

// Frame counts around the ends of the vector schedule (2 (bands - 1) frames
// run band by band at each end) and long runs.
std::int64_t RandomFrames(Rng& rng, int bandsOn) {
    const std::int64_t lag = 2 * (bandsOn > 0 ? bandsOn - 1 : 0);
    switch (rng.Int(0, 5)) {
        case 0: return rng.Int(0, 3);
        case 1: {
            const std::int64_t near = lag + rng.Int(-2, 2);
            return near < 0 ? 0 : near;
        }
        case 2: return rng.Int(0, 40);
        case 3: return rng.Int(1000, 5000);
        default: return rng.Int(0, 400);
    }
}

// The cascade alone on doubles: sample values, now and then a huge, infinite
// or NaN one; several calls on one block so that the histories carry over.
TEST_P(KernelForms, CascadeMatchesBandByBand) {
    Rng rng(0xCA5CADE1);
    for (int stream = 0; stream < 400; ++stream) {
        const int bandsOn = static_cast<int>(rng.Int(0, 10));
        const EqSettings settings = RandomSettings(rng, bandsOn);
        EqBlock plainBlock;
        SetEqPrm(&settings, &plainBlock);
        const int channel = static_cast<int>(rng.Int(0, 1));
        for (int call = 0; call < 3; ++call) {
            if (rng.Int(0, 8) == 0) PokeHistory(rng, plainBlock);
            EqBlock fastBlock = plainBlock;
            const std::int64_t frames = RandomFrames(rng, bandsOn);
            std::vector<double> plain(static_cast<std::size_t>(frames) + 4);
            for (double& v : plain) {
                constexpr double kOdd[] = {kNaN, kInf, -kInf, 1e300, -1e300, -0.0, 32767.0, -32768.0};
                v = rng.Int(0, 200) == 0 ? rng.Pick(kOdd) : static_cast<double>(rng.Int(-32768, 32767));
            }
            std::vector<double> fast = plain;
            tarnolim::level::FilterCascade(plainBlock, channel, plain.data(), frames, Kernel::kPlain);
            tarnolim::level::FilterCascade(fastBlock, channel, fast.data(), frames, GetParam().kernel);
            ASSERT_TRUE(SameDoubles(plain.data(), fast.data(), plain.size()))
                << "stream " << stream << " call " << call << ": " << bandsOn << " bands, " << frames << " frames";
            ASSERT_TRUE(SameBlocks(plainBlock, fastBlock)) << "stream " << stream << " call " << call;
        }
    }
}

// The whole equaliser in the four formats, with volume and balance, against
// the same calls with the plain cascade.
TEST_P(KernelForms, EqualizeMatchesPlainInEveryFormat) {
    Rng rng(0xE0A112E5);
    constexpr double kVolumes[] = {1.0, 1.0, 0.5, 0.0, -1.0, 2.0, 1e300, kInf, kNaN};
    constexpr double kBalances[] = {0.0, 0.0, 0.5, -1.0, 1.0, -0.3, kNaN, 2.0};
    for (int stream = 0; stream < 400; ++stream) {
        const int bits = stream % 2 ? 16 : 8;
        const int channels = stream % 4 < 2 ? 1 : 2;
        const int bandsOn = static_cast<int>(rng.Int(0, 10));
        const EqSettings settings = RandomSettings(rng, bandsOn);
        EqBlock plainBlock;
        SetEqPrm(&settings, &plainBlock);
        EqBlock fastBlock = plainBlock;
        for (int call = 0; call < 3; ++call) {
            if (rng.Int(0, 8) == 0) {
                PokeHistory(rng, plainBlock);
                fastBlock = plainBlock;
            }
            const std::int64_t frames = RandomFrames(rng, bandsOn);
            const int byteCount = static_cast<int>(frames * channels * (bits / 8) + rng.Int(0, 1));
            const std::vector<std::uint8_t> wave = RandomWave(rng, static_cast<std::size_t>(byteCount));
            double volume = rng.Pick(kVolumes), balance = rng.Pick(kBalances);
            if (rng.Int(0, 3) == 0) volume = rng.Real(0, 3);
            if (rng.Int(0, 3) == 0) balance = rng.Real(-1, 1);
            std::vector<std::uint8_t> plainWave = wave, fastWave = wave;
            std::vector<double> plainWork(static_cast<std::size_t>(frames) + 1, -7.0), fastWork = plainWork;
            ASSERT_EQ(tarnolim::level::RunEqualizer(plainBlock, plainWave.data(), plainWork.data(), byteCount, bits,
                                                    channels, volume, balance, Kernel::kPlain),
                      tarnolim::level::RunEqualizer(fastBlock, fastWave.data(), fastWork.data(), byteCount, bits,
                                                    channels, volume, balance, GetParam().kernel));
            const auto where = [&] {
                return ::testing::Message() << "stream " << stream << " call " << call << " bits " << bits << " ch "
                                            << channels << " " << bandsOn << " bands, " << frames << " frames, volume "
                                            << volume << " balance " << balance;
            };
            ASSERT_EQ(plainWave, fastWave) << where();
            ASSERT_TRUE(SameDoubles(plainWork.data(), fastWork.data(), plainWork.size())) << where();
            ASSERT_TRUE(SameBlocks(plainBlock, fastBlock)) << where();
        }
    }
}

// GetWVol's peaks and RangeWaveData's ranges in the four formats, over
// blocks at any offset and of any length, on noise and on the extremes.
TEST_P(KernelForms, PeaksAndRangesMatchPlainInEveryFormat) {
    Rng rng(0x9EA60001);
    for (int iter = 0; iter < 4000; ++iter) {
        const bool wide = iter % 2 == 1;
        const bool stereo = iter % 4 >= 2;
        const std::int64_t frames = rng.Int(0, 10) == 0 ? rng.Int(1000, 20000) : rng.Int(0, 100);
        const std::vector<std::uint8_t> wave =
            RandomWave(rng, static_cast<std::size_t>(frames) * (wide ? 2 : 1) * (stereo ? 2 : 1) + 1);
        const std::int64_t first = rng.Int(0, frames);
        const std::int64_t count = rng.Int(0, frames - first);
        int plainPeaks[2] = {-1, -1}, fastPeaks[2] = {-2, -2};
        if (count > 0) {
            tarnolim::level::plain::BlockPeaks(wave.data(), wide, stereo, first, count, plainPeaks);
            tarnolim::level::BlockPeaks(wave.data(), wide, stereo, first, count, fastPeaks, GetParam().kernel);
            ASSERT_EQ(plainPeaks[0], fastPeaks[0]) << iter;
            if (stereo) {
                ASSERT_EQ(plainPeaks[1], fastPeaks[1]) << iter;
            }
        }
        int plainMax[2] = {1, 1}, plainMin[2] = {1, 1}, fastMax[2] = {2, 2}, fastMin[2] = {2, 2};
        tarnolim::level::plain::SampleRange(wave.data(), wide, stereo, first, count, plainMax, plainMin);
        tarnolim::level::SampleRange(wave.data(), wide, stereo, first, count, fastMax, fastMin, GetParam().kernel);
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            ASSERT_EQ(plainMax[c], fastMax[c]) << iter << (wide ? " 16-bit" : " 8-bit") << " frames " << first << "+" << count;
            ASSERT_EQ(plainMin[c], fastMin[c]) << iter << (wide ? " 16-bit" : " 8-bit") << " frames " << first << "+" << count;
        }
    }
}

// Matrix's four modes and AddWaveData's mix in both bit depths, on noise
// and the extremes, with runs that end inside a register; the mix also into
// a run of its own source, ahead of it and behind it.
TEST_P(KernelForms, MatrixAndMixMatchPlainInEveryFormat) {
    Rng rng(0x3A7E1C01);
    for (int iter = 0; iter < 4000; ++iter) {
        const bool wide = iter % 2 == 1;
        const int width = wide ? 2 : 1;
        const std::int64_t frames = rng.Int(0, 10) == 0 ? rng.Int(1000, 20000) : rng.Int(0, 100);
        const std::vector<std::uint8_t> body = RandomWave(rng, static_cast<std::size_t>(frames) * 2 * width + 3);
        {
            const int mode = static_cast<int>(rng.Int(1, 4));
            std::vector<std::uint8_t> plain = body, fast = body;
            tarnolim::level::plain::MatrixFrames(plain.data(), frames, mode, wide);
            tarnolim::level::MatrixFrames(fast.data(), frames, mode, wide, GetParam().kernel);
            ASSERT_EQ(plain, fast) << iter << (wide ? " 16-bit" : " 8-bit") << " mode " << mode << " frames " << frames;
        }
        {
            // Samples, as AddWaveData counts them once stereo is doubled.
            const std::int64_t samples = frames * 2;
            const std::vector<std::uint8_t> source = RandomWave(rng, static_cast<std::size_t>(samples) * width);
            const std::int64_t count = rng.Int(0, samples);
            const std::int64_t destStart = rng.Int(0, samples - count);
            const std::int64_t sourceStart = rng.Int(0, samples - count);
            std::vector<std::uint8_t> plain = body, fast = body;
            if (rng.Int(0, 3) == 0) {  // within one buffer
                tarnolim::level::plain::MixSaturating(plain.data(), plain.data(), count, destStart, sourceStart, wide);
                tarnolim::level::MixSaturating(fast.data(), fast.data(), count, destStart, sourceStart, wide,
                                               GetParam().kernel);
            } else {
                tarnolim::level::plain::MixSaturating(plain.data(), source.data(), count, destStart, sourceStart, wide);
                tarnolim::level::MixSaturating(fast.data(), source.data(), count, destStart, sourceStart, wide,
                                               GetParam().kernel);
            }
            ASSERT_EQ(plain, fast) << iter << (wide ? " 16-bit" : " 8-bit") << " count " << count << " at "
                                   << destStart << " from " << sourceStart;
        }
    }
}

// Gains that keep products inside the format, that push them past it, and
// the non-finite and signed-zero ones.
double RandomGain(Rng& rng) {
    constexpr double kSpecial[] = {0.0, -0.0, 1.0, 0.5, -1.0, 2.0, 1e300, -1e300, kInf, -kInf, kNaN, 1e-300,
                                   0.9999999, 65535.99, 65536.0, -65536.0, 8388607.9, 8388608.0, 3.0e9, -7.5e-5};
    switch (rng.Int(0, 3)) {
        case 0: return rng.Pick(kSpecial);
        case 1: return rng.Real(-3, 3);
        case 2: return rng.Real(0, 2);
        default: return rng.Real(-1e5, 1e5);
    }
}

// ChWaveVolume's ramp in the four formats: constant gains, straight and half
// ramps, ranges that end inside a vector block, at any offset in the buffer.
TEST_P(KernelForms, GainRampMatchesPlainInEveryFormat) {
    Rng rng(0x6A1E0001);
    for (int iter = 0; iter < 4000; ++iter) {
        const bool wide = iter % 2 == 1;
        const bool stereo = iter % 4 >= 2;
        const std::int64_t frames = rng.Int(0, 10) == 0 ? rng.Int(1000, 20000) : rng.Int(0, 100);
        const std::vector<std::uint8_t> body =
            RandomWave(rng, static_cast<std::size_t>(frames) * (wide ? 2 : 1) * (stereo ? 2 : 1) + 16);
        const std::int64_t start = rng.Int(0, frames);
        const std::int64_t end = rng.Int(start, frames);
        double g0 = RandomGain(rng), g1 = RandomGain(rng);
        if (rng.Int(0, 3) == 0) g1 = g0;  // constant
        const bool half = rng.Int(0, 2) == 0;
        std::vector<std::uint8_t> plain = body, fast = body;
        if (end > start) {
            tarnolim::level::plain::GainRamp(plain.data(), wide, stereo, start, end, g0, g1, half);
            tarnolim::level::GainRamp(fast.data(), wide, stereo, start, end, g0, g1, half, GetParam().kernel);
        }
        ASSERT_EQ(plain, fast) << iter << (wide ? " 16-bit" : " 8-bit") << (stereo ? " stereo" : " mono")
                               << " frames " << start << ".." << end << " gains " << g0 << " -> " << g1
                               << (half ? " half ramp" : "");
    }
}

// Ramps whose gains cross binade boundaries, pass through zero, start on a
// boundary, or move by exactly half an ulp (where ties to even decide the
// chain), in every format and also under the other rounding modes, which the
// plain form's additions follow.
TEST_P(KernelForms, GainRampChainAcrossBinadesAndRoundingModes) {
    struct Ramp {
        double from, to;
        int frames;
        bool half;
    };
    const Ramp ramps[] = {
        {0.999, 1.001, 20000, false},          // up through 1.0
        {1.001, 0.999, 20000, false},          // down through 1.0
        {-0.5, 0.5, 20001, false},             // through zero
        {0.0, 1.0, 30000, false},              // a fade-in from silence
        {1.0, 0.0, 30000, true},               // a fade-out reaching 0 at mid
        {0.5, 0.5 - 0x1p-40, 4096, false},     // from a binade's lower bound, down
        {1.0, 1.0 + 0x1p-41, 4096, false},     // steps of exactly half an ulp: ties
        {1.0, 1.0 + 0x1.8p-41, 4096, false},   // one and a half ulps: ties again
        {1.0, 1.0 + 0x1.8p-42, 4096, false},   // three quarters of an ulp
        {1.0, 1.0 + 0x1p-43, 4096, false},     // a quarter: the gain never moves
        {1.0 + 0x1p-52, 1.0 + 0x1p-52 + 0x1p-41, 4096, false},    // half an ulp from an odd gain
        {1.0 + 0x1p-52, 1.0 + 0x1p-52 + 0x1.8p-41, 4096, false},  // one and a half, from an odd gain
        {-1.0 - 0x1p-52, -1.0 - 0x1p-52 - 0x1p-41, 4096, false},
        {1e-310, 3e-310, 5000, false},         // subnormal gains
        {1e300, 1e301, 5000, false},           // huge gains, saturating
        {-3.0, 70000.0, 9000, false},          // into the clamped range
        {2.0, -2.0, 9999, true},
    };
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    Rng rng(0x6A1E0002);
    for (const int mode : modes) {
        for (const Ramp& ramp : ramps) {
            for (int format = 0; format < 4; ++format) {
                const bool wide = format % 2 == 1, stereo = format >= 2;
                const std::vector<std::uint8_t> body =
                    RandomWave(rng, static_cast<std::size_t>(ramp.frames) * (wide ? 2 : 1) * (stereo ? 2 : 1));
                std::vector<std::uint8_t> plain = body, fast = body;
                std::fesetround(mode);
                tarnolim::level::plain::GainRamp(plain.data(), wide, stereo, 0, ramp.frames, ramp.from, ramp.to,
                                                 ramp.half);
                tarnolim::level::GainRamp(fast.data(), wide, stereo, 0, ramp.frames, ramp.from, ramp.to, ramp.half,
                                          GetParam().kernel);
                std::fesetround(FE_TONEAREST);
                ASSERT_EQ(plain, fast) << "rounding mode " << mode << ", " << ramp.from << " -> " << ramp.to
                                       << " over " << ramp.frames << (wide ? " 16-bit" : " 8-bit")
                                       << (stereo ? " stereo" : " mono");
            }
        }
    }
}

// Constant gains over runs long enough for the integer form (2^20 samples
// of 16-bit data, 2048 of 8-bit data), every sample value present, in the four formats: nice gains,
// gains at and around the edges of the integer form (1, 2^15, 2^-17), gains
// whose products land just below integers, negative and non-finite ones,
// and seeded random ones; also under the other rounding modes.
TEST_P(KernelForms, ConstantGainOverLongRunsMatchesPlain) {
    const double gains[] = {0.5, 0.25, 0.8, 0.1, 0.3, 0.7, 1.0 / 3.0, 2.0 / 3.0, 0.999999, 1.0 - 0x1p-40,
                            1.0 + 0x1p-40, 1.5, 2.0, 3.7, 100.0, 32767.99, 32768.0, 0x1p-17, 0x1.fffffp-18,
                            3e-5, 1e-9, 0.0, -0.0, -0.5, -0.8, -1.0 - 0x1p-30, -2.5, -32767.0, 0.5 + 0x1p-52,
                            kInf, -kInf, kNaN, 1e300};
    Rng rng(0x6A1E0004);
    std::vector<double> cases(std::begin(gains), std::end(gains));
    for (int i = 0; i < 12; ++i) cases.push_back(rng.Real(-4, 4));
    for (int i = 0; i < 6; ++i) cases.push_back(rng.Real(0, 1));
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int format = 0; format < 4; ++format) {
        const bool wide = format % 2 == 1, stereo = format >= 2;
        const int channels = stereo ? 2 : 1;
        // Every value, then noise; an odd frame count leaves a tail.
        const std::int64_t frames = ((std::int64_t{1} << (wide ? 20 : 14)) + 4099) / channels;
        std::vector<std::uint8_t> body(static_cast<std::size_t>(frames) * channels * (wide ? 2 : 1) + 7);
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(rng.gen());
        for (int v = 0; v < (wide ? 65536 : 256); ++v) {
            if (wide) {
                body[2 * v + 6] = static_cast<std::uint8_t>(v);
                body[2 * v + 7] = static_cast<std::uint8_t>(v >> 8);
            } else {
                body[v + 3] = static_cast<std::uint8_t>(v);
            }
        }
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const int mode = c % 5 == 0 ? modes[(c / 5) % 4] : FE_TONEAREST;
            const double g = cases[c];
            std::vector<std::uint8_t> plain = body, fast = body;
            std::fesetround(mode);
            tarnolim::level::plain::GainRamp(plain.data(), wide, stereo, 1, frames, g, g, false);
            tarnolim::level::GainRamp(fast.data(), wide, stereo, 1, frames, g, g, false, GetParam().kernel);
            std::fesetround(FE_TONEAREST);
            ASSERT_EQ(plain, fast) << "gain " << g << " rounding mode " << mode << (wide ? " 16-bit" : " 8-bit")
                                   << (stereo ? " stereo" : " mono");
        }
    }
}

// The integer form serves the gains people use, in both bit depths (else a
// long constant run would quietly fall back to the double form). Not every
// gain: 0.7 lies just below 7/10, and 90 * 0.7 then rounds to a double below
// 63, which the form's 31-bit gain cannot tell from 63.
TEST_P(KernelForms, IntegerFormCoversCommonGains) {
    if (GetParam().kernel == Kernel::kBest) GTEST_SKIP() << "a named form";
    const double gains[] = {0.5, 0.25, 0.75, 0.8, 0.9, 0.1, 0.2, 0.3, 0.6, 1.1, 1.5, 2.0, -1.0, -0.5, 0.0};
    for (const bool wide : {false, true}) {
        for (const double g : gains) {
            bool integer;
            switch (GetParam().kernel) {
                case Kernel::kAvx512: integer = tarnolim::level::avx512::TakesIntegerForm(wide, g); break;
                case Kernel::kAvx2: integer = tarnolim::level::avx2::TakesIntegerForm(wide, g); break;
                default: integer = tarnolim::level::sse2::TakesIntegerForm(wide, g); break;
            }
            EXPECT_TRUE(integer) << "gain " << g << (wide ? " 16-bit" : " 8-bit");
        }
    }
}

// A run of blocks in closed form is the same as block after block, as long
// as each block stays in the binade: same count, same gains, and the same
// gains again when they are moved on as bit patterns.
TEST(RampGains, RunOfBlocksIsBlockAfterBlock) {
    Rng rng(0x6A1E0005);
    for (int iter = 0; iter < 20000; ++iter) {
        const int channels = static_cast<int>(rng.Int(1, 2));
        const int samples = 8 << rng.Int(0, 2);  // the blocks of the three vector forms
        double g = rng.Int(0, 3) == 0 ? std::ldexp(1.0, static_cast<int>(rng.Int(-8, 8))) : rng.Real(-3, 3);
        if (rng.Int(0, 4) == 0) g = std::nextafter(g, 0.0);
        const double u = std::fabs(std::nextafter(g, 2 * g) - g);
        double step;
        switch (rng.Int(0, 3)) {
            case 0: step = u * static_cast<double>(rng.Int(-(1 << 12), 1 << 12)); break;
            case 1: step = u * static_cast<double>(rng.Int(-20, 20)) * 0.25; break;
            case 2: step = std::fabs(g) * rng.Real(-1e-4, 1e-4); break;
            default: step = std::fabs(g) * rng.Real(-0.05, 0.05); break;
        }
        const std::int64_t limit = rng.Int(1, 300);
        tarnolim::level::RampGains one(step, samples, channels), run(step, samples, channels);
        double byBlock = g;
        std::int64_t count = 0;
        while (count < limit && one.Advance(byBlock)) ++count;
        const std::int64_t blocks = run.Blocks(g, limit);
        ASSERT_EQ(count, blocks) << iter << " from " << g << " step " << step << " limit " << limit;
        if (blocks > 0) {
            const double end = g + static_cast<double>(blocks) * run.BlockOffset();
            ASSERT_EQ(std::memcmp(&end, &byBlock, sizeof end), 0) << iter;
        }
        // The vector forms move each block's gains on to the next block's
        // by adding BlockOffsetBits to their bit patterns.
        for (std::int64_t b = 0; b + 1 < blocks; ++b) {
            for (int k = 0; k < samples; ++k) {
                const double here = g + static_cast<double>(b) * run.BlockOffset() + run.Offsets()[k];
                const double next = g + static_cast<double>(b + 1) * run.BlockOffset() + run.Offsets()[k];
                std::int64_t hereBits, nextBits;
                std::memcpy(&hereBits, &here, sizeof here);
                std::memcpy(&nextBits, &next, sizeof next);
                ASSERT_EQ(hereBits + run.BlockOffsetBits(), nextBits)
                    << iter << " from " << g << " step " << step << " block " << b << " sample " << k;
            }
        }
    }
}

// The closed form of the ramp's gains against the chain of additions itself,
// gain by gain: starts in many binades, odd and even, steps of whole, half
// and quarter ulps and arbitrary ones, crossings of binade bounds and of
// zero, under every rounding mode.
TEST(RampGains, ClosedFormGivesTheChainOfAdditions) {
    Rng rng(0x6A1E0003);
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int iter = 0; iter < 20000; ++iter) {
        const int mode = iter < 16000 ? FE_TONEAREST : modes[iter % 4];
        const int channels = static_cast<int>(rng.Int(1, 2));
        const int samples = 8 << rng.Int(0, 2);  // the blocks of the three vector forms
        double g;
        switch (rng.Int(0, 4)) {
            case 0: g = std::ldexp(1.0, static_cast<int>(rng.Int(-30, 30))); break;  // a binade's bound
            case 1: g = std::nextafter(std::ldexp(1.0, static_cast<int>(rng.Int(-30, 30))), 0.0); break;
            case 2: g = rng.Real(-3, 3); break;
            case 3: g = rng.Int(0, 20) == 0 ? 4e-310 : rng.Real(-1e5, 1e5); break;
            default: g = std::ldexp(static_cast<double>(rng.Int(1, 1 << 20) | 1), -static_cast<int>(rng.Int(20, 60))); break;
        }
        if (rng.Int(0, 1)) g = -g;
        // The step as a number of ulps of g: whole, halves, quarters, or any.
        const double u = std::fabs(std::nextafter(g, 2 * g) - g);
        double step;
        switch (rng.Int(0, 4)) {
            case 0: step = u * static_cast<double>(rng.Int(-5, 5)) * 0.5; break;
            case 1: step = u * static_cast<double>(rng.Int(-20, 20)) * 0.25; break;
            case 2: step = u * static_cast<double>(rng.Int(-(1 << 20), 1 << 20)); break;
            case 3: step = std::fabs(g) * rng.Real(-1e-3, 1e-3); break;
            default: step = std::fabs(g) * rng.Real(-0.3, 0.3); break;
        }
        if (step == 0.0) step = u;
        std::fesetround(mode);
        tarnolim::level::RampGains ramp(step, samples, channels);
        double chain = g, fast = g;
        const int frames = samples / channels;
        bool same = true;
        for (int block = 0; block < 60 && same; ++block) {
            const double start = fast;
            double expected[32];
            for (int f = 0; f < frames; ++f) {
                expected[f] = chain;
                chain = chain + step;
            }
            if (ramp.Advance(fast)) {
                for (int k = 0; k < frames * channels; ++k) {
                    const double gain = start + ramp.Offsets()[k];
                    same = same && std::memcmp(&expected[k / channels], &gain, sizeof(double)) == 0;
                }
                same = same && std::memcmp(&chain, &fast, sizeof(double)) == 0;
            } else {
                fast = chain;  // the caller carries the block frame by frame
            }
        }
        std::fesetround(FE_TONEAREST);
        ASSERT_TRUE(same) << iter << " from " << g << " step " << step << " mode " << mode;
    }
}

// The fast sort against the plain queue-driven one: the same keys and the
// same values, so the same order of equal keys. Few repeated keys among many
// (the fast form partitions exactly only around them), many, none, sorted
// and reversed runs, and the extreme ints.
TEST(SortForms, FastSortMatchesPlainOrderOfEqualKeys) {
    Rng rng(0x50F7ED01);
    for (int iter = 0; iter < 1500; ++iter) {
        const int n = static_cast<int>(iter % 100 == 0 ? rng.Int(20000, 60000) : rng.Int(0, 3000));
        const int style = static_cast<int>(rng.Int(0, 8));
        const std::int64_t spread = rng.Int(1, 2 * static_cast<std::int64_t>(n) + 2);
        std::vector<int> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            switch (style) {
                case 0: keys[i] = static_cast<int>(rng.gen()); break;                            // few repeats
                case 1: keys[i] = static_cast<int>(rng.Int(-spread, spread)); break;             // some or many
                case 2: keys[i] = i; break;                                                      // ascending
                case 3: keys[i] = n - i; break;                                                  // descending
                case 4: keys[i] = static_cast<int>(i / (spread % 7 + 1)); break;                 // runs of equal keys
                case 5: keys[i] = rng.Int(0, 1) ? INT_MIN : INT_MAX; break;                      // the extremes
                case 6: keys[i] = static_cast<int>(rng.Int(0, 3) ? i : rng.Int(INT_MIN, INT_MAX)); break;
                case 7: keys[i] = static_cast<int>(rng.Int(INT_MAX - 5, INT_MAX)); break;
                default: keys[i] = static_cast<int>(rng.Int(INT_MIN, INT_MIN + 5)); break;
            }
            values[i] = static_cast<int>(rng.gen());
        }
        // Now and then a single repeated key planted in distinct material.
        if (n > 2 && rng.Int(0, 3) == 0) keys[rng.Int(0, n - 1)] = keys[rng.Int(0, n - 1)];
        std::vector<int> plainKeys = keys, plainValues = values;
        ASSERT_EQ(tarnolim::level::plain::SortKeysWithValues(plainKeys.data(), plainValues.data(), n),
                  tarnolim::level::SortKeysWithValues(keys.data(), values.data(), n));
        ASSERT_EQ(keys, plainKeys) << iter << " n " << n << " style " << style;
        ASSERT_EQ(values, plainValues) << iter << " n " << n << " style " << style;
    }
}

INSTANTIATE_TEST_SUITE_P(Level, KernelForms,
                         ::testing::Values(Form{"Sse2", Kernel::kSse2}, Form{"Avx2", Kernel::kAvx2},
                                           Form{"Avx512", Kernel::kAvx512}, Form{"Best", Kernel::kBest}),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace

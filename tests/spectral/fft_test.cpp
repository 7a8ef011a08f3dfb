#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/conventions.hpp"
#include "frame/cpu_features.hpp"
#include "spectral/fft.hpp"
#include "spectral/reference.hpp"
#include "support/guarded_buffer.hpp"
#include "tarnolim.h"

namespace {

using tarnolim::AllocGate;
using tarnolim::testing::GuardedBuffer;
using tarnolim::testing::RandomInt16;

constexpr double kPi = 3.141592653589793;

struct HalfSpectrum {
    std::vector<double> magnitude, phase;
};

HalfSpectrum Forward(const std::vector<std::int16_t>& x) {
    const int n = static_cast<int>(x.size());
    HalfSpectrum s{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
    EXPECT_EQ(FFTWave(x.data(), s.magnitude.data(), s.phase.data(), n), 0);
    return s;
}

// Plain O(N^2) DFT normalised by 1/N, with exact angle reduction (n*k mod N).
void Dft(const std::vector<std::int16_t>& x, int k, double& re, double& im) {
    const long long n = static_cast<long long>(x.size());
    re = 0.0;
    im = 0.0;
    for (long long t = 0; t < n; ++t) {
        const double a = -2.0 * kPi * static_cast<double>((t * k) % n) / static_cast<double>(n);
        re += x[t] * std::cos(a);
        im += x[t] * std::sin(a);
    }
    re /= static_cast<double>(n);
    im /= static_cast<double>(n);
}

// FFTWave against the plain DFT for every transform length from 2 to 8192.
TEST(FFTWave, MatchesPlainDftForEveryLength) {
    for (int n = 2; n <= 8192; n *= 2) {
        const auto x = RandomInt16(static_cast<std::size_t>(n), 1000u + static_cast<unsigned>(n));
        const auto s = Forward(x);
        double worst = 0.0;
        for (int k = 0; k <= n / 2; ++k) {
            double re, im;
            Dft(x, k, re, im);
            const double gotRe = s.magnitude[k] * std::cos(s.phase[k]);
            const double gotIm = s.magnitude[k] * std::sin(s.phase[k]);
            worst = std::max(worst, std::max(std::fabs(gotRe - re), std::fabs(gotIm - im)));
            EXPECT_GE(s.phase[k], -kPi);
            EXPECT_LE(s.phase[k], kPi);
        }
        // Values reach a few hundred; errors are rounding noise far below 1e-9.
        EXPECT_LT(worst, 1e-9) << "count " << n;
    }
}

// The fast core, its plain loop order and the reference form agree to
// the bit for every length, both directions, and inputs with signed zeros
// and non-finite values.
TEST(FFTCore, BitExactAgainstLiteralReference) {
    for (int n = 2; n <= 8192; n *= 2) {
        for (int direction : {1, -1}) {
            const auto a = RandomInt16(static_cast<std::size_t>(n), 7u * static_cast<unsigned>(n));
            const auto b = RandomInt16(static_cast<std::size_t>(n), 9u * static_cast<unsigned>(n));
            std::vector<double> re(a.begin(), a.end()), im(b.begin(), b.end());
            if (n >= 16) {
                re[3] = -0.0;
                im[5] = -0.0;
                if (n == 64) re[9] = std::numeric_limits<double>::infinity();
                if (n == 128) im[1] = std::numeric_limits<double>::quiet_NaN();
            }
            auto plainRe = re, plainIm = im, refRe = re, refIm = im;
            EXPECT_EQ(tarnolim::spectral::FFTCore(re.data(), im.data(), n, direction), 0);
            tarnolim::spectral::plain::FFTCore(plainRe.data(), plainIm.data(), n, direction);
            tarnolim::testing::reference::RefFFTCore(refRe.data(), refIm.data(), n, direction);
            const std::size_t bytes = re.size() * sizeof(double);
            EXPECT_EQ(0, std::memcmp(re.data(), refRe.data(), bytes)) << n << " " << direction;
            EXPECT_EQ(0, std::memcmp(im.data(), refIm.data(), bytes)) << n << " " << direction;
            EXPECT_EQ(0, std::memcmp(plainRe.data(), refRe.data(), bytes)) << n << " " << direction;
            EXPECT_EQ(0, std::memcmp(plainIm.data(), refIm.data(), bytes)) << n << " " << direction;
        }
    }
}

struct ShapeCase {
    const char* name;
    std::vector<std::int16_t> samples;
    std::vector<double> magnitude;  // expected, every bin
    std::vector<double> phase;
};

// The name with spaces as underscores, as in the test name.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    for (const char* p = c.name; *p != '\0'; ++p) *os << (*p == ' ' ? '_' : *p);
}

class FFTWaveShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FFTWaveShapes, GivesHandComputedSpectrum) {
    const auto& c = GetParam();
    const auto s = Forward(c.samples);
    for (std::size_t k = 0; k < c.magnitude.size(); ++k) {
        EXPECT_EQ(s.magnitude[k], c.magnitude[k]) << c.name << " bin " << k;
        EXPECT_EQ(s.phase[k], c.phase[k]) << c.name << " bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FFTWaveShapes,
    ::testing::Values(
        ShapeCase{"zeros", std::vector<std::int16_t>(16, 0), std::vector<double>(9, 0.0),
                  std::vector<double>(9, 0.0)},
        ShapeCase{"constant positive", std::vector<std::int16_t>(8, 1234), {1234, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        ShapeCase{"constant negative", std::vector<std::int16_t>(8, -32768), {32768, 0, 0, 0, 0},
                  {kPi, 0, 0, 0, 0}},
        // count 2: |x0 + x1| / 2 and |x0 - x1| / 2; a negative real bin has phase pi.
        ShapeCase{"pair", {7, 3}, {5.0, 2.0}, {0.0, 0.0}},
        ShapeCase{"pair negative sum", {-7, 3}, {2.0, 5.0}, {kPi, kPi}},
        ShapeCase{"alternating", {100, -100, 100, -100, 100, -100, 100, -100}, {0, 0, 0, 0, 100}, {0, 0, 0, 0, 0}}),
    [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST(FFTWave, CosineOnABinGivesHalfItsAmplitude) {
    // A cos(2 pi k n / N) for k = 1 ... N/2 - 1, A = 20000, N = 64: the other
    // half of the energy lies in the mirrored bin.
    const int n = 64;
    for (int k = 1; k < n / 2; ++k) {
        std::vector<std::int16_t> x(n);
        for (int t = 0; t < n; ++t) x[t] = static_cast<std::int16_t>(std::lround(20000.0 * std::cos(2 * kPi * k * t / n)));
        const auto s = Forward(x);
        EXPECT_NEAR(s.magnitude[k], 10000.0, 0.5) << k;  // the samples are rounded
        for (int b = 0; b <= n / 2; ++b) {
            if (b != k) {
                EXPECT_LT(s.magnitude[b], 0.5) << k << " " << b;
            }
        }
    }
}

// Points come back equal or one step nearer zero, never further, and the
// one-step loss happens to a good share of the points of a random block.
TEST(InvFFTWave, RoundTripLosesAtMostOneStepTowardZero) {
    for (int n : {2, 16, 256, 4096}) {
        const auto x = RandomInt16(static_cast<std::size_t>(n), 55u + static_cast<unsigned>(n));
        const auto s = Forward(x);
        std::vector<std::int16_t> y(n, 12345);
        ASSERT_EQ(InvFFTWave(y.data(), s.magnitude.data(), s.phase.data(), n), 0);
        int lost = 0;
        for (int i = 0; i < n; ++i) {
            const int toward = x[i] > 0 ? x[i] - 1 : (x[i] < 0 ? x[i] + 1 : 0);
            EXPECT_TRUE(y[i] == x[i] || y[i] == toward) << n << " at " << i << ": " << x[i] << " -> " << y[i];
            lost += y[i] != x[i];
        }
        if (n == 4096) {
            EXPECT_GT(lost, n / 5);
            EXPECT_LT(lost, 4 * n / 5);
        }
    }
}

struct InverseCase {
    const char* name;
    double magnitude0, phase0;  // bin 0; every other bin has magnitude 0
    std::int16_t expected;      // every output point
};

void PrintTo(const InverseCase& c, std::ostream* os) { *os << c.name; }

class InvFFTWaveExtremes : public ::testing::TestWithParam<InverseCase> {};

TEST_P(InvFFTWaveExtremes, SaturatesAndNeverConvertsNonFinite) {
    const auto& c = GetParam();
    const int n = 8;
    std::vector<double> mag(n / 2 + 1, 0.0), ph(n / 2 + 1, 0.0);
    mag[0] = c.magnitude0;
    ph[0] = c.phase0;
    GuardedBuffer out(n * 2);
    ASSERT_EQ(InvFFTWave(out.i16(), mag.data(), ph.data(), n), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out.i16()[i], c.expected) << c.name << " at " << i;
    EXPECT_TRUE(out.GuardsIntact());
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, InvFFTWaveExtremes,
    ::testing::Values(InverseCase{"zero_magnitude_any_phase", 0.0, 2.5, 0},
                      InverseCase{"plain", 300.0, 0.0, 300},
                      InverseCase{"above_range", 40000.0, 0.0, 32767},
                      InverseCase{"below_range", 40000.0, kPi, -32768},
                      InverseCase{"huge", 1e300, 0.0, 32767},
                      InverseCase{"infinite", kInf, 0.0, 32767},  // the other bins are 0: every real part is +inf
                      InverseCase{"nan_phase", 100.0, kNaN, 0},
                      InverseCase{"nan_magnitude", kNaN, 0.0, 0}));

TEST(FFTWave, ZeroMagnitudesInvertToZeroWhateverThePhases) {
    const int n = 32;
    std::vector<double> mag(n / 2 + 1, 0.0), ph(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k) ph[k] = 0.37 * k - 2.0;
    std::vector<std::int16_t> y(n, 99);
    ASSERT_EQ(InvFFTWave(y.data(), mag.data(), ph.data(), n), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], 0);
}

TEST(FFTWave, RejectsCountsThatAreNotTransformLengths) {
    for (int count : {INT_MIN, -8, -1, 0, 1, 3, 6, 12, 1000, INT_MAX}) {
        std::vector<std::int16_t> x(16, 5);
        std::vector<double> mag(16, -1.0), ph(16, -1.0);
        EXPECT_EQ(FFTWave(x.data(), mag.data(), ph.data(), count), 2) << count;
        EXPECT_EQ(InvFFTWave(x.data(), mag.data(), ph.data(), count), 2) << count;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(x[i], 5);
            EXPECT_EQ(mag[i], -1.0);
            EXPECT_EQ(ph[i], -1.0);
        }
    }
    std::vector<std::int16_t> x(4, 0);
    std::vector<double> mag(3), ph(3);
    EXPECT_EQ(FFTWave(nullptr, mag.data(), ph.data(), 4), 2);
    EXPECT_EQ(FFTWave(x.data(), nullptr, ph.data(), 4), 2);
    EXPECT_EQ(InvFFTWave(x.data(), mag.data(), nullptr, 4), 2);
}

// A count whose scratch bytes overflow the address space is refused as out
// of memory before any allocation (an overflowing array new would throw).
TEST(FFTWave, ScratchBeyondTheAddressSpaceIsOutOfMemory) {
    constexpr std::size_t kMax = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double);
    EXPECT_TRUE(tarnolim::ScratchFits(kMax, sizeof(double)));
    EXPECT_FALSE(tarnolim::ScratchFits(kMax + 1, sizeof(double)));
    EXPECT_FALSE(tarnolim::ScratchFits(SIZE_MAX, 1 + 1));
    if constexpr (sizeof(void*) == 4) {
        // 2^29 doubles is 4 GiB: more than a 32-bit process can address.
        std::vector<std::int16_t> x(4);
        std::vector<double> mag(3), ph(3);
        EXPECT_EQ(FFTWave(x.data(), mag.data(), ph.data(), 1 << 29), 1);
        EXPECT_EQ(InvFFTWave(x.data(), mag.data(), ph.data(), 1 << 30), 1);
        EXPECT_EQ(ShiftWaveFormant(x.data(), 1 << 30, 16, 2, 0, 1.5), 1);
    }
}

TEST(FFTWave, FailedScratchWritesNothing) {
    const int n = 16;
    const auto x = RandomInt16(n, 3);
    for (int failAt : {0, 1}) {
        std::vector<double> mag(n / 2 + 1, -1.0), ph(n / 2 + 1, -1.0);
        AllocGate gate{failAt};
        EXPECT_EQ(tarnolim::spectral::WaveToHalfSpectrum(x.data(), mag.data(), ph.data(), n, &gate), 1);
        for (int k = 0; k <= n / 2; ++k) EXPECT_EQ(mag[k], -1.0);
        for (int k = 0; k <= n / 2; ++k) EXPECT_EQ(ph[k], -1.0);

        std::vector<std::int16_t> y(n, 77);
        std::vector<double> m2(n / 2 + 1, 1.0), p2(n / 2 + 1, 0.0);
        AllocGate gate2{failAt};
        EXPECT_EQ(tarnolim::spectral::HalfSpectrumToWave(y.data(), m2.data(), p2.data(), n, &gate2), 1);
        for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], 77);
    }
}

}  // namespace

namespace {

// The wave pair against the plain core composed by hand (copy, plain
// FFTCore, magnitude and phase; spectrum, mirror, plain FFTCore, truncation)
// on blocks at the ends of the 16-bit range, every length: the fast forms
// place their values straight at their bit-reversed places and scale only
// the returned bins, which must change no bit.
enum class Extreme { kLowest, kHighest, kAlternating, kRandomEnds, kNoise };

struct ExtremeCase {
    Extreme kind;
    const char* name;
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class WavePairExtremes : public ::testing::TestWithParam<ExtremeCase> {};

std::vector<std::int16_t> ExtremeBlock(Extreme kind, int n, unsigned seed) {
    const auto noise = RandomInt16(static_cast<std::size_t>(n), seed);
    std::vector<std::int16_t> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        switch (kind) {
            case Extreme::kLowest: x[u] = -32768; break;
            case Extreme::kHighest: x[u] = 32767; break;
            case Extreme::kAlternating: x[u] = static_cast<std::int16_t>(i % 2 ? 32767 : -32768); break;
            case Extreme::kRandomEnds: x[u] = static_cast<std::int16_t>(noise[u] < 0 ? -32768 : 32767); break;
            case Extreme::kNoise: x[u] = noise[u]; break;
        }
    }
    return x;
}

TEST_P(WavePairExtremes, FastFormsGiveThePlainComposition) {
    for (int n = 2; n <= 8192; n *= 2) {
        const auto x = ExtremeBlock(GetParam().kind, n, 31u * static_cast<unsigned>(n));
        const int bins = n / 2 + 1;
        std::vector<double> re(x.begin(), x.end()), im(static_cast<std::size_t>(n), 0.0);
        tarnolim::spectral::plain::FFTCore(re.data(), im.data(), n, 1);
        std::vector<double> wantMag(static_cast<std::size_t>(bins)), wantPh(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k) {
            wantMag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
            wantPh[k] = std::atan2(im[k], re[k]);
        }
        std::vector<double> mag(static_cast<std::size_t>(bins)), ph(static_cast<std::size_t>(bins));
        ASSERT_EQ(FFTWave(x.data(), mag.data(), ph.data(), n), 0);
        ASSERT_EQ(0, std::memcmp(mag.data(), wantMag.data(), mag.size() * sizeof(double))) << n;
        ASSERT_EQ(0, std::memcmp(ph.data(), wantPh.data(), ph.size() * sizeof(double))) << n;

        // Back, with the magnitudes doubled so that the ends saturate.
        for (double& m : mag) m *= 2.0;
        std::vector<double> bre(static_cast<std::size_t>(n)), bim(static_cast<std::size_t>(n));
        for (int k = 0; k < bins; ++k) {
            bre[k] = mag[k] * std::cos(ph[k]);
            bim[k] = mag[k] * std::sin(ph[k]);
        }
        for (int k = bins; k < n; ++k) {
            bre[k] = bre[n - k];
            bim[k] = -bim[n - k];
        }
        tarnolim::spectral::plain::FFTCore(bre.data(), bim.data(), n, -1);
        std::vector<std::int16_t> want(static_cast<std::size_t>(n)), got(static_cast<std::size_t>(n), 0x5a5a);
        for (int i = 0; i < n; ++i) want[i] = tarnolim::TruncToInt16(bre[i]);
        ASSERT_EQ(InvFFTWave(got.data(), mag.data(), ph.data(), n), 0);
        ASSERT_EQ(got, want) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(FastForms, WavePairExtremes,
                         ::testing::Values(ExtremeCase{Extreme::kLowest, "Lowest"},
                                           ExtremeCase{Extreme::kHighest, "Highest"},
                                           ExtremeCase{Extreme::kAlternating, "Alternating"},
                                           ExtremeCase{Extreme::kRandomEnds, "RandomEnds"},
                                           ExtremeCase{Extreme::kNoise, "Noise"}),
                         [](const ::testing::TestParamInfo<ExtremeCase>& info) { return std::string(info.param.name); });

}  // namespace

#if defined(__SSE2__)
namespace {

// The vector forms of the wave pair, two lanes and (where the processor has
// them) four, against the plain composition, on blocks of every length
// they take; the spectra sent back include non-finite and huge values, so
// that the vector truncation meets every case of TruncToInt16.
void PlainForward(const std::vector<std::int16_t>& x, std::vector<double>& mag, std::vector<double>& ph) {
    const int n = static_cast<int>(x.size());
    std::vector<double> re(x.begin(), x.end()), im(x.size(), 0.0);
    tarnolim::spectral::plain::FFTCore(re.data(), im.data(), n, 1);
    mag.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    ph.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    for (int k = 0; k <= n / 2; ++k) {
        mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        ph[k] = std::atan2(im[k], re[k]);
    }
}

std::vector<std::int16_t> PlainInverse(const std::vector<double>& mag, const std::vector<double>& ph, int n) {
    std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
    for (int k = 0; k <= n / 2; ++k) {
        re[k] = mag[k] * std::cos(ph[k]);
        im[k] = mag[k] * std::sin(ph[k]);
    }
    for (int k = n / 2 + 1; k < n; ++k) {
        re[k] = re[n - k];
        im[k] = -im[n - k];
    }
    tarnolim::spectral::plain::FFTCore(re.data(), im.data(), n, -1);
    std::vector<std::int16_t> y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) y[i] = tarnolim::TruncToInt16(re[i]);
    return y;
}

// Magnitudes and phases with the values a caller may hand back: random
// ones, then every few bins one of the specials below.
void SpecialSpectrum(int n, unsigned seed, std::vector<double>& mag, std::vector<double>& ph) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> level(0.0, 3000.0), angle(-4.0, 4.0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double magSpecials[] = {0.0, -0.0, 1e300, inf, nan, 40000.0, -5000.0, 5e-324, 32767.5};
    const double phSpecials[] = {0.0, -0.0, kPi, -kPi, 1e22, -1e9, nan, inf, 1.5707963267948966};
    mag.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    ph.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    std::uniform_int_distribution<int> pick(0, 8);
    for (int k = 0; k <= n / 2; ++k) {
        mag[k] = level(gen);
        ph[k] = angle(gen);
        if (k % 7 == 3) mag[k] = magSpecials[pick(gen)];
        if (k % 5 == 1) ph[k] = phSpecials[pick(gen)];
    }
}

using tarnolim::spectral::Lanes;

// Whether this processor runs the kernels of these lanes.
bool Runs(Lanes lanes) {
    if (lanes == Lanes::kEight) return tarnolim::CpuHasAvx512();
    if (lanes == Lanes::kFour) return tarnolim::CpuHasAvx2();
    return true;
}

struct KernelCase {
    Lanes lanes;
    Extreme kind;
    const char* name;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class WaveKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(WaveKernels, ForwardGivesThePlainComposition) {
    const auto& c = GetParam();
    if (!Runs(c.lanes)) GTEST_SKIP() << "the processor lacks these lanes";
    for (int n = 16; n <= 8192; n *= 2) {
        const auto x = ExtremeBlock(c.kind, n, 77u * static_cast<unsigned>(n));
        std::vector<double> wantMag, wantPh;
        PlainForward(x, wantMag, wantPh);
        const auto bins = static_cast<std::size_t>(n / 2 + 1);
        GuardedBuffer mag(bins * sizeof(double)), ph(bins * sizeof(double));
        std::vector<double> re(static_cast<std::size_t>(n), 0.0), im(static_cast<std::size_t>(n), 0.0);
        tarnolim::spectral::sse2::WaveToHalfSpectrum(x.data(), reinterpret_cast<double*>(mag.data()),
                                                     reinterpret_cast<double*>(ph.data()), n, re.data(),
                                                     im.data(), c.lanes);
        EXPECT_EQ(0, std::memcmp(mag.data(), wantMag.data(), bins * sizeof(double))) << n;
        EXPECT_EQ(0, std::memcmp(ph.data(), wantPh.data(), bins * sizeof(double))) << n;
        EXPECT_TRUE(mag.GuardsIntact()) << n;
        EXPECT_TRUE(ph.GuardsIntact()) << n;
    }
}

TEST_P(WaveKernels, InverseGivesThePlainComposition) {
    const auto& c = GetParam();
    if (!Runs(c.lanes)) GTEST_SKIP() << "the processor lacks these lanes";
    for (int n = 16; n <= 8192; n *= 2) {
        std::vector<double> mag, ph;
        if (c.kind == Extreme::kNoise) {
            SpecialSpectrum(n, 5u * static_cast<unsigned>(n), mag, ph);
        } else {
            // The spectrum of an extreme block, doubled so that the ends saturate.
            PlainForward(ExtremeBlock(c.kind, n, 13u * static_cast<unsigned>(n)), mag, ph);
            for (double& m : mag) m *= 2.0;
        }
        const auto want = PlainInverse(mag, ph, n);
        GuardedBuffer out(static_cast<std::size_t>(n) * 2);
        std::vector<double> re(static_cast<std::size_t>(n), 0.0), im(static_cast<std::size_t>(n), 0.0);
        tarnolim::spectral::sse2::HalfSpectrumToWave(out.i16(), mag.data(), ph.data(), n, re.data(), im.data(),
                                                     c.lanes);
        EXPECT_EQ(0, std::memcmp(out.i16(), want.data(), want.size() * 2)) << n;
        EXPECT_TRUE(out.GuardsIntact()) << n;
    }
}

// Values equal to the bit, where NaNs count as equal whatever their sign
// and payload: which NaN an operation on two of them passes on depends on
// the order of its operands, which the compiler may swap in a commutative
// sum or product. No output of the wave transforms carries a NaN (the
// inverse turns it into 0), so only its NaN-ness is part of the result.
::testing::AssertionResult SameValues(const std::vector<double>& got, const std::vector<double>& want) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) && std::isnan(want[i])) continue;
        if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0) {
            return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " against " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The vector stages of FFTCore in two lanes and (where the processor has
// them) four and eight, against the plain form, both directions, every length, on
// inputs with signed zeros, huge and non-finite values; the forward
// scaling by the exact 1/n is applied as FFTCore applies it.
TEST(FFTCoreKernels, EveryLaneWidthGivesThePlainBits) {
    for (Lanes lanes : {Lanes::kTwo, Lanes::kFour, Lanes::kEight}) {
        if (!Runs(lanes)) continue;
        for (int n = 2; n <= 8192; n *= 2) {
            for (int direction : {1, -1}) {
                const auto a = RandomInt16(static_cast<std::size_t>(n), 3u * static_cast<unsigned>(n) + 1u);
                const auto b = RandomInt16(static_cast<std::size_t>(n), 5u * static_cast<unsigned>(n) + 2u);
                std::vector<double> re(a.begin(), a.end()), im(b.begin(), b.end());
                for (int i = 0; i < n; i += 11) re[static_cast<std::size_t>(i)] *= 1e300;
                for (int i = 1; i < n; i += 13) im[static_cast<std::size_t>(i)] = -0.0;
                if (n >= 32) {
                    re[17] = std::numeric_limits<double>::infinity();
                    im[30] = std::numeric_limits<double>::quiet_NaN();
                }
                auto plainRe = re, plainIm = im;
                tarnolim::spectral::plain::FFTCore(plainRe.data(), plainIm.data(), n, direction);
                tarnolim::spectral::sse2::TransformUnscaled(re.data(), im.data(), n, direction, false, lanes);
                if (direction == 1) {
                    const double scale = 1.0 / static_cast<double>(n);
                    for (double& v : re) v *= scale;
                    for (double& v : im) v *= scale;
                }
                const int width = static_cast<int>(lanes);
                EXPECT_TRUE(SameValues(re, plainRe)) << n << " " << direction << " lanes " << width;
                EXPECT_TRUE(SameValues(im, plainIm)) << n << " " << direction << " lanes " << width;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FastForms, WaveKernels,
                         ::testing::Values(KernelCase{Lanes::kTwo, Extreme::kNoise, "TwoLanesNoise"},
                                           KernelCase{Lanes::kTwo, Extreme::kLowest, "TwoLanesLowest"},
                                           KernelCase{Lanes::kTwo, Extreme::kAlternating, "TwoLanesAlternating"},
                                           KernelCase{Lanes::kTwo, Extreme::kRandomEnds, "TwoLanesRandomEnds"},
                                           KernelCase{Lanes::kFour, Extreme::kNoise, "FourLanesNoise"},
                                           KernelCase{Lanes::kFour, Extreme::kHighest, "FourLanesHighest"},
                                           KernelCase{Lanes::kFour, Extreme::kAlternating, "FourLanesAlternating"},
                                           KernelCase{Lanes::kFour, Extreme::kRandomEnds, "FourLanesRandomEnds"},
                                           KernelCase{Lanes::kEight, Extreme::kNoise, "EightLanesNoise"},
                                           KernelCase{Lanes::kEight, Extreme::kLowest, "EightLanesLowest"},
                                           KernelCase{Lanes::kEight, Extreme::kHighest, "EightLanesHighest"},
                                           KernelCase{Lanes::kEight, Extreme::kAlternating, "EightLanesAlternating"},
                                           KernelCase{Lanes::kEight, Extreme::kRandomEnds, "EightLanesRandomEnds"}),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif

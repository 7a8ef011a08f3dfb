// Sound quality of the transformations, measured on generated signals with
// fixed thresholds: aliasing and time line of the pitch shift, amplitude
// steadiness of the stretches. The measurements are plain textbook forms (a
// radix-2 FFT, a Blackman-Harris window, RMS envelopes), independent of the
// code under test.
#include <gtest/gtest.h>
#include <tarnolim/process.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../support/spectrum.hpp"

namespace tp = tarnolim::process;

namespace {

using Samples = std::vector<double>;
using tarnolim::testing::BlackmanHarrisPower;
using tarnolim::testing::HarmonicToRestDb;

// A harmonic tone at f0 with harmonics up to topHz, amplitudes 1 / sqrt(k)
// (equal energy per octave, so the top octave weighs as much as the lowest)
// and seeded random phases; peak 0.5 of full scale.
Samples HarmonicTone(int rate, double f0, double seconds, double topHz, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    const std::size_t n = static_cast<std::size_t>(rate * seconds);
    Samples x(n, 0.0);
    for (int k = 1; k * f0 <= topHz; ++k) {
        const double p = phase(rng), a = 1.0 / std::sqrt(k), w = 2.0 * M_PI * k * f0 / rate;
        for (std::size_t i = 0; i < n; ++i) x[i] += a * std::sin(w * static_cast<double>(i) + p);
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    for (double& v : x) v *= 0.5 / peak;
    return x;
}

std::vector<std::int16_t> ToPcm(const Samples& x) {
    std::vector<std::int16_t> pcm(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(x[i], -1.0, 1.0) * 32767.0));
    return pcm;
}

Samples FromPcm(const std::vector<std::uint8_t>& bytes) {
    Samples x(bytes.size() / 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        x[i] = v / 32767.0;
    }
    return x;
}

// Runs a 16-bit mono signal through a processor made by `make`.
template <typename Make>
Samples RunProcessor(const Samples& in, int rate, Make make) {
    tp::Format f{rate, 1, 16};
    std::unique_ptr<tp::Processor> p;
    EXPECT_EQ(make(f, p), tp::Status::kOk);
    if (!p) return {};
    std::vector<std::int16_t> pcm = ToPcm(in);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(tp::RunWhole(*p, pcm.data(), static_cast<std::int64_t>(pcm.size()), out),
              tp::Status::kOk);
    return FromPcm(out);
}

Samples PitchShift(const Samples& in, int rate, double semitones) {
    return RunProcessor(in, rate, [&](const tp::Format& f, std::unique_ptr<tp::Processor>& p) {
        tp::PitchSettings s;
        s.semitones = semitones;
        return tp::CreatePitchShift(f, s, {}, p);
    });
}

// RMS envelope: windows of `window` frames every `hop` frames.
Samples Envelope(const Samples& x, std::size_t window, std::size_t hop) {
    Samples e;
    for (std::size_t at = 0; at + window <= x.size(); at += hop) {
        double s = 0.0;
        for (std::size_t i = 0; i < window; ++i) s += x[at + i] * x[at + i];
        e.push_back(std::sqrt(s / static_cast<double>(window)));
    }
    return e;
}

// How far y lags x, in ms: the peak of the cross-correlation of their log
// RMS envelopes (4 ms windows every 1 ms), refined by a parabola.
double DelayMs(const Samples& x, const Samples& y, int rate) {
    const std::size_t hop = static_cast<std::size_t>(rate / 1000);
    Samples a = Envelope(x, 4 * hop, hop), b = Envelope(y, 4 * hop, hop);
    const std::size_t n = std::min(a.size(), b.size());
    auto centre = [n](Samples& v) {
        v.resize(n);
        double mean = 0.0;
        for (double& s : v) mean += (s = std::log(s + 1e-4));
        mean /= static_cast<double>(n);
        for (double& s : v) s -= mean;
    };
    centre(a);
    centre(b);
    const int maxLag = 100;
    std::vector<double> c;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j >= 0 && j < static_cast<long>(n)) s += a[i] * b[static_cast<std::size_t>(j)];
        }
        c.push_back(s);
    }
    const std::size_t i = static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
    double frac = 0.0;
    if (i > 0 && i + 1 < c.size()) {
        const double den = c[i - 1] - 2.0 * c[i] + c[i + 1];
        if (den < 0.0) frac = 0.5 * (c[i - 1] - c[i + 1]) / den;
    }
    return static_cast<double>(i) - maxLag + frac;
}

// A voice-like phrase: a 140 Hz harmonic tone with a slow 3 % pitch wander,
// sounded as syllables (raised-cosine bursts of 90 ... 250 ms, seeded).
Samples Syllables(int rate, double seconds, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> length(0.09, 0.25), gap(0.03, 0.15);
    const std::size_t n = static_cast<std::size_t>(rate * seconds);
    Samples x(n, 0.0), env(n, 0.0);
    for (double t = 0.1; t < seconds - 0.35;) {
        const double len = length(rng);
        const std::size_t a = static_cast<std::size_t>(t * rate), m = static_cast<std::size_t>(len * rate);
        for (std::size_t i = 0; i < m; ++i)
            env[a + i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / m);
        t += len + gap(rng);
    }
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double f = 140.0 * (1.0 + 0.03 * std::sin(2.0 * M_PI * 0.8 * i / rate));
        phase += 2.0 * M_PI * f / rate;
        double v = 0.0;
        for (int k = 1; k * f < 0.4 * rate; ++k) v += std::sin(k * phase) / k;
        x[i] = 0.3 * env[i] * v;
    }
    return x;
}

}  // namespace

// A full-band tone shifted up: nothing above the new Nyquist frequency may
// fold back, and splices must continue the tone in phase. 220 Hz has a
// period of 200.45 frames at 44.1 kHz, so no whole-frame splice is exact.
// Small shifts leave the images of the grains' interpolation in the band,
// where only the oversampling keeps them down; a long tone goes in chunks,
// whose joins must continue it as well.
TEST(PitchQuality, FullBandToneShiftsWithoutAliasing) {
    const int rate = 44100;
    const Samples in = HarmonicTone(rate, 220.0, 2.5, 21000.0, 7);
    const Samples longIn = HarmonicTone(rate, 220.0, 10.0, 21000.0, 7);
    struct Case {
        double semitones, minDb;
        const Samples* in;
    } cases[] = {{3.0, 45.0, &in},  {-5.0, 45.0, &in},    {12.0, 40.0, &in},
                 {1.0, 45.0, &in},  {-12.0, 40.0, &in},   {3.0, 45.0, &longIn}};
    for (const Case& c : cases) {
        Samples out = PitchShift(*c.in, rate, c.semitones);
        ASSERT_EQ(out.size(), c.in->size()) << c.semitones;
        EXPECT_GE(HarmonicToRestDb(out, rate, 220.0 * std::exp2(c.semitones / 12.0)), c.minDb)
            << c.semitones << " semitones, " << static_cast<double>(c.in->size()) / rate << " s";
    }
}

// The shifted phrase keeps its time line: its envelope lies within 5 ms of
// the input's at every shift.
TEST(PitchQuality, ShiftsKeepTheTimeLine) {
    const int rate = 22050;
    const Samples in = Syllables(rate, 4.0, 11);
    for (double semitones : {-12.0, -5.0, -1.0, 0.0, 1.0, 3.0, 7.0, 12.0}) {
        Samples out = PitchShift(in, rate, semitones);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NEAR(DelayMs(in, out, rate), 0.0, 5.0) << semitones << " semitones";
    }
}

namespace {

// Peak-to-peak swing of the RMS over two periods of f0, over its mean, in
// percent, on the steady middle (0.4 s kept off each end).
double SwingPercent(const Samples& x, int rate, double f0) {
    const std::size_t window = static_cast<std::size_t>(std::lround(2.0 * rate / f0));
    const std::size_t skip = static_cast<std::size_t>(0.4 * rate);
    Samples mid(x.begin() + static_cast<long>(skip), x.end() - static_cast<long>(skip));
    Samples e = Envelope(mid, window, 1);
    double lo = e[0], hi = e[0], sum = 0.0;
    for (double v : e) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
    }
    return 100.0 * (hi - lo) / (sum / static_cast<double>(e.size()));
}

Samples Stretch(const Samples& in, int rate, double factor, bool streaming) {
    return RunProcessor(in, rate, [&](const tp::Format& f, std::unique_ptr<tp::Processor>& p) {
        tp::StretchSettings s;
        s.factor = factor;
        s.streaming = streaming;
        return tp::CreateStretch(f, s, {}, p);
    });
}

struct StretchCase {
    int rate;
    double factor;
    bool streaming;
    double f0 = 220.0;  // of the steady tone
};

void PrintTo(const StretchCase& c, std::ostream* os) {
    *os << (c.streaming ? "streaming" : "one-shot") << " x" << c.factor << " at " << c.rate
        << " Hz, " << c.f0 << " Hz tone";
}

std::vector<StretchCase> StretchCases(std::vector<int> rates, std::vector<double> factors,
                                      bool streaming, double f0 = 220.0) {
    std::vector<StretchCase> cases;
    for (int rate : rates)
        for (double factor : factors) cases.push_back({rate, factor, streaming, f0});
    return cases;
}

std::vector<StretchCase> operator+(std::vector<StretchCase> a, const std::vector<StretchCase>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// A steady tone keeps a steady level through every stretch in its default
// settings: the splices of the streaming form are aligned, and their
// crossfade must not swell between the two in-phase sides. The alignment
// window of a streaming segment is a third of it, so the 97 Hz tone (a
// period of 10.3 ms) needs segments longer than the 18 ... 24 ms that x0.5
// and x2 take for transients (13 % of swing with those).
class SteadyTone : public testing::TestWithParam<StretchCase> {};

TEST_P(SteadyTone, KeepsItsLevel) {
    const StretchCase& c = GetParam();
    const Samples in = HarmonicTone(c.rate, c.f0, 2.5, 2000.0, 3);
    EXPECT_LE(SwingPercent(Stretch(in, c.rate, c.factor, c.streaming), c.rate, c.f0), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    StretchQuality, SteadyTone,
    testing::ValuesIn(StretchCases({44100}, {0.5, 0.8, 1.25, 2.0}, false) +
                      StretchCases({22050, 44100, 48000}, {0.5, 0.7, 0.8, 1.25, 1.5, 2.0}, true) +
                      StretchCases({22050, 48000}, {0.5, 2.0}, true, 97.0)));

namespace {

// Bursts of a 330 Hz harmonic tone, 60 ms each (2 ms attack, 30 ms decay),
// starting at irregular seeded times 180 ... 380 ms apart.
Samples ToneBursts(int rate, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> gap(0.18, 0.38);
    std::vector<double> starts;
    double at = 0.15;
    for (int i = 0; i < 16; ++i) {
        starts.push_back(at);
        at += gap(rng);
    }
    Samples x(static_cast<std::size_t>((at + 0.2) * rate), 0.0);
    const std::size_t length = static_cast<std::size_t>(0.06 * rate);
    for (double s : starts) {
        const std::size_t a = static_cast<std::size_t>(std::lround(s * rate));
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / rate;
            double v = 0.0;
            for (int k = 1; k <= 8; ++k) v += 0.6 / k * std::sin(2.0 * M_PI * 330.0 * k * t);
            x[a + i] += 0.25 * v * std::min(t / 0.002, 1.0) * std::exp(-t / 0.03);
        }
    }
    return x;
}

// Onsets: upward crossings of a quarter of the peak of |x| smoothed over
// 0.5 ms, at least 100 ms apart, placed between frames by interpolation; s.
std::vector<double> Onsets(const Samples& x, int rate) {
    const std::size_t w = static_cast<std::size_t>(std::max(1, rate / 2000));
    Samples e(x.size(), 0.0);
    double run = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        run += std::abs(x[i]) - (i >= w ? std::abs(x[i - w]) : 0.0);
        e[i] = run / static_cast<double>(w);
    }
    const double threshold = 0.25 * *std::max_element(e.begin(), e.end());
    std::vector<double> onsets;
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        if (e[i] < threshold && e[i + 1] >= threshold) {
            double t = (static_cast<double>(i) + (threshold - e[i]) / (e[i + 1] - e[i])) / rate;
            if (onsets.empty() || t - onsets.back() > 0.1) onsets.push_back(t);
        }
    }
    return onsets;
}

}  // namespace

// Stretched bursts start where the time line puts them: every onset within
// 15 ms of its input time times the factor, their mean offset and their
// standard deviation within 5 ms.
class StretchedBursts : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchedBursts, KeepTheirOnsetTimes) {
    const StretchCase& c = GetParam();
    const Samples in = ToneBursts(c.rate, 5);
    const std::vector<double> before = Onsets(in, c.rate);
    ASSERT_EQ(before.size(), 16u);
    const Samples out = Stretch(in, c.rate, c.factor, c.streaming);
    // Each input onset against the output onset nearest its place; a
    // lengthened burst may cross the threshold again later in its body.
    const std::vector<double> after = Onsets(out, c.rate);
    ASSERT_FALSE(after.empty());
    double sum = 0.0, squares = 0.0;
    for (double t : before) {
        double err = 1e9;
        for (double u : after)
            if (std::abs(u - t * c.factor) < std::abs(err)) err = u - t * c.factor;
        err *= 1000.0;
        EXPECT_LT(std::abs(err), 15.0) << "onset at " << t << " s";
        sum += err;
        squares += err * err;
    }
    const double mean = sum / static_cast<double>(before.size());
    const double jitter = std::sqrt(squares / static_cast<double>(before.size()) - mean * mean);
    EXPECT_NEAR(mean, 0.0, 5.0);
    EXPECT_LE(jitter, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    StretchQuality, StretchedBursts,
    testing::ValuesIn(StretchCases({44100}, {0.5, 0.8, 1.25, 2.0}, false) +
                      StretchCases({44100}, {0.5, 0.6, 0.7, 0.8, 1.25, 1.5, 1.75, 2.0}, true) +
                      StretchCases({22050, 48000}, {0.5, 2.0}, true)));

namespace {

// A harmonic tone along an f0 curve (Hz per frame): harmonics `first` and up
// below 0.45 of the rate, amplitudes 1 / k, seeded phases; peak 0.5.
Samples Pitched(int rate, const std::vector<double>& f0, int first, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> start(0.0, 2.0 * M_PI);
    double top = 0.0;
    for (double f : f0) top = std::max(top, f);
    const int harmonics = static_cast<int>(0.45 * rate / top);
    std::vector<double> phase0;
    for (int k = first; k <= harmonics; ++k) phase0.push_back(start(rng));
    Samples x(f0.size(), 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < f0.size(); ++i) {
        phase += 2.0 * M_PI * f0[i] / rate;
        for (int k = first; k <= harmonics; ++k)
            x[i] += std::sin(k * phase + phase0[static_cast<std::size_t>(k - first)]) / k;
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    for (double& v : x) v *= 0.5 / peak;
    return x;
}

struct TrackErrors {
    double gross;   // share of points unvoiced or more than 50 cents off
    double median;  // median |error| of the voiced points, cents
};

// The analysis curve of x against the true f0, 0.1 s kept off each end.
TrackErrors Track(const Samples& x, int rate, const std::vector<double>& f0) {
    tp::Format f{rate, 1, 16};
    std::unique_ptr<tp::PitchAnalyzer> a;
    EXPECT_EQ(tp::CreatePitchAnalyzer(f, {}, {}, a), tp::Status::kOk);
    std::vector<std::int16_t> pcm = ToPcm(x);
    EXPECT_EQ(a->Process(pcm.data(), static_cast<std::int64_t>(pcm.size())), tp::Status::kOk);
    EXPECT_EQ(a->Finish(), tp::Status::kOk);
    std::vector<double> errors;
    int points = 0, gross = 0;
    tp::PitchPoint p;
    while (a->Retrieve(&p, 1) == 1) {
        const std::size_t i = static_cast<std::size_t>(std::lround(p.seconds * rate));
        if (p.seconds < 0.1 || i + rate / 10 >= f0.size()) continue;
        ++points;
        const double err = p.cents - (6900.0 + 1200.0 * std::log2(f0[i] / 440.0));
        if (!p.voiced || std::abs(err) > 50.0) ++gross;
        if (p.voiced) errors.push_back(std::abs(err));
    }
    std::sort(errors.begin(), errors.end());
    return {points ? static_cast<double>(gross) / points : 1.0,
            errors.empty() ? 1e9 : errors[errors.size() / 2]};
}

}  // namespace

// Pitch curves of glides, vibratos and tones without their fundamental, from
// 70 to 1000 Hz: at most 1 % of the points gross errors, and a vibrato of
// +-140 cents at 5.5 Hz followed closely even at 100 Hz, where the first
// look's probes span more than a vibrato cycle.
TEST(AnalysisQuality, CurvesOfGlidesVibratosAndMissingFundamentals) {
    const int rate = 22050;
    const std::size_t n = static_cast<std::size_t>(2.5 * rate);
    struct Case {
        const char* name;
        std::function<double(double)> f0;  // Hz at t seconds
        int first;                         // lowest harmonic present
        double maxMedian;                  // cents
    } cases[] = {
        {"glide", [](double t) { return 70.0 * std::pow(1000.0 / 70.0, t / 2.5); }, 1, 10.0},
        {"vibrato 100 Hz", [](double t) { return 100.0 * std::exp2(1.4 * std::sin(2 * M_PI * 5.5 * t) / 12); }, 1, 10.0},
        {"vibrato 300 Hz", [](double t) { return 300.0 * std::exp2(1.4 * std::sin(2 * M_PI * 5.5 * t) / 12); }, 1, 10.0},
        {"no fundamental 70 Hz", [](double) { return 70.0; }, 2, 10.0},
        {"no fundamental 220 Hz", [](double) { return 220.0; }, 2, 10.0},
        {"no fundamental 440 Hz", [](double) { return 440.0; }, 2, 10.0},
        {"no fundamental 1000 Hz", [](double) { return 1000.0; }, 2, 10.0},
    };
    unsigned seed = 21;
    for (const Case& c : cases) {
        std::vector<double> f0(n);
        for (std::size_t i = 0; i < n; ++i) f0[i] = c.f0(static_cast<double>(i) / rate);
        TrackErrors e = Track(Pitched(rate, f0, c.first, seed++), rate, f0);
        EXPECT_LE(e.gross, 0.01) << c.name;
        EXPECT_LE(e.median, c.maxMedian) << c.name;
    }
}

namespace {

// How the harmonics of a generated vowel are aligned: all in sine phase (a
// pulse train, the peakiest waveform), seeded random phases, sine and cosine
// phases in turn, or the phases the formant resonances give.
enum class Phases { kPulse, kRandom, kAlternating, kResonator };

const char* PhasesName(Phases p) {
    switch (p) {
        case Phases::kPulse: return "pulse";
        case Phases::kRandom: return "random";
        case Phases::kAlternating: return "alternating";
        case Phases::kResonator: return "resonator";
    }
    return "?";
}

// A sung /a/ at f0 (4 cents of slow wander, and a 5.5 Hz vibrato of
// +-vibrato cents): harmonics at -6 dB per octave through four formant
// resonances (700, 1220, 2600 and 3300 Hz), which set their levels and, for
// Phases::kResonator, their phases. With a vibrato the levels follow the
// harmonics through the resonances, every 32 frames.
Samples Vowel(int rate, double f0, double seconds, Phases phases, double vibrato = 0.0) {
    const double formants[4][2] = {{700, 110}, {1220, 120}, {2600, 160}, {3300, 200}};
    const std::size_t n = static_cast<std::size_t>(rate * seconds);
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> uniform(0.0, 2.0 * M_PI);
    auto response = [&](double hz) {
        const std::complex<double> z = std::polar(1.0, 2.0 * M_PI * hz / rate);
        std::complex<double> h = 1.0;
        for (const auto& f : formants) {
            const std::complex<double> p =
                std::polar(std::exp(-M_PI * f[1] / rate), 2.0 * M_PI * f[0] / rate);
            h *= (1.0 - std::norm(p)) / ((1.0 - p / z) * (1.0 - std::conj(p) / z));
        }
        return h;
    };
    const double highest = f0 * std::exp2(vibrato / 1200.0);
    std::vector<double> amplitude, shift;
    for (int k = 1; k * highest < 0.45 * rate; ++k) {
        const std::complex<double> h = response(k * f0);
        amplitude.push_back(std::abs(h) / k);
        switch (phases) {
            case Phases::kPulse: shift.push_back(0.0); break;
            case Phases::kRandom: shift.push_back(uniform(rng)); break;
            case Phases::kAlternating: shift.push_back(k % 2 ? 0.0 : M_PI / 2); break;
            case Phases::kResonator: shift.push_back(0.3 * k + std::arg(h)); break;
        }
    }
    Samples x(n, 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hz = f0 * std::exp2((4.0 * std::sin(2.0 * M_PI * 0.7 * i / rate) +
                                          vibrato * std::sin(2.0 * M_PI * 5.5 * i / rate)) / 1200.0);
        phase += 2.0 * M_PI * hz / rate;
        if (vibrato != 0.0 && i % 32 == 0)
            for (std::size_t k = 0; k < amplitude.size(); ++k)
                amplitude[k] = std::abs(response((k + 1.0) * hz)) / (k + 1.0);
        for (std::size_t k = 0; k < amplitude.size(); ++k)
            x[i] += amplitude[k] * std::sin((k + 1.0) * phase + shift[k]);
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    for (double& v : x) v *= 0.5 / peak;
    return x;
}

// A vowel as Vowel's (random phases) whose every second period differs from
// the one before, as in a rough or creaky voice: beside the harmonics of f0,
// components at the odd multiples of f0 / 2, subDb below them.
Samples DoubledPeriodVowel(int rate, double f0, double subDb, double seconds) {
    const double formants[4][2] = {{700, 110}, {1220, 120}, {2600, 160}, {3300, 200}};
    const std::size_t n = static_cast<std::size_t>(rate * seconds);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> uniform(0.0, 2.0 * M_PI);
    Samples x(n, 0.0);
    const double half = f0 / 2;
    for (int k = 1; k * half < 0.45 * rate; ++k) {
        const std::complex<double> z = std::polar(1.0, 2.0 * M_PI * k * half / rate);
        std::complex<double> h = 1.0;
        for (const auto& f : formants) {
            const std::complex<double> p =
                std::polar(std::exp(-M_PI * f[1] / rate), 2.0 * M_PI * f[0] / rate);
            h *= (1.0 - std::norm(p)) / ((1.0 - p / z) * (1.0 - std::conj(p) / z));
        }
        const double a = std::abs(h) / (k * 0.5) * (k % 2 ? std::pow(10.0, subDb / 20) : 1.0);
        const double w = 2.0 * M_PI * k * half / rate, start = uniform(rng);
        for (std::size_t i = 0; i < n; ++i) x[i] += a * std::sin(w * static_cast<double>(i) + start);
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    for (double& v : x) v *= 0.5 / peak;
    return x;
}

// Energy at the odd multiples of f0 / 2 over that at the multiples of f0, up
// to 4 kHz, in dB: power spectra of 16384-point Blackman-Harris windows
// (0.2 s kept off each end), +-4 bins about each component.
double SubharmonicDb(const Samples& x, int rate, double f0) {
    const std::size_t n = 16384;
    const std::vector<double> power = BlackmanHarrisPower(x, static_cast<std::size_t>(rate / 5));
    double harmonics = 0.0, between = 0.0;
    const double step = f0 / 2 * n / rate;
    for (int k = 1; k * f0 / 2 < 4000.0; ++k) {
        const std::size_t c = static_cast<std::size_t>(std::lround(k * step));
        double e = 0.0;
        for (std::size_t b = c - 4; b <= c + 4; ++b) e += power[b];
        (k % 2 ? between : harmonics) += e;
    }
    return 10.0 * std::log10(between / harmonics);
}

// Mean LPC envelope in dB (order 2 + rate / 1000, 30 ms Hann frames after a
// 0.9 pre-emphasis, frames within 13 dB of the loudest), every 10 Hz from 0
// to 5 kHz.
std::vector<double> LpcEnvelope(const Samples& x, int rate) {
    const int order = 2 + rate / 1000;
    const std::size_t win = static_cast<std::size_t>(0.03 * rate);
    Samples e(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) e[i] = x[i] - (i ? 0.9 * x[i - 1] : 0.0);
    std::vector<Samples> frames;
    std::vector<double> energy;
    for (std::size_t at = 0; at + win <= e.size(); at += win / 2) {
        Samples f(win);
        double s = 0.0;
        for (std::size_t i = 0; i < win; ++i) {
            f[i] = e[at + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / win));
            s += f[i] * f[i];
        }
        frames.push_back(f);
        energy.push_back(s);
    }
    const double loudest = *std::max_element(energy.begin(), energy.end());
    std::vector<double> envelope(501, 0.0);
    int used = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        if (energy[j] < 0.05 * loudest) continue;
        std::vector<double> r(static_cast<std::size_t>(order + 1), 0.0), a(r.size(), 0.0);
        for (int lag = 0; lag <= order; ++lag)
            for (std::size_t i = static_cast<std::size_t>(lag); i < win; ++i)
                r[static_cast<std::size_t>(lag)] += frames[j][i] * frames[j][i - static_cast<std::size_t>(lag)];
        r[0] *= 1.0 + 1e-9;
        a[0] = 1.0;
        double err = r[0];
        for (int i = 1; i <= order; ++i) {
            double acc = r[static_cast<std::size_t>(i)];
            for (int k = 1; k < i; ++k) acc += a[static_cast<std::size_t>(k)] * r[static_cast<std::size_t>(i - k)];
            const double refl = -acc / err;
            std::vector<double> prev = a;
            for (int k = 1; k < i; ++k) a[static_cast<std::size_t>(k)] += refl * prev[static_cast<std::size_t>(i - k)];
            a[static_cast<std::size_t>(i)] = refl;
            err *= 1.0 - refl * refl;
        }
        for (std::size_t b = 0; b < envelope.size(); ++b) {
            std::complex<double> sum = 0.0;
            for (int k = 0; k <= order; ++k)
                sum += a[static_cast<std::size_t>(k)] * std::polar(1.0, -2.0 * M_PI * 10.0 * b * k / rate);
            envelope[b] -= 20.0 * std::log10(std::abs(sum));
        }
        ++used;
    }
    for (double& v : envelope) v /= std::max(used, 1);
    return envelope;
}

// The factor a by which the output's mean envelope best matches the input's
// at f / a over 250 ... 4000 Hz (least squares, level removed).
double EnvelopeWarp(const Samples& in, const Samples& out, int rate) {
    const std::vector<double> ex = LpcEnvelope(in, rate), ey = LpcEnvelope(out, rate);
    double best = 1e300, bestA = 1.0;
    for (double a = 0.6; a <= 1.6; a += 0.0025) {
        std::vector<double> d;
        for (int b = 25; b <= 400; ++b) {
            const double f = 10.0 * b / a / 10.0;  // input bin of f / a
            const int lo = static_cast<int>(f);
            if (lo + 1 >= static_cast<int>(ex.size())) break;
            const double ref = ex[static_cast<std::size_t>(lo)] + (f - lo) * (ex[static_cast<std::size_t>(lo) + 1] - ex[static_cast<std::size_t>(lo)]);
            d.push_back(ey[static_cast<std::size_t>(b)] - ref);
        }
        double mean = 0.0, s = 0.0;
        for (double v : d) mean += v;
        mean /= static_cast<double>(d.size());
        for (double v : d) s += (v - mean) * (v - mean);
        if (s < best) {
            best = s;
            bestA = a;
        }
    }
    return bestA;
}

std::vector<tp::PitchPoint> PitchPoints(const Samples& x, int rate) {
    tp::Format f{rate, 1, 16};
    std::unique_ptr<tp::PitchAnalyzer> a;
    EXPECT_EQ(tp::CreatePitchAnalyzer(f, {}, {}, a), tp::Status::kOk);
    std::vector<tp::PitchPoint> points;
    if (!a) return points;
    std::vector<std::int16_t> pcm = ToPcm(x);
    a->Process(pcm.data(), static_cast<std::int64_t>(pcm.size()));
    a->Finish();
    tp::PitchPoint p;
    while (a->Retrieve(&p, 1) == 1) points.push_back(p);
    return points;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double MedianCents(const Samples& x, int rate) {
    std::vector<double> cents;
    for (const tp::PitchPoint& p : PitchPoints(x, rate))
        if (p.voiced) cents.push_back(p.cents);
    return Median(cents);
}

// The median change of pitch, point by point over the points voiced in
// both: a vibrato's median pitch lies where the pitch moves fastest, and
// moves with the least change in its shape.
double MedianPitchChange(const Samples& in, const Samples& out, int rate) {
    const std::vector<tp::PitchPoint> a = PitchPoints(in, rate), b = PitchPoints(out, rate);
    std::vector<double> change;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i].voiced && b[i].voiced) change.push_back(b[i].cents - a[i].cents);
    EXPECT_GE(change.size(), a.size() / 2);
    return Median(change);
}

}  // namespace

// Formant shifts move the envelope of low voices as far as that of high ones,
// whatever the phases of their harmonics, and leave the pitch where it was.
// A pulse train at 90 Hz once came out unshifted: the shift raised the peaks
// of the tilted copy the library works on until they clipped. A sung vowel
// with vibrato once moved only a third as far at ratio 1.2: its harmonics,
// smeared over many bins by the moving pitch, were raised at their centres
// alone.
struct FormantCase {
    double f0;
    Phases phases;
    double ratio;
    double vibrato = 0.0;  // cents either side
};

void PrintTo(const FormantCase& c, std::ostream* os) {
    *os << c.f0 << " Hz, " << PhasesName(c.phases) << " phases, ratio " << c.ratio;
    if (c.vibrato != 0.0) *os << ", vibrato +-" << c.vibrato << " c";
}

class FormantQuality : public ::testing::TestWithParam<FormantCase> {};

TEST_P(FormantQuality, EnvelopeMovesAndPitchStays) {
    const FormantCase c = GetParam();
    const int rate = 22050;
    const Samples in = Vowel(rate, c.f0, 1.5, c.phases, c.vibrato);
    Samples out = RunProcessor(in, rate, [&](const tp::Format& f, std::unique_ptr<tp::Processor>& p) {
        return tp::CreateFormantShift(f, {c.ratio}, {}, p);
    });
    ASSERT_EQ(out.size(), in.size());
    const double warp = EnvelopeWarp(in, out, rate);
    if (c.ratio < 1.0)
        EXPECT_LE(warp, 1.0 - 0.75 * (1.0 - c.ratio));
    else
        EXPECT_GE(warp, 1.0 + 0.75 * (c.ratio - 1.0));
    if (c.vibrato == 0.0)
        EXPECT_NEAR(MedianCents(out, rate), MedianCents(in, rate), 5.0);
    else
        EXPECT_NEAR(MedianPitchChange(in, out, rate), 0.0, 5.0);
}

std::vector<FormantCase> FormantCases() {
    std::vector<FormantCase> cases;
    for (double f0 : {90.0, 110.0, 150.0, 220.0, 300.0})
        for (Phases phases : {Phases::kPulse, Phases::kRandom, Phases::kAlternating, Phases::kResonator})
            for (double ratio : {0.8, 1.2}) cases.push_back({f0, phases, ratio});
    for (double f0 : {90.0, 220.0})
        for (double ratio : {0.9, 1.1}) cases.push_back({f0, Phases::kRandom, ratio});
    for (double f0 : {110.0, 220.0, 300.0}) cases.push_back({f0, Phases::kResonator, 1.2, 100.0});
    for (double f0 : {110.0, 300.0}) cases.push_back({f0, Phases::kResonator, 0.8, 100.0});
    for (Phases phases : {Phases::kRandom, Phases::kResonator}) cases.push_back({150.0, phases, 1.2, 200.0});
    cases.push_back({300.0, Phases::kRandom, 0.8, 200.0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Vowels, FormantQuality, ::testing::ValuesIn(FormantCases()),
                         [](const ::testing::TestParamInfo<FormantCase>& info) {
                             const FormantCase& c = info.param;
                             return std::to_string(static_cast<int>(c.f0)) + "Hz_" +
                                    PhasesName(c.phases) + "_" +
                                    std::to_string(static_cast<int>(std::lround(c.ratio * 100))) +
                                    (c.vibrato != 0.0 ? "_vibrato" + std::to_string(static_cast<int>(c.vibrato))
                                                      : std::string());
                         });

// A voice whose periods alternate has components half-way between its
// harmonics. Read at half its spacing, its shift moved harmonic levels onto
// those components and the output sounded an octave down, the in-between
// components raised to the harmonics' level; they keep their level, and the
// envelope moves all the same.
struct DoubledPeriodCase {
    double f0, subDb, ratio;
};

void PrintTo(const DoubledPeriodCase& c, std::ostream* os) {
    *os << c.f0 << " Hz, components between the harmonics " << c.subDb << " dB, ratio " << c.ratio;
}

class DoubledPeriodFormant : public ::testing::TestWithParam<DoubledPeriodCase> {};

TEST_P(DoubledPeriodFormant, KeepsThePeriodAndMovesTheEnvelope) {
    const DoubledPeriodCase c = GetParam();
    const int rate = 22050;
    const Samples in = DoubledPeriodVowel(rate, c.f0, c.subDb, 1.5);
    Samples out = RunProcessor(in, rate, [&](const tp::Format& f, std::unique_ptr<tp::Processor>& p) {
        return tp::CreateFormantShift(f, {c.ratio}, {}, p);
    });
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(SubharmonicDb(out, rate, c.f0), SubharmonicDb(in, rate, c.f0), 6.0);
    const double warp = EnvelopeWarp(in, out, rate);
    if (c.ratio < 1.0)
        EXPECT_LE(warp, 0.85);
    else
        EXPECT_GE(warp, 1.15);
}

INSTANTIATE_TEST_SUITE_P(Voices, DoubledPeriodFormant,
                         ::testing::Values(DoubledPeriodCase{150, -20, 0.8}, DoubledPeriodCase{150, -20, 1.2},
                                           DoubledPeriodCase{220, -15, 0.8}, DoubledPeriodCase{220, -20, 1.2},
                                           DoubledPeriodCase{300, -15, 0.8}, DoubledPeriodCase{300, -15, 1.2},
                                           DoubledPeriodCase{300, -25, 0.8}),
                         [](const ::testing::TestParamInfo<DoubledPeriodCase>& info) {
                             const DoubledPeriodCase& c = info.param;
                             return std::to_string(static_cast<int>(c.f0)) + "Hz_" +
                                    std::to_string(static_cast<int>(-c.subDb)) + "dB_" +
                                    std::to_string(static_cast<int>(std::lround(c.ratio * 100)));
                         });

// The pitch curve on voice-like signals, measured against the pitch they were
// made with: a source-filter voice (a jittered pulse train through formant
// resonators, in syllables with quick onsets and gaps), tones whose odd
// partials are weak, and hiss. The thresholds are fixed; the signals come
// from seeded generators that use only the raw output of std::mt19937, so
// they are the same on every platform.
#include <gtest/gtest.h>
#include <tarnolim/process.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tp = tarnolim::process;

namespace {

constexpr int kRate = 22050;

// Uniform in [0, 1) from the fully specified engine output.
double Uniform(std::mt19937& rng) { return rng() / 4294967296.0; }

struct Voice {
    std::vector<std::int16_t> pcm;
    // Per frame: the f0 of the period it lies in where it is scored (away
    // from a syllable's ramps), 0 in the gaps, -1 on the ramps.
    std::vector<double> f0;
};

// Syllables of 120 ... 280 ms, each a vowel (formants of /a/ /i/ /u/ /e/ /o/)
// on a pulse train whose f0 glides from about base to 0.75 ... 1.3 times that,
// with 1 % period jitter, a glottal tilt, a 25 ms onset and a 40 ms decay;
// gaps of 40 ... 120 ms, and a faint noise floor throughout.
Voice MakeVoice(double base, double seconds, unsigned seed) {
    static const double kVowels[5][4][2] = {
        {{730, 90}, {1090, 110}, {2440, 170}, {3400, 250}},
        {{270, 60}, {2290, 100}, {3010, 170}, {3700, 250}},
        {{300, 60}, {870, 90}, {2240, 160}, {3300, 250}},
        {{530, 70}, {1840, 100}, {2480, 160}, {3500, 250}},
        {{570, 80}, {840, 90}, {2410, 160}, {3400, 250}}};
    std::mt19937 rng(seed);
    const std::size_t n = static_cast<std::size_t>(seconds * kRate);
    std::vector<double> x(n, 0.0), f0(n, 0.0);
    std::size_t t = static_cast<std::size_t>(0.15 * kRate);
    while (t + static_cast<std::size_t>(0.3 * kRate) < n) {
        const std::size_t length = static_cast<std::size_t>((0.12 + 0.16 * Uniform(rng)) * kRate);
        const auto& vowel = kVowels[rng() % 5];
        const double fa = base * (0.85 + 0.35 * Uniform(rng));
        const double fb = fa * (0.75 + 0.55 * Uniform(rng));
        std::vector<double> y(length, 0.0);
        for (double pos = 0.0; pos < static_cast<double>(length);) {
            const std::size_t i = static_cast<std::size_t>(pos);
            const double f = fa + (fb - fa) * static_cast<double>(i) / static_cast<double>(length);
            const double period = kRate / f * (1.0 + 0.017 * (2.0 * Uniform(rng) - 1.0));
            y[i] += 1.0;
            const std::size_t next = std::min(length, static_cast<std::size_t>(pos + period));
            for (std::size_t k = i; k < next; ++k) f0[t + k] = kRate / period;
            pos += period;
        }
        for (const auto& formant : vowel) {
            const double r = std::exp(-M_PI * formant[1] / kRate);
            const double c = 2.0 * r * std::cos(2.0 * M_PI * formant[0] / kRate);
            double y1 = 0.0, y2 = 0.0;
            for (double& v : y) {
                const double out = (1.0 - r) * v + c * y1 - r * r * y2;
                y2 = y1;
                y1 = out;
                v = out;
            }
        }
        double tilt = 0.0, peak = 0.0;
        for (double& v : y) {
            v = tilt = v + 0.9 * tilt;
            peak = std::max(peak, std::abs(v));
        }
        const std::size_t attack = static_cast<std::size_t>(0.025 * kRate);
        const std::size_t decay = static_cast<std::size_t>(0.04 * kRate);
        for (std::size_t i = 0; i < length; ++i) {
            double gain = 1.0;
            if (i < attack) gain = 0.5 - 0.5 * std::cos(M_PI * i / attack);
            if (i + decay > length) gain = 0.5 + 0.5 * std::cos(M_PI * (i + decay - length) / decay);
            x[t + i] += y[i] * gain / peak;
            if (i < static_cast<std::size_t>(0.03 * kRate) || i + decay > length) f0[t + i] = -1.0;
        }
        t += length + static_cast<std::size_t>((0.04 + 0.08 * Uniform(rng)) * kRate);
    }
    double peak = 0.0;
    for (double& v : x) {
        v += 0.002 * (2.0 * Uniform(rng) - 1.0);
        peak = std::max(peak, std::abs(v));
    }
    Voice voice;
    voice.f0 = f0;
    for (double v : x) voice.pcm.push_back(static_cast<std::int16_t>(std::lround(v * 0.5 / peak * 32767.0)));
    return voice;
}

std::vector<tp::PitchPoint> Analyse(const std::vector<std::int16_t>& pcm, std::int64_t block = 65536,
                                    int threads = 1, double hopMs = 10.0) {
    tp::AnalysisSettings settings;
    settings.hopMs = hopMs;
    tp::Control control;
    control.threads = threads;
    std::vector<tp::PitchPoint> points;
    EXPECT_EQ(tp::AnalyzeWhole({kRate, 1, 16}, settings, control, pcm.data(),
                               static_cast<std::int64_t>(pcm.size()), points, block),
              tp::Status::kOk);
    return points;
}

double CentsOf(double hz) { return 6900.0 + 1200.0 * std::log2(hz / 440.0); }

struct VoiceCase {
    const char* name;
    double base;  // Hz
    unsigned seed;
};

void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name << " voice at " << c.base << " Hz"; }

class VoiceCurve : public ::testing::TestWithParam<VoiceCase> {};

// Where the voice sounds, nearly every point is voiced and within 50 cents
// of its pitch: no partial (the 3rd or 6th, lifted by a formant at a vowel
// onset) and no ratio such as 7/4 is taken for it. In the middle of the gaps
// no point is voiced.
TEST_P(VoiceCurve, FollowsThePitchWithoutStrayPartials) {
    const VoiceCase& c = GetParam();
    const Voice voice = MakeVoice(c.base, 6.0, c.seed);
    int scored = 0, voiced = 0, gross = 0, quiet = 0, quietVoiced = 0;
    for (const tp::PitchPoint& p : Analyse(voice.pcm)) {
        const std::size_t i = static_cast<std::size_t>(std::lround(p.seconds * kRate));
        if (i >= voice.f0.size()) continue;
        if (voice.f0[i] > 0.0) {
            ++scored;
            if (!p.voiced) continue;
            ++voiced;
            if (std::abs(p.cents - CentsOf(voice.f0[i])) > 50.0) ++gross;
        } else if (voice.f0[i] == 0.0) {
            // A gap point 30 ms or more from any sound.
            const std::size_t reach = static_cast<std::size_t>(0.03 * kRate);
            bool clear = i >= reach && i + reach < voice.f0.size();
            for (std::size_t k = i - std::min(i, reach); clear && k <= i + reach; ++k)
                clear = voice.f0[k] == 0.0;
            if (!clear) continue;
            ++quiet;
            quietVoiced += p.voiced ? 1 : 0;
        }
    }
    ASSERT_GT(scored, 200);
    ASSERT_GT(quiet, 20);
    EXPECT_GE(voiced, 0.9 * scored) << c.name;
    EXPECT_LE(gross, 0.01 * voiced) << c.name << ": " << gross << " of " << voiced << " voiced points";
    EXPECT_EQ(quietVoiced, 0) << c.name << ": of " << quiet;
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceCurve,
                         ::testing::Values(VoiceCase{"low", 80.0, 3}, VoiceCase{"male", 105.0, 1},
                                           VoiceCase{"female", 210.0, 2},
                                           VoiceCase{"child", 300.0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The curve does not depend on how the input is cut into blocks nor on the
// threads, though a point waits for its neighbours; and a point is out once
// Latency() frames past its instant have gone in.
TEST(VoiceCurve, BlocksAndThreadsChangeNothing) {
    const Voice voice = MakeVoice(105.0, 2.0, 5);
    const std::vector<tp::PitchPoint> whole = Analyse(voice.pcm);
    for (auto [block, threads] : {std::pair<std::int64_t, int>{1000, 4}, {7, 1}, {4096, 0}}) {
        const std::vector<tp::PitchPoint> cut = Analyse(voice.pcm, block, threads);
        ASSERT_EQ(cut.size(), whole.size()) << block;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(cut[i].cents, whole[i].cents) << "point " << i << ", blocks of " << block;
            EXPECT_EQ(cut[i].voiced, whole[i].voiced) << "point " << i << ", blocks of " << block;
        }
    }
    std::unique_ptr<tp::PitchAnalyzer> a;
    ASSERT_EQ(tp::CreatePitchAnalyzer({kRate, 1, 16}, {}, {}, a), tp::Status::kOk);
    const std::int64_t frames = static_cast<std::int64_t>(voice.pcm.size());
    std::size_t made = 0;
    for (std::int64_t done = 0; done < frames; done += 500) {
        const std::int64_t n = std::min<std::int64_t>(500, frames - done);
        ASSERT_EQ(a->Process(voice.pcm.data() + done, n), tp::Status::kOk);
        tp::PitchPoint p;
        while (a->Retrieve(&p, 1) == 1) ++made;
        if (done + n > a->Latency()) {
            EXPECT_GE(static_cast<std::int64_t>(made), a->PointCount(done + n - a->Latency()))
                << "after " << done + n << " frames";
        }
    }
    ASSERT_EQ(a->Finish(), tp::Status::kOk);
    tp::PitchPoint p;
    while (a->Retrieve(&p, 1) == 1) ++made;
    EXPECT_EQ(static_cast<std::int64_t>(made), a->PointCount(frames));
}

// A voice at other hops: the neighbours span the same 50 ms.
TEST(VoiceCurve, OtherHopsFollowThePitchToo) {
    const Voice voice = MakeVoice(105.0, 4.0, 1);
    for (double hop : {5.0, 20.0}) {
        int scored = 0, voiced = 0, gross = 0;
        for (const tp::PitchPoint& p : Analyse(voice.pcm, 65536, 1, hop)) {
            const std::size_t i = static_cast<std::size_t>(std::lround(p.seconds * kRate));
            if (i >= voice.f0.size() || voice.f0[i] <= 0.0) continue;
            ++scored;
            if (!p.voiced) continue;
            ++voiced;
            if (std::abs(p.cents - CentsOf(voice.f0[i])) > 50.0) ++gross;
        }
        EXPECT_GE(voiced, 0.9 * scored) << hop << " ms";
        EXPECT_LE(gross, 0.01 * voiced) << hop << " ms";
    }
}

// A steady tone whose odd partials are weak is ambiguous between its pitch
// and the octave above; the curve takes one of the two and keeps it, with no
// point an octave from the rest.
TEST(OctaveAmbiguousTone, KeepsOneOctave) {
    for (double f0 : {110.0, 220.0}) {
        for (double odd : {0.05, 0.1, 0.2, 0.5}) {
            std::mt19937 rng(7);
            const std::size_t n = 2 * kRate;
            std::vector<double> x(n, 0.0);
            for (int k = 1; k * f0 < 0.45 * kRate; ++k) {
                const double a = (k % 2 ? odd : 1.0) / k, phase = 2.0 * M_PI * Uniform(rng);
                for (std::size_t i = 0; i < n; ++i)
                    x[i] += a * std::sin(2.0 * M_PI * k * f0 * static_cast<double>(i) / kRate + phase);
            }
            double peak = 0.0;
            for (double v : x) peak = std::max(peak, std::abs(v));
            std::vector<std::int16_t> pcm;
            for (double v : x) pcm.push_back(static_cast<std::int16_t>(std::lround(v * 0.5 / peak * 32767.0)));
            int points = 0, voiced = 0, atPitch = 0, atOctave = 0;
            for (const tp::PitchPoint& p : Analyse(pcm)) {
                if (p.seconds < 0.1 || p.seconds > 1.9) continue;
                ++points;
                if (!p.voiced) continue;
                ++voiced;
                atPitch += std::abs(p.cents - CentsOf(f0)) <= 50.0 ? 1 : 0;
                atOctave += std::abs(p.cents - CentsOf(2.0 * f0)) <= 50.0 ? 1 : 0;
            }
            EXPECT_EQ(voiced, points) << f0 << " Hz, odd partials at " << odd;
            EXPECT_EQ(std::max(atPitch, atOctave), voiced) << f0 << " Hz, odd partials at " << odd;
            if (odd >= 0.2) {
                EXPECT_EQ(atPitch, voiced) << f0 << " Hz, odd partials at " << odd;
            }
        }
    }
}

// Hiss, white or bright (each sample minus the one before), at the level of
// speech: the few points whose spectrum happens to look harmonic have no
// neighbours near their pitch, so none is voiced.
TEST(Hiss, IsNotVoiced) {
    for (bool bright : {false, true}) {
        std::mt19937 rng(11);
        std::vector<std::int16_t> pcm(3 * kRate);
        double last = 0.0;
        for (std::int16_t& s : pcm) {
            const double v = 2.0 * Uniform(rng) - 1.0;
            s = static_cast<std::int16_t>(std::lround((bright ? 0.5 * (v - last) : v) * 8000.0));
            last = v;
        }
        for (double hop : {5.0, 10.0}) {
            int voiced = 0;
            const std::vector<tp::PitchPoint> points = Analyse(pcm, 65536, 1, hop);
            for (const tp::PitchPoint& p : points) voiced += p.voiced ? 1 : 0;
            EXPECT_EQ(voiced, 0) << (bright ? "bright" : "white") << " hiss, hop " << hop
                                 << " ms, of " << points.size();
        }
    }
}

}  // namespace

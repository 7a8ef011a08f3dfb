// The analyser folds the input to 16-bit mono once, takes its first look at
// 44.1 kHz on pair means at half the rate, and measures the peak level on
// the input as it came. Every point's levels must be what ZQ_AnalyzeWaveData2
// gives on the point's block so prepared (the fold checked against the
// library's own on the block as it came), and its peak level twice the
// largest magnitude of any channel around the middle, in all four formats,
// with channels that differ and samples at full scale; the points must not
// depend on how the input is cut into blocks.
#include <gtest/gtest.h>
#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tarnolim/process.hpp>
#include <vector>

namespace tp = tarnolim::process;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct FormatCase {
    const char* name;
    int rate, bits, channels;
    bool halfRate;  // the first look runs on pair means at half the rate
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class AnalysisLevels : public testing::TestWithParam<FormatCase> {};

// 1.6 s of a gliding harmonic tone in two syllables, a gap of silence, a
// full-scale burst that clips and a stretch of noise; the right channel is
// the left one scaled by -0.6, a little later, with noise of its own, so that
// neither channel nor their mean has the other's peak.
std::vector<double> MakeChannel(int rate, int channel, std::size_t n) {
    std::mt19937 rng(7 + static_cast<unsigned>(channel));
    std::vector<double> x(n, 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 140.0 * std::exp2(0.5 * t);
        phase += 2.0 * kPi * f0 / rate;
        double v = 0.0;
        if (t < 0.5 || (t > 0.7 && t < 1.0)) {
            for (int k = 1; k <= 6; ++k) v += 9000.0 / k * std::sin(k * phase + 0.3 * k);
        } else if (t > 1.1 && t < 1.2) {
            v = 60000.0 * std::sin(2.0 * kPi * 330.0 * t);
        } else if (t > 1.3) {
            v = 4000.0 * (rng() / 4294967296.0 - 0.5);
        }
        x[i] = v;
    }
    if (channel == 1) {
        std::vector<double> y(n, 0.0);
        const std::size_t delay = static_cast<std::size_t>(rate / 500);
        for (std::size_t i = delay; i < n; ++i)
            y[i] = -0.6 * x[i - delay] + 300.0 * (rng() / 4294967296.0 - 0.5);
        return y;
    }
    return x;
}

std::vector<std::uint8_t> MakeInput(const FormatCase& c, std::size_t n) {
    std::vector<std::vector<double>> ch;
    for (int k = 0; k < c.channels; ++k) ch.push_back(MakeChannel(c.rate, k, n));
    std::vector<std::uint8_t> out(n * static_cast<std::size_t>(c.channels * c.bits / 8));
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < c.channels; ++k) {
            const double v = std::clamp(ch[static_cast<std::size_t>(k)][i], -32768.0, 32767.0);
            const std::size_t at =
                i * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(k);
            if (c.bits == 8) {
                out[at] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v / 256.0) + 128, 0L, 255L));
            } else {
                const std::int16_t s = static_cast<std::int16_t>(std::lround(v));
                std::memcpy(&out[2 * at], &s, 2);
            }
        }
    return out;
}

// Sample i of frame `frame` of a buffer on the 16-bit scale.
int Sample(const FormatCase& c, const std::vector<std::uint8_t>& in, long frame, int i) {
    const std::size_t at = static_cast<std::size_t>(frame * c.channels + i);
    if (c.bits == 8) return (in[at] - 128) * 256;
    std::int16_t v;
    std::memcpy(&v, &in[2 * at], 2);
    return v;
}

// The mono sample the library makes of a frame (channel mode 0).
std::int16_t Mono(const FormatCase& c, const std::vector<std::uint8_t>& in, long frame) {
    if (c.channels == 1) return static_cast<std::int16_t>(Sample(c, in, frame, 0));
    if (c.bits == 8) {
        const std::size_t at = static_cast<std::size_t>(2 * frame);
        return static_cast<std::int16_t>((in[at] + in[at + 1] - 256) * 128);
    }
    return static_cast<std::int16_t>((Sample(c, in, frame, 0) + Sample(c, in, frame, 1)) / 2);
}

TEST_P(AnalysisLevels, AreThoseOfTheLibraryOnTheBlockAsPrepared) {
    const FormatCase c = GetParam();
    const tp::Format format{c.rate, c.channels, c.bits};
    const long n = static_cast<long>(1.6 * c.rate);
    const std::vector<std::uint8_t> in = MakeInput(c, static_cast<std::size_t>(n));
    tp::AnalysisSettings settings;
    std::vector<tp::PitchPoint> points;
    ASSERT_EQ(tp::AnalyzeWhole(format, settings, {}, in.data(), n, points, 3000), tp::Status::kOk);
    ASSERT_EQ(points.size(), 160u);
    std::vector<tp::PitchPoint> cut;
    tp::Control threads;
    threads.threads = 3;
    ASSERT_EQ(tp::AnalyzeWhole(format, settings, threads, in.data(), n, cut, 777), tp::Status::kOk);
    ASSERT_EQ(cut.size(), points.size());

    // Regression pin of how the analyser asks for its first look: blocks of
    // 24 periods of the note below the lowest searched, the searched notes
    // and three octaves above them, V = 7.
    const int block =
        static_cast<int>(24.0 * c.rate / ZQ_Nnum2Freq(settings.lowestNote - 1, 440.0)) + 2;
    const int bpf = format.BytesPerFrame();
    const int hop = static_cast<int>(settings.hopMs * 0.001 * c.rate);
    AnalysisParams params{};
    params.frameCount = block;
    params.sampleRate = c.rate;
    params.bitsPerSample = c.bits;
    params.channels = c.channels;
    params.lowestNote = settings.lowestNote;
    params.semitoneCount = settings.semitones + 36;
    params.stepsPerSemitone = 1;
    params.channelMode = 0;
    params.levelWindow = -hop;
    AnalysisParams mono = params;
    mono.bitsPerSample = 16;
    mono.channels = 1;
    AnalysisParams first = mono;
    if (c.halfRate) {
        first.frameCount = block / 2;
        first.sampleRate = c.rate / 2;
    }
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(block * bpf));
    std::vector<std::int16_t> folded(static_cast<std::size_t>(block));
    std::vector<std::int16_t> pairs(static_cast<std::size_t>(block / 2));
    int loud = 0, clipped = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(cut[i].cents, points[i].cents) << "point " << i;
        EXPECT_EQ(cut[i].voiced, points[i].voiced) << "point " << i;
        EXPECT_EQ(cut[i].peak, points[i].peak) << "point " << i;
        EXPECT_EQ(cut[i].harmonic, points[i].harmonic) << "point " << i;
        const long start = std::lround(points[i].seconds * c.rate) - block / 2;
        std::fill(raw.begin(), raw.end(), c.bits == 8 ? 128 : 0);
        for (int k = 0; k < block; ++k) {
            const long frame = start + k;
            const bool inside = frame >= 0 && frame < n;
            folded[static_cast<std::size_t>(k)] = inside ? Mono(c, in, frame) : 0;
            if (inside)
                std::memcpy(&raw[static_cast<std::size_t>(k * bpf)],
                            &in[static_cast<std::size_t>(frame * bpf)],
                            static_cast<std::size_t>(bpf));
        }
        for (int k = 0; k < block / 2; ++k)
            pairs[static_cast<std::size_t>(k)] =
                static_cast<std::int16_t>((folded[static_cast<std::size_t>(2 * k)] +
                                           folded[static_cast<std::size_t>(2 * k + 1)]) /
                                          2);
        // The fold is the library's.
        int rawCents = 0, monoCents = 1, rawHarmonic = 0, monoHarmonic = 1;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(raw.data(), nullptr, &rawCents, nullptr, &rawHarmonic,
                                      &params, 440.0, 7.0),
                  0);
        ASSERT_EQ(ZQ_AnalyzeWaveData2(folded.data(), nullptr, &monoCents, nullptr, &monoHarmonic,
                                      &mono, 440.0, 7.0),
                  0);
        ASSERT_EQ(monoCents, rawCents) << "point " << i;
        ASSERT_EQ(monoHarmonic, rawHarmonic) << "point " << i;

        int cents = 0, harmonic = -1;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(c.halfRate ? pairs.data() : folded.data(), nullptr, &cents,
                                      nullptr, &harmonic, &first, 440.0, 7.0),
                  0);
        EXPECT_EQ(points[i].harmonic, harmonic) << "point " << i;
        // The peak: over a hop around the middle, or two periods of that pitch.
        const int periods = static_cast<int>(2.0 * c.rate / ZQ_Cent2Freq(cents, 440.0));
        const int w = std::min(std::max(hop, periods), block);
        int magnitude = 0;
        for (int k = block / 2 - w / 2; k < block / 2 - w / 2 + w; ++k) {
            const long frame = start + k;
            if (frame < 0 || frame >= n) continue;
            for (int ch = 0; ch < c.channels; ++ch)
                magnitude = std::max(magnitude, std::abs(Sample(c, in, frame, ch)));
        }
        const int peak = std::min(2 * magnitude, 65535);
        EXPECT_EQ(points[i].peak, peak) << "point " << i;
        loud += peak > 20000 ? 1 : 0;
        clipped += peak >= 65024 ? 1 : 0;
    }
    // The signal reaches what the test is about: loud points, and clipping.
    EXPECT_GT(loud, 20);
    EXPECT_GT(clipped, 2);
}

INSTANTIATE_TEST_SUITE_P(Process, AnalysisLevels,
                         testing::Values(FormatCase{"Mono16", 44100, 16, 1, true},
                                         FormatCase{"Stereo16", 44100, 16, 2, true},
                                         FormatCase{"Mono8", 44100, 8, 1, true},
                                         FormatCase{"Stereo8", 44100, 8, 2, true},
                                         FormatCase{"Stereo16At22050", 22050, 16, 2, false},
                                         FormatCase{"Mono8At22050", 22050, 8, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

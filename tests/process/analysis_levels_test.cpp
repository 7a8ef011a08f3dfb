// The analyser folds the input to 16-bit mono once and measures the peak
// level on the input as it came; every point's levels must still be those
// that ZQ_AnalyzeWaveData2 gives on the point's block in the input's own
// format, in all four formats, with channels that differ and samples at
// full scale.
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

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct FormatCase {
    const char* name;
    int bits, channels;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class AnalysisLevels : public testing::TestWithParam<FormatCase> {};

// 1.6 s of a gliding harmonic tone in two syllables, a gap of silence, a
// full-scale burst that clips and a stretch of noise; the right channel is
// the left one scaled by -0.6, a little later, with noise of its own, so that
// neither channel nor their mean has the other's peak.
std::vector<double> MakeChannel(int channel, std::size_t n) {
    std::mt19937 rng(7 + static_cast<unsigned>(channel));
    std::vector<double> x(n, 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f0 = 140.0 * std::exp2(0.5 * t);
        phase += 2.0 * kPi * f0 / kRate;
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
        for (std::size_t i = 40; i < n; ++i)
            y[i] = -0.6 * x[i - 40] + 300.0 * (rng() / 4294967296.0 - 0.5);
        return y;
    }
    return x;
}

std::vector<std::uint8_t> MakeInput(const FormatCase& c, std::size_t n) {
    std::vector<std::vector<double>> ch;
    for (int k = 0; k < c.channels; ++k) ch.push_back(MakeChannel(k, n));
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

TEST_P(AnalysisLevels, AreThoseOfTheLibraryOnTheBlockAsItCame) {
    const FormatCase c = GetParam();
    const tp::Format format{kRate, c.channels, c.bits};
    const std::size_t n = static_cast<std::size_t>(1.6 * kRate);
    const std::vector<std::uint8_t> in = MakeInput(c, n);
    tp::AnalysisSettings settings;
    std::vector<tp::PitchPoint> points;
    ASSERT_EQ(tp::AnalyzeWhole(format, settings, {}, in.data(), static_cast<std::int64_t>(n),
                               points, 3000),
              tp::Status::kOk);
    ASSERT_EQ(points.size(), 160u);

    // Regression pin of how the analyser asks for its first look: blocks of
    // 24 periods of the note below the lowest searched, the searched notes
    // and three octaves above them, a level window of one hop, V = 8.
    const int block =
        static_cast<int>(24.0 * kRate / ZQ_Nnum2Freq(settings.lowestNote - 1, 440.0)) + 2;
    const int half = block / 2;
    const int bpf = format.BytesPerFrame();
    AnalysisParams params{};
    params.frameCount = block;
    params.sampleRate = kRate;
    params.bitsPerSample = c.bits;
    params.channels = c.channels;
    params.lowestNote = settings.lowestNote;
    params.semitoneCount = settings.semitones + 36;
    params.stepsPerSemitone = 1;
    params.channelMode = 0;
    params.levelWindow = -static_cast<int>(settings.hopMs * 0.001 * kRate);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(block * bpf));
    int loud = 0, clipped = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const long centre = std::lround(points[i].seconds * kRate);
        std::fill(window.begin(), window.end(), c.bits == 8 ? 128 : 0);
        for (int k = 0; k < block; ++k) {
            const long frame = centre - half + k;
            if (frame < 0 || frame >= static_cast<long>(n)) continue;
            std::memcpy(&window[static_cast<std::size_t>(k * bpf)],
                        &in[static_cast<std::size_t>(frame * bpf)], static_cast<std::size_t>(bpf));
        }
        int cents = 0, peak = -1, harmonic = -1;
        ASSERT_EQ(ZQ_AnalyzeWaveData2(window.data(), nullptr, &cents, &peak, &harmonic, &params,
                                      440.0, 8.0),
                  0);
        EXPECT_EQ(points[i].peak, peak) << "point " << i;
        EXPECT_EQ(points[i].harmonic, harmonic) << "point " << i;
        loud += peak > 20000 ? 1 : 0;
        clipped += peak == 65535 || peak == 65534 ? 1 : 0;
    }
    // The signal reaches what the test is about: loud points, and clipping.
    EXPECT_GT(loud, 20);
    EXPECT_GT(clipped, 2);
}

INSTANTIATE_TEST_SUITE_P(Process, AnalysisLevels,
                         testing::Values(FormatCase{"Mono16", 16, 1}, FormatCase{"Stereo16", 16, 2},
                                         FormatCase{"Mono8", 8, 1}, FormatCase{"Stereo8", 8, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

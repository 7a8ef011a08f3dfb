// Tone probe over a decimation pyramid; see tone_probe.hpp.
#include "analysis/tone_probe.hpp"

#include <cmath>
#include <cstddef>

namespace tarnolim::analysis {

bool BuildDecimationPyramid(const std::int16_t* signal, int n, DecimationPyramid* pyramid,
                            AllocGate* gate) noexcept {
    ReleaseDecimationPyramid(pyramid);
    const int n0 = n > 0 ? n : 0;
    pyramid->level[0] = signal;
    pyramid->count[0] = n0;
    for (int j = 1; j < kPyramidLevels; ++j) {
        const int count = pyramid->count[j - 1] / 2;
        Scratch<std::int16_t>& dest = pyramid->owned[j - 1];
        if (!dest.Allocate(static_cast<std::size_t>(count), gate)) {
            ReleaseDecimationPyramid(pyramid);
            return false;
        }
        const std::int16_t* src = pyramid->level[j - 1];
        std::int16_t* out = dest.Get();
        for (int i = 0; i < count; ++i) {
            const std::int32_t a = src[2 * static_cast<std::ptrdiff_t>(i)];
            const std::int32_t b = src[2 * static_cast<std::ptrdiff_t>(i) + 1];
            out[i] = static_cast<std::int16_t>((a + b) / 2);
        }
        pyramid->level[j] = out;
        pyramid->count[j] = count;
    }
    return true;
}

void ReleaseDecimationPyramid(DecimationPyramid* pyramid) noexcept {
    for (int j = 0; j < kPyramidLevels; ++j) {
        pyramid->level[j] = nullptr;
        pyramid->count[j] = 0;
    }
    for (auto& level : pyramid->owned) level.Reset();
}

void BuildSineTable(std::int32_t* table) noexcept {
    for (int i = 0; i <= 1024; ++i) {
        const double v = 4096.0 * std::sin(i * kTwoPi * (1.0 / 4096.0));
        table[i] = TruncToInt(v);
        table[2048 - i] = TruncToInt(v);
    }
    for (int i = 0; i < 2048; ++i) table[2048 + i] = -table[i];
}

int ChooseLevel(int sampleRate, double samplesPerPeriod, double frequency) noexcept {
    for (int j = 0; j < kPyramidLevels - 1; ++j) {
        if (static_cast<double>(sampleRate >> j) < 2.0 * samplesPerPeriod * frequency) return j;
    }
    return kPyramidLevels - 1;
}

double ProbeAmplitude(const std::int16_t* x, int m, double frequency, double rate,
                      const std::int32_t* table) noexcept {
    // 23.76 periods, rounded half up; saturates for vanishing frequencies and
    // is 0 for NaN, both of which the clamping below turns into a safe window.
    int length = TruncToInt(23.76 * rate / frequency + 0.5);
    if (length < 0) length = 0;
    int start = m / 2 - length / 2;
    if (start < 0) start = 0;
    if (static_cast<std::int64_t>(start) + length > m) length = m - start;
    // The ramp increment 1 / (length / 4) needs length / 4 >= 1.
    if (length < 4) return 0.0;

    const int q1 = start + TruncToInt(length * 0.25 + 0.5);
    const int q3 = start + TruncToInt(length * 3.0 * 0.25 + 0.5);
    const double s = 1.0 / (length / 4);
    const double step = frequency / rate * 4096.0;

    // Running sums in sample order: the phase is accumulated, not computed as
    // i * step, and both sums are plain left-to-right additions. The phase
    // stays below about 23.76 * 4096 + 4096, so its truncation always fits.
    double w = 0.0;
    double phase = 0.0;
    double re = 0.0;
    double im = 0.0;
    const int end = start + length;
    for (int i = start; i < end; ++i) {
        if (i < q1) w += s;
        if (i >= q3) w -= s;
        const int k = static_cast<int>(phase);
        const std::int32_t sample = x[i];
        const std::int32_t cp = table[(k + 1024) & 4095] * sample;
        const std::int32_t sp = table[k & 4095] * sample;
        re = re + w * cp;
        im = im + w * sp;
        phase = phase + step;
    }
    return 2.0 * std::sqrt(re * re + im * im) / (static_cast<double>(length) * 4096.0) * 4.0 / 3.0;
}

double ProbeAtFrequency(const DecimationPyramid& pyramid, int sampleRate, double samplesPerPeriod,
                        double frequency, const std::int32_t* table) noexcept {
    const int j = ChooseLevel(sampleRate, samplesPerPeriod, frequency);
    return ProbeAmplitude(pyramid.level[j], pyramid.count[j], frequency, LevelRate(sampleRate, j),
                          table);
}

}  // namespace tarnolim::analysis

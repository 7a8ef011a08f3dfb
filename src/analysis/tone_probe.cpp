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
#if defined(__SSE2__)
        sse2::PairwiseMeans(src, count, out);
#else
        plain::PairwiseMeans(src, count, out);
#endif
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

// Taylor series of sin to x^17 in Horner form over x^2. On 0 ... pi/2 its
// remainder is below x^19 / 19! < 5e-14 and its rounding below 1e-14, so
// 4096 times it is within 5e-10 of 4096 sin(x). An entry whose value lies
// more than 2^-20 from every integer therefore truncates to the same integer
// as 4096 times any sine correct to 2e-10 relative, the libm one included;
// only entries nearer an integer (0 and 1024, the exact ones) ask libm.
void BuildSineTable(std::int32_t* table) noexcept {
    constexpr int kQuarter = 1024;
    double value[kQuarter + 1];
    for (int i = 0; i <= kQuarter; ++i) {
        const double x = i * kTwoPi * (1.0 / 4096.0);
        const double z = x * x;
        double p = 1.0 / 355687428096000.0;     // 1/17!
        p = p * z - 1.0 / 1307674368000.0;      // 1/15!
        p = p * z + 1.0 / 6227020800.0;         // 1/13!
        p = p * z - 1.0 / 39916800.0;           // 1/11!
        p = p * z + 1.0 / 362880.0;             // 1/9!
        p = p * z - 1.0 / 5040.0;               // 1/7!
        p = p * z + 1.0 / 120.0;                // 1/5!
        p = p * z - 1.0 / 6.0;                  // 1/3!
        p = p * z + 1.0;
        value[i] = 4096.0 * (p * x);
    }
    // Every value lies in 0 ... 4096 (plus the error), so the plain casts
    // below are in range.
    constexpr double kMargin = 1.0 / 1048576.0;
    for (int i = 0; i <= kQuarter; ++i) {
        double v = value[i];
        const double nearest = static_cast<double>(static_cast<int>(v + 0.5));
        if (std::fabs(v - nearest) < kMargin) {
            v = 4096.0 * std::sin(i * kTwoPi * (1.0 / 4096.0));
        }
        const int entry = static_cast<int>(v);
        table[i] = entry;
        table[2048 - i] = entry;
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
    return plain::ProbeAmplitude(x, m, frequency, rate, table);
}

void ProbeAmplitudes(const std::int16_t* x, int m, double rate, const double* frequencies,
                     int count, const std::int32_t* table, const std::int64_t* pairs,
                     double* amplitudes) noexcept {
#if defined(__i386__) || defined(__x86_64__)
    if (pairs != nullptr) {
        avx2::ProbeAmplitudes(x, m, rate, frequencies, count, pairs, amplitudes);
        return;
    }
#else
    (void)pairs;
#endif
    for (int p = 0; p < count; ++p) {
        amplitudes[p] = plain::ProbeAmplitude(x, m, frequencies[p], rate, table);
    }
}

double ProbeAtFrequency(const DecimationPyramid& pyramid, int sampleRate, double samplesPerPeriod,
                        double frequency, const std::int32_t* table) noexcept {
    const int j = ChooseLevel(sampleRate, samplesPerPeriod, frequency);
    return ProbeAmplitude(pyramid.level[j], pyramid.count[j], frequency, LevelRate(sampleRate, j),
                          table);
}

}  // namespace tarnolim::analysis

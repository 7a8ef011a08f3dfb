// Tone probe over a decimation pyramid; see tone_probe.hpp.
#include "analysis/tone_probe.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/cpu_features.hpp"

namespace tarnolim::analysis {

// Each pass reads the level the pass before stored, so the order of levels matters. The signal is
// kept by pointer, not copied, and must outlive the pyramid. With n = 1000 the counts are 1000,
// 500, 250, 125, 62, 31, 15 and 7.
bool BuildDecimationPyramid(const std::int16_t* signal, int n, DecimationPyramid* pyramid,
                            AllocGate* gate, bool wide) noexcept {
    ReleaseDecimationPyramid(pyramid);
    // A negative n counts as an empty signal, which makes every level's count 0.
    const int n0 = n > 0 ? n : 0;
    pyramid->level[0] = signal;
    pyramid->count[0] = n0;
    for (int j = 1; j < kPyramidLevels; ++j) {
        // The division rounds down, so an odd last sample has no partner and is dropped: 125
        // samples give 62 means.
        const int count = pyramid->count[j - 1] / 2;
        Scratch<std::int16_t>& dest = pyramid->owned[j - 1];
        if (!dest.Allocate(static_cast<std::size_t>(count), gate)) {
            ReleaseDecimationPyramid(pyramid);
            return false;
        }
        const std::int16_t* src = pyramid->level[j - 1];
        std::int16_t* out = dest.Get();
#if defined(__SSE2__)
        if (wide) {
            avx2::PairwiseMeans(src, count, out);
        } else {
            sse2::PairwiseMeans(src, count, out);
        }
#else
        (void)wide;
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

// The caller's table must have room for all 4096 entries.
void BuildSineTable(std::int32_t* table) noexcept {
    std::memcpy(table, kSineTable.data(), sizeof(std::int32_t) * kSineTableSize);
}

// At 48000 Hz with 8 samples per period and 440 Hz the bound is 7040; 48000, 24000 and 12000 are
// not below it, 6000 is, so level 3 is chosen, with about 13.6 samples per period.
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

ProbeWidth WidestProbes() noexcept {
#if defined(__i386__) || defined(__x86_64__)
    if (CpuHasAvx512()) return ProbeWidth::kAvx512;
    if (CpuHasAvx2()) return ProbeWidth::kAvx2;
#endif
    return ProbeWidth::kPlain;
}

void ProbeAmplitudes(const std::int16_t* x, int m, double rate, const double* frequencies,
                     int count, const std::int32_t* table, ProbeWidth width,
                     double* amplitudes) noexcept {
#if defined(__i386__) || defined(__x86_64__)
    // A kernel that cannot have its scratch leaves the probes to the next
    // narrower one.
    if (width == ProbeWidth::kAvx512 &&
        avx512::ProbeAmplitudes(x, m, rate, frequencies, count, amplitudes)) {
        return;
    }
    // The test is not for kAvx2 alone, so that a failed AVX-512 run also tries this kernel.
    if (width != ProbeWidth::kPlain &&
        avx2::ProbeAmplitudes(x, m, rate, frequencies, count, amplitudes)) {
        return;
    }
#else
    (void)width;
#endif
    // Starting again at 0 overwrites whatever a failed kernel left in amplitudes.
    for (int p = 0; p < count; ++p) {
        amplitudes[p] = plain::ProbeAmplitude(x, m, frequencies[p], rate, table);
    }
}

double ProbeAtFrequency(const DecimationPyramid& pyramid, int sampleRate, double samplesPerPeriod,
                        double frequency, const std::int32_t* table) noexcept {
    // One j selects samples, count and rate together, since the phase step depends on the rate of
    // the level read.
    const int j = ChooseLevel(sampleRate, samplesPerPeriod, frequency);
    return ProbeAmplitude(pyramid.level[j], pyramid.count[j], frequency, LevelRate(sampleRate, j),
                          table);
}

}  // namespace tarnolim::analysis

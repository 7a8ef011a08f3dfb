// Formant shift: one spectrum per channel and block.
//
// The envelope is read at the first 64 harmonics of the estimated spacing
// (the largest magnitude within +-2 bins of each), stretched over harmonic
// numbers by the ratio, and every harmonic's neighbourhood is scaled by a
// bell exp(-(8g + 16) d^2) that takes its peak from the old level to the new
// one and blends into the boundary gains half-way to its neighbours. The
// sum of magnitudes is then restored and the phases are kept, so the
// harmonics (the pitch) stay where they were.
#include "spectral/formant_shift.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/samples.hpp"
#include "spectral/fft.hpp"
#include "spectral/harmonic_spacing.hpp"
#include "tarnolim.h"

namespace tarnolim::spectral {

namespace {

constexpr int kHarmonics = 64;
constexpr int kPeakReach = 2;          // bins either side searched for a harmonic's level
constexpr double kMaxCentreGain = 20.0;
constexpr double kMaxBoundaryGain = 1.0;

// target / source capped at 20 where the source level is positive, else the
// fallback.
double HarmonicGain(const double* sourceLevel, const double* targetLevel, int h, double fallback) noexcept {
    if (!(sourceLevel[h] > 0.0)) return fallback;
    const double g = targetLevel[h] / sourceLevel[h];
    return g > kMaxCentreGain ? kMaxCentreGain : g;
}

double BoundaryGain(double g, double neighbour) noexcept {
    const double mean = (g + neighbour) / 2.0;
    return mean > kMaxBoundaryGain ? kMaxBoundaryGain : mean;
}

}  // namespace

int ShiftFormantChannel(std::int16_t* samples, int count, double ratio, AllocGate* gate) noexcept {
    const std::ptrdiff_t bins = static_cast<std::ptrdiff_t>(count / 2) + 1;
    // The transforms below need count doubles each: a count they must refuse
    // is refused before anything is allocated.
    if (!ScratchFits(static_cast<std::size_t>(count), sizeof(double))) return kOutOfMemory;
    Scratch<double> magnitudeArray(static_cast<std::size_t>(bins), gate);
    if (!magnitudeArray.ok()) return kOutOfMemory;
    Scratch<double> phaseArray(static_cast<std::size_t>(bins), gate);
    if (!phaseArray.ok()) return kOutOfMemory;
    double* magnitude = magnitudeArray.Get();
    const double* phase = phaseArray.Get();

    int status = WaveToHalfSpectrum(samples, magnitude, phaseArray.Get(), count, gate);
    if (status != kOk) return status;
    double f0 = 0.0;
    status = EstimateHarmonicSpacing(magnitude, count, &f0, gate);
    if (status != kOk) return status;

    double total = 0.0;
    for (std::ptrdiff_t k = 0; k < bins; ++k) total += magnitude[k];

    // Source levels: the peak within +-2 bins of each harmonic, 0 from the
    // first harmonic whose neighbourhood passes the Nyquist bin.
    double sourceLevel[kHarmonics] = {};
    for (int h = 0; h < kHarmonics; ++h) {
        const std::int64_t m = TruncToInt64(static_cast<double>(h + 1) * f0 + 0.5);
        const std::int64_t lo = m - kPeakReach < 0 ? 0 : m - kPeakReach;
        const std::int64_t hi = m + kPeakReach < 0 ? 0 : m + kPeakReach;
        if (hi >= bins) break;
        double level = 0.0;
        for (std::int64_t k = lo; k <= hi; ++k) {
            if (magnitude[k] > level) level = magnitude[k];
        }
        sourceLevel[h] = level;
    }

    // Target levels: harmonic h + 1 takes the level of the source harmonic
    // nearest to (h + 1) / ratio; past the 64th there is none.
    double targetLevel[kHarmonics] = {};
    for (int h = 0; h < kHarmonics; ++h) {
        std::int64_t n = TruncToInt64(static_cast<double>(h + 1) / ratio + 0.5);
        if (n == 0) n = 1;
        targetLevel[h] = n <= kHarmonics ? sourceLevel[n - 1] : 0.0;
    }

    const double inverse = 1.0 / f0;
    for (int h = 0; h < kHarmonics; ++h) {
        const std::int64_t lo = TruncToInt64((static_cast<double>(h) + 0.5) * f0);
        const std::int64_t hi = TruncToInt64((static_cast<double>(h) + 1.5) * f0);
        const double centre = static_cast<double>(h + 1) * f0;
        if (lo >= bins) break;
        // A harmonic with no level of its own is lifted as far as allowed;
        // a silent neighbour does not pull the boundary.
        const double g = HarmonicGain(sourceLevel, targetLevel, h, kMaxCentreGain);
        const double gL = h == 0 ? 1.0 : BoundaryGain(g, HarmonicGain(sourceLevel, targetLevel, h - 1, 1.0));
        const double gR =
            h == kHarmonics - 1 ? 1.0 : BoundaryGain(g, HarmonicGain(sourceLevel, targetLevel, h + 1, 1.0));
        if ((gL == 1.0 && g == 1.0 && gR == 1.0) || lo >= hi) continue;
        for (std::int64_t k = lo; k < hi && k < bins; ++k) {
            const double d = (static_cast<double>(k) - centre) * inverse;
            const double w = std::exp(-((8.0 * g + 16.0) * (d * d)));
            const double side = d >= 0.0 ? gR : gL;
            magnitude[k] = magnitude[k] * (w * g + (1.0 - w) * side);
        }
    }

    // Restore the sum of magnitudes (not the energy) with one factor.
    double sum = 0.0;
    for (std::ptrdiff_t k = 0; k < bins; ++k) sum += magnitude[k];
    if (sum > 0.0) {
        const double factor = total / sum;
        for (std::ptrdiff_t k = 0; k < bins; ++k) magnitude[k] = magnitude[k] * factor;
    }

    return HalfSpectrumToWave(samples, magnitude, phase, count, gate);
}

namespace {

// One channel of a block through a 16-bit working array: gathered on the
// 16-bit scale, shifted, and scattered back (8-bit bytes as v / 256 + 128,
// integer division) only when the shift succeeded.
template <typename T, int C>
int ShiftChannelThroughScratch(void* wave, std::int16_t* work, int frameCount, int channel, double ratio,
                               AllocGate* gate) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        work[i] = static_cast<std::int16_t>(S::To16BitScale(S::Load(wave, i * C + channel)));
    }
    const int status = ShiftFormantChannel(work, frameCount, ratio, gate);
    if (status != kOk) return status;
    for (std::int64_t i = 0; i < frameCount; ++i) S::Store(wave, i * C + channel, S::From16BitScale(work[i]));
    return kOk;
}

template <typename T, int C>
int ShiftBlock(void* wave, int frameCount, double ratio, AllocGate* gate) noexcept {
    // Nothing is gathered for a block whose transform could not be had.
    if (!ScratchFits(static_cast<std::size_t>(frameCount), sizeof(double))) return kOutOfMemory;
    Scratch<std::int16_t> work(static_cast<std::size_t>(frameCount), gate);
    if (!work.ok()) return kOutOfMemory;
    for (int c = 0; c < C; ++c) {
        const int status = ShiftChannelThroughScratch<T, C>(wave, work.Get(), frameCount, c, ratio, gate);
        if (status != kOk) return status;
    }
    return kOk;
}

}  // namespace

int ShiftWaveFormantGated(void* wave, int frameCount, int bitsPerSample, int channels, double ratio,
                          AllocGate* gate) noexcept {
    if (wave == nullptr || !IsTransformLength(frameCount) || !(ratio > 0.0) || !std::isfinite(ratio)) {
        return kInvalidArgument;
    }
    if (ratio == 1.0) return kOk;  // untouched: not even through the transform
    return DispatchFormat<kEightBitsOneChannel>(bitsPerSample, channels, [&]<typename T, int C>() {
        // Mono 16-bit is shifted in the caller's buffer when it is aligned
        // for 16-bit access; an odd address goes through the working array.
        if constexpr (std::is_same_v<T, std::int16_t> && C == 1) {
            if (reinterpret_cast<std::uintptr_t>(wave) % alignof(std::int16_t) == 0) {
                return ShiftFormantChannel(static_cast<std::int16_t*>(wave), frameCount, ratio, gate);
            }
        }
        return ShiftBlock<T, C>(wave, frameCount, ratio, gate);
    });
}

}  // namespace tarnolim::spectral

extern "C" TARNOLIM_API int TARNOLIM_CALL ShiftWaveFormant(void* wave, int frameCount, int bitsPerSample,
                                                           int channels, int /*reserved*/, double ratio) noexcept {
    return tarnolim::spectral::ShiftWaveFormantGated(wave, frameCount, bitsPerSample, channels, ratio, nullptr);
}

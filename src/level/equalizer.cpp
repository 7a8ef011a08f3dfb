// Ten-band graphic equaliser: a cascade of second-order peaking filters, run
// one channel after the other over a caller-owned array of doubles, then a
// volume and balance stage and a saturating store. The filter history lives
// in the caller's block, so a stream cut into calls at frame boundaries comes
// out as if equalised in one call.
#include <cmath>
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

void ComputePeakingBands(const EqSettings& settings, EqBlock& block) noexcept {
    const double fs = settings.sampleRate;
    const double p = settings.sharpness;
    const double nyquist = fs * 0.5;
    for (int k = 0; k < 10; ++k) {
        EqBand& band = block.bands[k];
        const double f = settings.centreHz[k];
        double g = settings.gainDb[k];
        if (!(f < nyquist)) g = 0.0;  // at or above fs / 2 the band is off
        const double a = std::pow(10.0, g / 20.0);
        const double w0 = (f + f) * kPi / fs;
        const double alpha = (std::sin(w0) + std::sin(w0)) / p;
        band.gainDb = g;
        // The boost's numerator is the cut's denominator and vice versa, so
        // -g dB undoes +g dB exactly at the same centre and sharpness.
        if (a > 1.0) {
            band.b0 = 1.0 + alpha * a;
            band.b2 = 1.0 - alpha * a;
            band.a0 = 1.0 + alpha;
            band.a2 = 1.0 - alpha;
        } else {
            band.b0 = 1.0 + alpha;
            band.b2 = 1.0 - alpha;
            band.a0 = 1.0 + alpha / a;
            band.a2 = 1.0 - alpha / a;
        }
        band.b1 = band.a1 = std::cos(w0) * -2.0;
        for (auto& channel : band.history) {
            for (double& v : channel) v = 0.0;
        }
    }
}

// One band over the whole array in place. The history stays in locals while
// the loop runs and goes back to the block once; 1 / a0 is taken once, so
// the loop divides nothing.
void FilterBand(EqBand& band, int channel, double* work, std::int64_t frames) noexcept {
    double* h = band.history[channel];
    double x1 = h[0], x2 = h[1], x3 = h[2];
    double y1 = h[3], y2 = h[4], y3 = h[5];
    const double b0 = band.b0, b1 = band.b1, b2 = band.b2, a1 = band.a1, a2 = band.a2;
    const double inv = 1.0 / band.a0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double x = work[i];
        // Evaluated in exactly this order: callers compare samples bit for bit.
        const double y = ((((b1 * x1 + b0 * x) + b2 * x2) - a1 * y1) - a2 * y2) * inv;
        work[i] = y;
        x3 = x2;
        x2 = x1;
        x1 = x;
        y3 = y2;
        y2 = y1;
        y1 = y;
    }
    h[0] = x1;
    h[1] = x2;
    h[2] = x3;
    h[3] = y1;
    h[4] = y2;
    h[5] = y3;
}

void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames,
                 Kernel kernel) noexcept {
    switch (ResolveKernel(kernel)) {
#if defined(__i386__) || defined(__x86_64__)
        case Kernel::kAvx2: avx2::LoadChannel(wave, wide, channels, c, work, frames); break;
        case Kernel::kSse2: sse2::LoadChannel(wave, wide, channels, c, work, frames); break;
#endif
        default: plain::LoadChannel(wave, wide, channels, c, work, frames); break;
    }
}

void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor, Kernel kernel) noexcept {
    switch (ResolveKernel(kernel)) {
#if defined(__i386__) || defined(__x86_64__)
        case Kernel::kAvx2: avx2::StoreChannel(wave, wide, channels, c, work, frames, scale, factor); break;
        case Kernel::kSse2: sse2::StoreChannel(wave, wide, channels, c, work, frames, scale, factor); break;
#endif
        default: plain::StoreChannel(wave, wide, channels, c, work, frames, scale, factor); break;
    }
}

int RunEqualizer(EqBlock& block, void* wave, double* work, int byteCount, int bitsPerSample, int channels,
                 double volume, double balance, Kernel kernel) noexcept {
    // The block keeps history for two channels only, and the frame count
    // divides by the bytes per sample.
    if (!IsKnownFormat(bitsPerSample, channels)) return kInvalidArgument;
    const int frames = byteCount / BytesPerFrame<kEightBitsOneChannel>(bitsPerSample, channels);
    if (frames <= 0) return kOk;
    const bool wide = SelectsSixteenBits<BitsRule::kEightIsBytes>(bitsPerSample);
    const bool scale = volume != 1.0 || balance != 0.0;
    const Kernel form = ResolveKernel(kernel);  // once for the whole call
    for (int j = 0; j < channels; ++j) {
        LoadChannel(wave, wide, channels, j, work, frames, form);
        // Every band whose gainDb is not 0, in band order; the same results
        // as FilterBand on each in turn.
        FilterCascade(block, j, work, frames, form);
        double factor = volume;
        if (channels == 2 && j == 0 && balance > 0.0) factor = volume * (1.0 - balance);
        if (channels == 2 && j == 1 && balance < 0.0) factor = volume * (1.0 + balance);
        StoreChannel(wave, wide, channels, j, work, frames, scale, factor, form);
    }
    return kOk;
}

}  // namespace tarnolim::level

using namespace tarnolim;

extern "C" TARNOLIM_API int TARNOLIM_CALL SetEqPrm(const EqSettings* settings, EqBlock* eqBlock) noexcept {
    level::ComputePeakingBands(*settings, *eqBlock);
    return kOk;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL Equalize(EqBlock* eqBlock, void* wave, double* workBuffer,
                                                   int byteCount, int bitsPerSample, int channels,
                                                   double volume, double balance) noexcept {
    return level::RunEqualizer(*eqBlock, wave, workBuffer, byteCount, bitsPerSample, channels, volume, balance);
}

// One-shot pitch shift: the source is read at a rate (source frames per
// output frame) that glides linearly across the output span, with linear
// interpolation between neighbouring source frames.
#include <cmath>
#include <cstdint>

#include "frame/conventions.hpp"
#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::stretch {
namespace {

template <typename T, int C>
void ResampleGliding(const void* source, void* dest, int sourceStart, int sourceEnd, int destStart, int destEnd,
                     double rateStart, double rateEnd) noexcept {
    using S = SampleFormat<T>;
    const std::int64_t n = static_cast<std::int64_t>(destEnd) - destStart;
    if (rateStart == 1.0 && rateEnd == 1.0 && static_cast<std::int64_t>(sourceEnd) - sourceStart == n) {
        for (std::int64_t k = 0; k < n; ++k) {
            for (int c = 0; c < C; ++c) {
                S::Store(dest, (destStart + k) * C + c, S::Load(source, (sourceStart + k) * C + c));
            }
        }
        return;
    }
    // A rate that is not finite gives no read position at all: write nothing.
    if (!std::isfinite(rateStart) || !std::isfinite(rateEnd)) return;
    if (n <= 0) return;
    const double g = (rateEnd - rateStart) * 0.5 / static_cast<double>(n);
    for (std::int64_t k = 0; k < n; ++k) {
        const double kd = static_cast<double>(k);
        const double x = sourceStart + kd * (kd * g + rateStart);
        // Inside the int range this is trunc(x); a position beyond it (only
        // from rates far outside any source) saturates instead of letting
        // the frame index arithmetic overflow.
        const std::int64_t i = TruncToInt(x);
        const double w0 = 1 - (x - static_cast<double>(i));
        const double w1 = 1 - w0;
        for (int c = 0; c < C; ++c) {
            // Truncated, not rounded: hosts compare these samples bit for bit.
            const double v = w0 * S::Load(source, i * C + c) + w1 * S::Load(source, (i + 1) * C + c);
            S::StoreTrunc(dest, (destStart + k) * C + c, v);
        }
    }
}

}  // namespace
}  // namespace tarnolim::stretch

extern "C" TARNOLIM_API int TARNOLIM_CALL PitchShift(const void* source, void* dest, int bitsPerSample,
                                                     int channels, int sourceStart, int sourceEnd, int destStart,
                                                     int destEnd, double rateStart, double rateEnd) noexcept {
    tarnolim::DispatchFormat<tarnolim::kEightBitsOneChannel>(bitsPerSample, channels, [&]<typename T, int C>() {
        tarnolim::stretch::ResampleGliding<T, C>(source, dest, sourceStart, sourceEnd, destStart, destEnd, rateStart,
                                                 rateEnd);
    });
    return 0;
}

// Window functions applied in place, one value per sample frame.
//
// The position advances by a running sum of 1/frameCount from 0, so the
// window is periodic: only the first frame reaches the window's end value.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::spectral {

namespace {

enum class WindowShape { kHann = 0, kHamming = 1, kTriangle = 2, kSqrtHann = 3 };

double WindowValue(WindowShape shape, double x) noexcept {
    switch (shape) {
        case WindowShape::kHann: return 0.5 - 0.5 * std::cos(kTwoPi * x);
        case WindowShape::kHamming: return 0.54 - 0.46 * std::cos(kTwoPi * x);
        case WindowShape::kTriangle: return 1.0 - 2.0 * std::fabs(x - 0.5);
        case WindowShape::kSqrtHann: return std::sqrt(0.5 - 0.5 * std::cos(kTwoPi * x));
    }
    return 1.0;
}

template <typename T, int C>
void ApplyWindow(void* wave, int frameCount, WindowShape shape) noexcept {
    using S = SampleFormat<T>;
    const double step = 1.0 / static_cast<double>(frameCount);
    double x = 0.0;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        const double w = WindowValue(shape, x);
        for (int c = 0; c < C; ++c) {
            const std::int64_t at = i * C + c;
            // Scaled about silence; 0 <= w <= 1 keeps the value in range, and
            // the store only guards against a window value a rounding step
            // outside.
            const int s = S::Load(wave, at);
            S::StoreTrunc(wave, at, w * static_cast<double>(s - S::kSilence) + S::kSilence);
        }
        x += step;
    }
}

}  // namespace

}  // namespace tarnolim::spectral

extern "C" TARNOLIM_API int TARNOLIM_CALL WndFunc(void* wave, int frameCount, int bitsPerSample, int channels,
                                                  int windowType) noexcept {
    using namespace tarnolim::spectral;
    if (frameCount <= 0 || windowType < 0 || windowType > 3 || wave == nullptr) return 0;
    const auto shape = static_cast<WindowShape>(windowType);
    tarnolim::DispatchFormat<tarnolim::kEightBitsOneChannel>(
        bitsPerSample, channels, [&]<typename T, int C>() { ApplyWindow<T, C>(wave, frameCount, shape); });
    return 0;
}

// Window functions applied in place, one value per sample frame.
//
// The position advances by a running sum of 1/frameCount from 0, so the
// window is periodic: only the first frame reaches the window's end value.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"
#include "tarnolim.h"

namespace tarnolim::spectral {

namespace {

constexpr double kTwoPi = 6.283185307179586;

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

template <typename Sample, int Channels>
void ApplyWindow(void* wave, int frameCount, WindowShape shape) noexcept {
    const double step = 1.0 / static_cast<double>(frameCount);
    double x = 0.0;
    for (std::ptrdiff_t i = 0; i < frameCount; ++i) {
        const double w = WindowValue(shape, x);
        for (int c = 0; c < Channels; ++c) {
            const std::ptrdiff_t at = i * Channels + c;
            if constexpr (sizeof(Sample) == 1) {
                const int s = LoadUint8(wave, at);
                // 0 <= w <= 1 keeps the value in 0 ... 255; the helper only
                // guards against a window value a rounding step outside.
                StoreUint8(wave, at, TruncToUint8(w * static_cast<double>(s - 128) + 128.0));
            } else {
                const int s = LoadInt16(wave, at);
                StoreInt16(wave, at, TruncToInt16(w * static_cast<double>(s)));
            }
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
    if (bitsPerSample == 8) {
        if (channels == 1) ApplyWindow<std::uint8_t, 1>(wave, frameCount, shape);
        else               ApplyWindow<std::uint8_t, 2>(wave, frameCount, shape);
    } else {
        if (channels == 1) ApplyWindow<std::int16_t, 1>(wave, frameCount, shape);
        else               ApplyWindow<std::int16_t, 2>(wave, frameCount, shape);
    }
    return 0;
}

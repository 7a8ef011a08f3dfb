// The equaliser's conversions in their plain form: one channel of the wave
// buffer to doubles, and the filtered doubles through the volume stage back
// into the buffer, truncated and saturated. The vector forms give the same
// samples and the same doubles.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::plain {

void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept {
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto index = static_cast<std::ptrdiff_t>(i * channels + c);
        work[i] = wide ? static_cast<double>(LoadInt16(wave, index))
                       : static_cast<double>(static_cast<int>(LoadUint8(wave, index)) - 128);
    }
}

void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept {
    if (scale) {
        for (std::int64_t i = 0; i < frames; ++i) work[i] = work[i] * factor;
    }
    // Truncated toward zero and saturated; NaN stores silence and
    // +-infinity saturates.
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto index = static_cast<std::ptrdiff_t>(i * channels + c);
        if (wide) {
            StoreInt16(wave, index, TruncToInt16(work[i]));
        } else {
            const int centred = Clamp(TruncToInt(work[i]), -128, 127);
            StoreUint8(wave, index, static_cast<std::uint8_t>(centred + 128));
        }
    }
}

}  // namespace tarnolim::level::plain

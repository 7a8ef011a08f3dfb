// The equaliser's conversions in their plain form: one channel of the wave
// buffer to doubles, and the filtered doubles through the volume stage back
// into the buffer, truncated and saturated. The vector forms give the same
// samples and the same doubles.
#include <cstdint>

#include "level/level.hpp"

namespace tarnolim::level::plain {

namespace {

// Centred on silence: bytes lose their offset of 128.
template <typename T>
void LoadCentred(const void* wave, int channels, int c, double* work, std::int64_t frames) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t i = 0; i < frames; ++i) {
        work[i] = static_cast<double>(S::Load(wave, i * channels + c) - S::kSilence);
    }
}

// Truncated toward zero and saturated; NaN stores silence and +-infinity
// saturates.
template <typename T>
void StoreCentred(void* wave, int channels, int c, const double* work, std::int64_t frames) noexcept {
    for (std::int64_t i = 0; i < frames; ++i) SampleFormat<T>::StoreCentredTrunc(wave, i * channels + c, work[i]);
}

}  // namespace

void LoadChannel(const void* wave, bool wide, int channels, int c, double* work, std::int64_t frames) noexcept {
    DispatchDecodedType(wide, [&]<typename T>() { LoadCentred<T>(wave, channels, c, work, frames); });
}

void StoreChannel(void* wave, bool wide, int channels, int c, double* work, std::int64_t frames, bool scale,
                  double factor) noexcept {
    if (scale) {
        for (std::int64_t i = 0; i < frames; ++i) work[i] = work[i] * factor;
    }
    DispatchDecodedType(wide, [&]<typename T>() { StoreCentred<T>(wave, channels, c, work, frames); });
}

}  // namespace tarnolim::level::plain

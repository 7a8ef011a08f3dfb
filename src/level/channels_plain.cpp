// Channel matrices and the saturating mix in their plain form, sample by
// sample. The vector forms give these results exactly.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::plain {

namespace {

template <typename T>
void Matrix(void* wave, std::int64_t frames, int mode) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t f = 0; f < frames; ++f) {
        const int l = S::Load(wave, 2 * f);
        const int r = S::Load(wave, 2 * f + 1);
        int both;
        switch (mode) {
            case 1:
                // On bytes the offsets of 128 cancel in l - r; centre again.
                both = (l - r) / 2 + S::kSilence;
                break;
            case 2:
                // On bytes (0 ... 510) the division rounds down, which is the
                // centred mean rounded down, centred again.
                both = (l + r) / 2;
                break;
            case 3:  both = l; break;
            default: both = r; break;
        }
        // Every result stays inside the format's range: nothing to limit.
        S::Store(wave, 2 * f, both);
        S::Store(wave, 2 * f + 1, both);
    }
}

// Adds count samples of source from sourceStart into dest from destStart;
// stereo arrives here as one run of interleaved samples.
template <typename T>
void Mix(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
         std::int64_t sourceStart) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t i = 0; i < count; ++i) {
        const int d = S::Load(dest, destStart + i);
        const int s = S::Load(source, sourceStart + i);
        S::Store(dest, destStart + i, S::Saturate(static_cast<std::int64_t>(d) + s - S::kSilence));
    }
}

}  // namespace

void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept {
    DispatchDecodedType(wide, [&]<typename T>() { Matrix<T>(wave, frames, mode); });
}

void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept {
    DispatchDecodedType(wide, [&]<typename T>() { Mix<T>(dest, source, count, destStart, sourceStart); });
}

}  // namespace tarnolim::level::plain

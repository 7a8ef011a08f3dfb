// Channel matrices and the saturating mix in their plain form, sample by
// sample. The vector forms give these results exactly.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::plain {

namespace {

template <typename Sample>
void Matrix(void* wave, std::int64_t frames, int mode) noexcept {
    for (std::int64_t f = 0; f < frames; ++f) {
        const int l = LoadSample<Sample>(wave, 2 * f);
        const int r = LoadSample<Sample>(wave, 2 * f + 1);
        int both;
        switch (mode) {
            case 1:
                // On bytes the offsets of 128 cancel in l - r; centre again.
                both = (l - r) / 2;
                if constexpr (sizeof(Sample) == 1) both += 128;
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
        StoreSample<Sample>(wave, 2 * f, both);
        StoreSample<Sample>(wave, 2 * f + 1, both);
    }
}

// Adds count samples of source from sourceStart into dest from destStart;
// stereo arrives here as one run of interleaved samples.
template <typename Sample>
void Mix(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        const int d = LoadSample<Sample>(dest, destStart + i);
        const int s = LoadSample<Sample>(source, sourceStart + i);
        if constexpr (sizeof(Sample) == 2) StoreSample<Sample>(dest, destStart + i, SaturateToInt16(d + s));
        else                               StoreSample<Sample>(dest, destStart + i, SaturateToUint8(d + s - 128));
    }
}

}  // namespace

void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide) noexcept {
    if (wide) Matrix<std::int16_t>(wave, frames, mode);
    else      Matrix<std::uint8_t>(wave, frames, mode);
}

void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide) noexcept {
    if (wide) Mix<std::int16_t>(dest, source, count, destStart, sourceStart);
    else      Mix<std::uint8_t>(dest, source, count, destStart, sourceStart);
}

}  // namespace tarnolim::level::plain

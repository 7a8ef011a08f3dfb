// Channel operations and mixing: stereo matrices in place, mono to stereo,
// and a saturating mix of one buffer into another. Integer arithmetic only;
// 8-bit samples are worked on as the stored unsigned bytes.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

template <typename Sample>
void MatrixFrames(void* wave, int frames, int mode) noexcept {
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

template <typename Sample>
void DuplicateToStereo(const void* source, void* dest, int frameCount) noexcept {
    for (std::int64_t i = 0; i < frameCount; ++i) {
        const int v = LoadSample<Sample>(source, i);
        StoreSample<Sample>(dest, 2 * i, v);
        StoreSample<Sample>(dest, 2 * i + 1, v);
    }
}

// Adds count samples of source from sourceStart into dest from destStart;
// stereo arrives here as one run of interleaved samples.
template <typename Sample>
void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        const int d = LoadSample<Sample>(dest, destStart + i);
        const int s = LoadSample<Sample>(source, sourceStart + i);
        if constexpr (sizeof(Sample) == 2) StoreSample<Sample>(dest, destStart + i, SaturateToInt16(d + s));
        else                               StoreSample<Sample>(dest, destStart + i, SaturateToUint8(d + s - 128));
    }
}

}  // namespace tarnolim::level

using namespace tarnolim;

extern "C" TARNOLIM_API int TARNOLIM_CALL Matrix(void* wave, int byteCount, int bitsPerSample, int channels,
                                                 int mode) noexcept {
    if (channels != 2) return kOk;
    const bool narrow = bitsPerSample == 8;
    const int frames = narrow ? byteCount / 2 : byteCount / 4;
    if (mode < 1 || mode > 4 || frames <= 0) return kOk;
    if (narrow) level::MatrixFrames<std::uint8_t>(wave, frames, mode);
    else        level::MatrixFrames<std::int16_t>(wave, frames, mode);
    return kOk;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL Mono2Ste(const void* source, void* dest, int bitsPerSample,
                                                   int frameCount) noexcept {
    if (bitsPerSample == 16) level::DuplicateToStereo<std::int16_t>(source, dest, frameCount);
    else                     level::DuplicateToStereo<std::uint8_t>(source, dest, frameCount);
    return kOk;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL AddWaveData(void* dest, const void* source, int frameCount,
                                                      int destIndex, int sourceIndex, int bitsPerSample,
                                                      int channels) noexcept {
    if (frameCount <= 0) return kOk;
    // A run that begins before either buffer is refused before anything moves.
    if (destIndex < 0 || sourceIndex < 0) return kInvalidArgument;
    // Stereo mixes as one run of interleaved samples; counted in 64 bits so
    // that doubling never wraps.
    const std::int64_t per = channels == 2 ? 2 : 1;
    const std::int64_t count = per * frameCount;
    const std::int64_t destStart = per * destIndex;
    const std::int64_t sourceStart = per * sourceIndex;
    if (bitsPerSample == 8) level::MixSaturating<std::uint8_t>(dest, source, count, destStart, sourceStart);
    else                    level::MixSaturating<std::int16_t>(dest, source, count, destStart, sourceStart);
    return kOk;
}

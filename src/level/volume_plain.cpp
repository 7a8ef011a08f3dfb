// ChWaveVolume's gain ramp in its plain form: frame by frame, each sample
// times the frame's gain in double precision, truncated and saturated. The
// vector forms give these results bit for bit.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::plain {

namespace {

template <typename Sample, int Channels>
void ScaleFrames(void* wave, std::int64_t startFrame, std::int64_t endFrame, GainRampState ramp) noexcept {
    for (std::int64_t i = startFrame; i < endFrame; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const auto index = static_cast<std::ptrdiff_t>(i * Channels + c);
            if constexpr (sizeof(Sample) == 2) StoreInt16(wave, index, ScaleSample(LoadInt16(wave, index), ramp.g));
            else                               StoreUint8(wave, index, ScaleSample(LoadUint8(wave, index), ramp.g));
        }
        ramp.Advance(i);
    }
}

}  // namespace

void GainRamp(void* wave, bool wide, bool stereo, std::int64_t startFrame, std::int64_t endFrame,
              double startGain, double endGain, bool halfRamp) noexcept {
    const GainRampState ramp = StartGainRamp(startFrame, endFrame, startGain, endGain, halfRamp);
    if (stereo) {
        if (wide) ScaleFrames<std::int16_t, 2>(wave, startFrame, endFrame, ramp);
        else      ScaleFrames<std::uint8_t, 2>(wave, startFrame, endFrame, ramp);
    } else {
        if (wide) ScaleFrames<std::int16_t, 1>(wave, startFrame, endFrame, ramp);
        else      ScaleFrames<std::uint8_t, 1>(wave, startFrame, endFrame, ramp);
    }
}

}  // namespace tarnolim::level::plain

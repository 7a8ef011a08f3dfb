// Volume and level in their plain form, frame by frame: GetWVol's peaks,
// RangeWaveData's ranges, and ChWaveVolume's gain ramp, each sample times the
// frame's gain in double precision, truncated and saturated. The vector forms
// give these results bit for bit.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::plain {

namespace {

template <typename Sample, int Channels>
void BlockPeaks(const void* wave, std::int64_t firstFrame, std::int64_t frameCount, int* peaks) noexcept {
    for (int c = 0; c < Channels; ++c) peaks[c] = 0;
    for (std::int64_t f = firstFrame; f < firstFrame + frameCount; ++f) {
        for (int c = 0; c < Channels; ++c) {
            int v = LoadSample<Sample>(wave, f * Channels + c);
            if constexpr (sizeof(Sample) == 1) v -= 128;
            const int a = v < 0 ? -v : v;  // -32768 gives 32768: an int holds it
            if (a > peaks[c]) peaks[c] = a;
        }
    }
    if constexpr (sizeof(Sample) == 1) {
        for (int c = 0; c < Channels; ++c) peaks[c] *= 256;
    }
}

template <typename Sample, int Channels>
void SampleRange(const void* wave, std::int64_t firstFrame, std::int64_t frameCount, int* maxima,
                 int* minima) noexcept {
    // The starting values are the 16-bit limits for both formats; put through
    // the 8-bit rescaling below they become -8421376 and 8355584.
    for (int c = 0; c < Channels; ++c) {
        maxima[c] = -32768;
        minima[c] = 32767;
    }
    for (std::int64_t f = firstFrame; f < firstFrame + frameCount; ++f) {
        for (int c = 0; c < Channels; ++c) {
            const int v = LoadSample<Sample>(wave, f * Channels + c);
            if (v > maxima[c]) maxima[c] = v;
            if (v < minima[c]) minima[c] = v;
        }
    }
    if constexpr (sizeof(Sample) == 1) {
        for (int c = 0; c < Channels; ++c) {
            maxima[c] = (maxima[c] - 128) * 256;
            minima[c] = (minima[c] - 128) * 256;
        }
    }
}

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

void BlockPeaks(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                int* peaks) noexcept {
    if (stereo) {
        if (wide) BlockPeaks<std::int16_t, 2>(wave, firstFrame, frameCount, peaks);
        else      BlockPeaks<std::uint8_t, 2>(wave, firstFrame, frameCount, peaks);
    } else {
        if (wide) BlockPeaks<std::int16_t, 1>(wave, firstFrame, frameCount, peaks);
        else      BlockPeaks<std::uint8_t, 1>(wave, firstFrame, frameCount, peaks);
    }
}

void SampleRange(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                 int* maxima, int* minima) noexcept {
    if (stereo) {
        if (wide) SampleRange<std::int16_t, 2>(wave, firstFrame, frameCount, maxima, minima);
        else      SampleRange<std::uint8_t, 2>(wave, firstFrame, frameCount, maxima, minima);
    } else {
        if (wide) SampleRange<std::int16_t, 1>(wave, firstFrame, frameCount, maxima, minima);
        else      SampleRange<std::uint8_t, 1>(wave, firstFrame, frameCount, maxima, minima);
    }
}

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

// Volume and level in their plain form, frame by frame: GetWVol's peaks,
// RangeWaveData's ranges, and ChWaveVolume's gain ramp, each sample times the
// frame's gain in double precision, truncated and saturated. The vector forms
// give these results bit for bit.
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"

namespace tarnolim::level::plain {

namespace {

// Peaks of the sample magnitudes on the 16-bit scale.
template <typename T, int C>
void BlockPeaks(const void* wave, std::int64_t firstFrame, std::int64_t frameCount, int* peaks) noexcept {
    using S = SampleFormat<T>;
    for (int c = 0; c < C; ++c) peaks[c] = 0;
    for (std::int64_t f = firstFrame; f < firstFrame + frameCount; ++f) {
        for (int c = 0; c < C; ++c) {
            const int v = S::To16BitScale(S::Load(wave, f * C + c));
            const int a = v < 0 ? -v : v;  // -32768 gives 32768: an int holds it
            if (a > peaks[c]) peaks[c] = a;
        }
    }
}

template <typename T, int C>
void SampleRange(const void* wave, std::int64_t firstFrame, std::int64_t frameCount, int* maxima,
                 int* minima) noexcept {
    using S = SampleFormat<T>;
    // The starting values are the 16-bit limits for both formats; put through
    // the 8-bit rescaling below they become -8421376 and 8355584.
    for (int c = 0; c < C; ++c) {
        maxima[c] = -32768;
        minima[c] = 32767;
    }
    for (std::int64_t f = firstFrame; f < firstFrame + frameCount; ++f) {
        for (int c = 0; c < C; ++c) {
            const int v = S::Load(wave, f * C + c);
            if (v > maxima[c]) maxima[c] = v;
            if (v < minima[c]) minima[c] = v;
        }
    }
    for (int c = 0; c < C; ++c) {
        maxima[c] = S::To16BitScale(maxima[c]);
        minima[c] = S::To16BitScale(minima[c]);
    }
}

template <typename T, int C>
void ScaleFrames(void* wave, std::int64_t startFrame, std::int64_t endFrame, GainRampState ramp) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t i = startFrame; i < endFrame; ++i) {
        for (int c = 0; c < C; ++c) {
            const std::int64_t index = i * C + c;
            S::Store(wave, index, ScaleSample(static_cast<T>(S::Load(wave, index)), ramp.g));
        }
        ramp.Advance(i);
    }
}

}  // namespace

void BlockPeaks(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                int* peaks) noexcept {
    DispatchDecoded(wide, stereo,
                    [&]<typename T, int C>() { BlockPeaks<T, C>(wave, firstFrame, frameCount, peaks); });
}

void SampleRange(const void* wave, bool wide, bool stereo, std::int64_t firstFrame, std::int64_t frameCount,
                 int* maxima, int* minima) noexcept {
    DispatchDecoded(wide, stereo,
                    [&]<typename T, int C>() { SampleRange<T, C>(wave, firstFrame, frameCount, maxima, minima); });
}

void GainRamp(void* wave, bool wide, bool stereo, std::int64_t startFrame, std::int64_t endFrame,
              double startGain, double endGain, bool halfRamp) noexcept {
    const GainRampState ramp = StartGainRamp(startFrame, endFrame, startGain, endGain, halfRamp);
    DispatchDecoded(wide, stereo, [&]<typename T, int C>() { ScaleFrames<T, C>(wave, startFrame, endFrame, ramp); });
}

}  // namespace tarnolim::level::plain

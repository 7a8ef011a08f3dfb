// GetWavePitch: the length of one pitch period by peak picking. The highest
// frame between 95 % and 105 % of the expected period after position marks
// the next period's peak; walking a voiced stretch with it gives a pitch mark
// on every period.
#include <cstddef>
#include <cstdint>

#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::analysis {

namespace {

// Frame values compare by the sum of their channels; 8-bit data compares the
// raw bytes, as only the order matters.
template <typename T, int C>
std::int64_t FrameValue(const void* wave, std::int64_t frame) noexcept {
    std::int64_t v = 0;
    for (int c = 0; c < C; ++c) v += SampleFormat<T>::Load(wave, frame * C + c);
    return v;
}

template <typename T, int C>
std::int64_t SeekHighestFrame(const void* wave, std::int64_t lo, std::int64_t hi,
                              std::int64_t best) noexcept {
    std::int64_t largest = -65537;  // below every frame value
    for (std::int64_t i = lo; i <= hi; ++i) {
        const std::int64_t v = FrameValue<T, C>(wave, i);
        if (v > largest) {
            largest = v;
            best = i;
        }
    }
    return best;
}

int MeasurePeriod(const void* wave, int position, int period, int bitsPerSample, int channels,
                  int frameCount) noexcept {
    if (frameCount < 1) return period;
    const std::int64_t last = static_cast<std::int64_t>(frameCount) - 1;
    // 1.05 * period can exceed the int range: the window end is kept in 64
    // bits, so a long period never cuts the window short.
    std::int64_t lo = static_cast<std::int64_t>(position) + TruncToInt64(0.95 * period);
    std::int64_t hi = static_cast<std::int64_t>(position) + TruncToInt64(1.05 * period);
    if (lo > last) lo = last;
    if (hi > last) hi = last;
    if (lo < 0) lo = 0;  // a window that would start before the buffer starts at frame 0
    const std::int64_t start = static_cast<std::int64_t>(position) + period;
    const std::int64_t best = DispatchFormat<kEightBitsOneChannel>(
        bitsPerSample, channels, [&]<typename T, int C>() { return SeekHighestFrame<T, C>(wave, lo, hi, start); });
    return SaturateToInt(best - position);
}

}  // namespace

}  // namespace tarnolim::analysis

extern "C" TARNOLIM_API int TARNOLIM_CALL GetWavePitch(const void* wave, int position, int period,
                                                       int /*reserved*/, int bitsPerSample,
                                                       int channels, int frameCount) noexcept {
    return tarnolim::analysis::MeasurePeriod(wave, position, period, bitsPerSample, channels,
                                             frameCount);
}

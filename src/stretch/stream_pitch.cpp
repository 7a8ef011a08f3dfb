// Streaming pitch shift: a block resampled to a new length in integer
// arithmetic, and a trapezoidal crossfade mixer that lays resampled blocks
// back down at a fixed spacing.
#include <cstdint>
#include <cstring>

#include "frame/conventions.hpp"
#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::stretch {
namespace {

// Output frame i of n samples the source of m frames at i * m / n, with
// weights in steps of 1 / n. The product i * m is formed in 64 bits, so no
// block length wraps it.
template <typename T, int C>
void ResampleBlock(const void* source, void* dest, std::int64_t m, std::int64_t n) noexcept {
    using S = SampleFormat<T>;
    if (m < 0) return;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t p = i * m;
        const std::int64_t q = p / n;
        const std::int64_t r = p % n;
        for (int c = 0; c < C; ++c) {
            std::int64_t acc = static_cast<std::int64_t>(S::Load(source, q * C + c)) * (n - r);
            // Frame q + 1 is read only where its weight is not zero: the sum
            // is the same, and no frame beyond the one after the block is read.
            if (r != 0) acc += static_cast<std::int64_t>(S::Load(source, (q + 1) * C + c)) * r;
            S::Store(dest, i * C + c, static_cast<int>(acc / n));
        }
    }
}

// Adds the block under a gain that climbs over rampFrames frames, holds 1 and
// falls from frame hopFrames on; running sums, so blocks hopFrames apart have
// gains adding up to one in their overlap. The sum saturates.
template <typename T, int C>
void MixFaded(const void* source, void* dest, int sourceIndex, int destIndex, int hopFrames,
              int rampFrames) noexcept {
    using S = SampleFormat<T>;
    const std::int64_t total = static_cast<std::int64_t>(hopFrames) + rampFrames;
    const double step = 1.0 / rampFrames;
    double w = 0.0;
    for (std::int64_t i = 0; i < total; ++i) {
        if (i < rampFrames) w += step;
        if (i >= hopFrames) w -= step;
        for (int c = 0; c < C; ++c) {
            const int x = S::Load(source, (sourceIndex + i) * C + c);
            const int add = TruncToInt(w * (x - S::kSilence));
            const std::int64_t sum = static_cast<std::int64_t>(S::Load(dest, (destIndex + i) * C + c)) + add;
            S::Store(dest, (destIndex + i) * C + c, static_cast<int>(Clamp<std::int64_t>(sum, S::kMin, S::kMax)));
        }
    }
}

}  // namespace
}  // namespace tarnolim::stretch

extern "C" TARNOLIM_API int TARNOLIM_CALL PitchShift_ps(const void* source, void* dest, int sourceBytes,
                                                        int destBytes, int bitsPerSample, int channels) noexcept {
    using namespace tarnolim;
    using namespace tarnolim::stretch;
    if (sourceBytes == destBytes) {
        if (destBytes > 0) std::memmove(dest, source, static_cast<std::size_t>(destBytes));
        return 0;
    }
    // A negative length would truncate toward a frame count of zero and
    // resample the whole destination from frame 0.
    if (sourceBytes < 0) return 0;
    const int bpf = BytesPerFrame<kEightBitsOneChannel>(bitsPerSample, channels);
    const std::int64_t m = sourceBytes / bpf;
    const std::int64_t n = destBytes / bpf;
    DispatchFormat<kEightBitsOneChannel>(bitsPerSample, channels,
                                         [&]<typename T, int C>() { ResampleBlock<T, C>(source, dest, m, n); });
    return 0;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL PitchShift_ff(const void* source, void* dest, int sourceIndex,
                                                        int destIndex, int hopFrames, int rampFrames,
                                                        int bitsPerSample, int channels) noexcept {
    using namespace tarnolim;
    using namespace tarnolim::stretch;
    // Without a ramp the gain is never defined: nothing is read or written.
    if (rampFrames < 1) return 0;
    DispatchFormat<kEightBitsOneChannel>(bitsPerSample, channels, [&]<typename T, int C>() {
        MixFaded<T, C>(source, dest, sourceIndex, destIndex, hopFrames, rampFrames);
    });
    return 0;
}

// Streaming pitch shift: a block resampled to a new length in integer
// arithmetic, and a trapezoidal crossfade mixer that lays resampled blocks
// back down at a fixed spacing. Each export runs the fastest form of its
// kernel that the processor supports; all forms give the plain form's bits
// (stream_pitch.hpp).
#include "stretch/stream_pitch.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frame/conventions.hpp"
#include "frame/cpu_features.hpp"
#include "frame/samples.hpp"
#include "tarnolim.h"

namespace tarnolim::stretch {

template <typename T, int C>
void ResampleBlockFrom(const void* source, void* dest, std::int64_t m, std::int64_t n,
                       std::int64_t from) noexcept {
    using S = SampleFormat<T>;
    if (m < 0 || from >= n) return;
    const double nd = static_cast<double>(n);
    const std::int64_t stepQ = m / n, stepR = m % n;
    std::int64_t q = from * m / n, r = from * m % n;
    for (std::int64_t i = from; i < n; ++i) {
        for (int c = 0; c < C; ++c) {
            std::int64_t acc = static_cast<std::int64_t>(S::Load(source, q * C + c)) * (n - r);
            if (r != 0) acc += static_cast<std::int64_t>(S::Load(source, (q + 1) * C + c)) * r;
            S::Store(dest, i * C + c, static_cast<int>(static_cast<double>(acc) / nd));
        }
        q += stepQ;
        r += stepR;
        if (r >= n) {
            r -= n;
            ++q;
        }
    }
}

#define TARNOLIM_INSTANTIATE(T, C) \
    template void ResampleBlockFrom<T, C>(const void*, void*, std::int64_t, std::int64_t, std::int64_t) noexcept;
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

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
    DispatchFormat<kEightBitsOneChannel>(bitsPerSample, channels, [&]<typename T, int C>() {
        std::int64_t done = 0;
        if constexpr (std::is_same_v<T, std::int16_t>) {
            if (CpuHasAvx2())
                done = avx2::ResampleBlock<C>(source, dest, m, n);
        }
        ResampleBlockFrom<T, C>(source, dest, m, n, done);
    });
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
        if constexpr (std::is_same_v<T, std::int16_t>) {
            const std::int64_t total = static_cast<std::int64_t>(hopFrames) + rampFrames;
            if (total > 0 && CpuHasAvx2()) {
                avx2::MixFaded<C>(static_cast<const unsigned char*>(source) + static_cast<std::int64_t>(sourceIndex) * C * 2,
                                  static_cast<unsigned char*>(dest) + static_cast<std::int64_t>(destIndex) * C * 2,
                                  total, hopFrames, rampFrames);
                return;
            }
        }
        plain::MixFaded<T, C>(source, dest, sourceIndex, destIndex, hopFrames, rampFrames);
    });
    return 0;
}

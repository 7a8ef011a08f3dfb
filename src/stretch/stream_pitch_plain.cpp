// The plain forms of the streaming pitch shift's kernels: the arithmetic as
// stated, one sample at a time. The faster forms are checked against these.
#include <cstdint>

#include "frame/conventions.hpp"
#include "frame/samples.hpp"
#include "stretch/stream_pitch.hpp"

namespace tarnolim::stretch::plain {

// The product i * m is formed in 64 bits, so no block length wraps it.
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

// Running sums, so blocks hopFrames apart have gains adding up to one in
// their overlap.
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

#define TARNOLIM_INSTANTIATE(T, C)                                                                     \
    template void ResampleBlock<T, C>(const void*, void*, std::int64_t, std::int64_t) noexcept;       \
    template void MixFaded<T, C>(const void*, void*, int, int, int, int) noexcept;
TARNOLIM_INSTANTIATE(std::uint8_t, 1)
TARNOLIM_INSTANTIATE(std::uint8_t, 2)
TARNOLIM_INSTANTIATE(std::int16_t, 1)
TARNOLIM_INSTANTIATE(std::int16_t, 2)
#undef TARNOLIM_INSTANTIATE

}  // namespace tarnolim::stretch::plain

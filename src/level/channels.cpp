// Channel operations and mixing: stereo matrices in place, mono to stereo,
// and a saturating mix of one buffer into another. Integer arithmetic only;
// 8-bit samples are worked on as the stored unsigned bytes.
#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"
#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level {

template <typename T>
void DuplicateToStereo(const void* source, void* dest, int frameCount) noexcept {
    using S = SampleFormat<T>;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        const int v = S::Load(source, i);
        S::Store(dest, 2 * i, v);
        S::Store(dest, 2 * i + 1, v);
    }
}

void MatrixFrames(void* wave, std::int64_t frames, int mode, bool wide, Kernel kernel) noexcept {
    switch (ResolveKernel(kernel, true)) {
#if defined(__i386__) || defined(__x86_64__)
        case Kernel::kAvx512: avx512::MatrixFrames(wave, frames, mode, wide); break;
        case Kernel::kAvx2: avx2::MatrixFrames(wave, frames, mode, wide); break;
        case Kernel::kSse2: sse2::MatrixFrames(wave, frames, mode, wide); break;
#endif
        default: plain::MatrixFrames(wave, frames, mode, wide); break;
    }
}

void MixSaturating(void* dest, const void* source, std::int64_t count, std::int64_t destStart,
                   std::int64_t sourceStart, bool wide, Kernel kernel) noexcept {
    // A vector step reads a whole block of source before it writes the same
    // block of dest; the plain form reads each source sample after writing
    // the dest samples before it. The two differ only when the destination
    // run starts inside the source run, after its start: that case runs in
    // the plain form.
    const std::size_t width = wide ? 2 : 1;
    const auto d = reinterpret_cast<std::uintptr_t>(dest) + static_cast<std::uintptr_t>(destStart) * width;
    const auto s = reinterpret_cast<std::uintptr_t>(source) + static_cast<std::uintptr_t>(sourceStart) * width;
    const bool destTrailsSource = d > s && d - s < static_cast<std::uintptr_t>(count) * width;
    // The mix moves two buffers' bytes for one saturating addition: 512-bit
    // registers give it nothing over 256-bit ones, so it has no such form.
    switch (destTrailsSource ? Kernel::kPlain : ResolveKernel(kernel)) {
#if defined(__i386__) || defined(__x86_64__)
        case Kernel::kAvx2: avx2::MixSaturating(dest, source, count, destStart, sourceStart, wide); break;
        case Kernel::kSse2: sse2::MixSaturating(dest, source, count, destStart, sourceStart, wide); break;
#endif
        default: plain::MixSaturating(dest, source, count, destStart, sourceStart, wide); break;
    }
}

}  // namespace tarnolim::level

using namespace tarnolim;

extern "C" TARNOLIM_API int TARNOLIM_CALL Matrix(void* wave, int byteCount, int bitsPerSample, int channels,
                                                 int mode) noexcept {
    if (channels != 2) return kOk;
    const int frames = byteCount / BytesPerFrame<kEightBitsOneChannel>(bitsPerSample, channels);
    if (mode < 1 || mode > 4 || frames <= 0) return kOk;
    level::MatrixFrames(wave, frames, mode, SelectsSixteenBits<BitsRule::kEightIsBytes>(bitsPerSample));
    return kOk;
}

extern "C" TARNOLIM_API int TARNOLIM_CALL Mono2Ste(const void* source, void* dest, int bitsPerSample,
                                                   int frameCount) noexcept {
    DispatchSampleType<BitsRule::kSixteenIsWide>(
        bitsPerSample, [&]<typename T>() { level::DuplicateToStereo<T>(source, dest, frameCount); });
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
    const std::int64_t per = SelectsStereo<ChannelsRule::kTwoIsStereo>(channels) ? 2 : 1;
    const std::int64_t count = per * frameCount;
    const std::int64_t destStart = per * destIndex;
    const std::int64_t sourceStart = per * sourceIndex;
    level::MixSaturating(dest, source, count, destStart, sourceStart,
                         SelectsSixteenBits<BitsRule::kEightIsBytes>(bitsPerSample));
    return kOk;
}

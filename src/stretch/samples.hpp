// Sample access shared by the stretch and pitch kernels: one template over the
// stored sample type, so each kernel is written once for 8-bit and 16-bit data.
#pragma once

#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::stretch {

template <typename T>
struct SampleFormat;

template <>
struct SampleFormat<std::uint8_t> {
    static constexpr int kSilence = 128;
    static constexpr int kMin = 0;
    static constexpr int kMax = 255;
    static int Load(const void* base, std::int64_t index) noexcept {
        return LoadUint8(base, static_cast<std::ptrdiff_t>(index));
    }
    static void Store(void* base, std::int64_t index, int v) noexcept {
        StoreUint8(base, static_cast<std::ptrdiff_t>(index), static_cast<std::uint8_t>(v));
    }
    // A double blend of samples, truncated toward zero into the byte range.
    static void StoreTrunc(void* base, std::int64_t index, double v) noexcept {
        StoreUint8(base, static_cast<std::ptrdiff_t>(index), TruncToUint8(v));
    }
};

template <>
struct SampleFormat<std::int16_t> {
    static constexpr int kSilence = 0;
    static constexpr int kMin = -32768;
    static constexpr int kMax = 32767;
    static int Load(const void* base, std::int64_t index) noexcept {
        return LoadInt16(base, static_cast<std::ptrdiff_t>(index));
    }
    static void Store(void* base, std::int64_t index, int v) noexcept {
        StoreInt16(base, static_cast<std::ptrdiff_t>(index), static_cast<std::int16_t>(v));
    }
    static void StoreTrunc(void* base, std::int64_t index, double v) noexcept {
        StoreInt16(base, static_cast<std::ptrdiff_t>(index), TruncToInt16(v));
    }
};

// Calls kernel.template operator()<T, Channels>() for the decoded format pair:
// 8 bits per sample selects bytes, anything else 16-bit; 1 channel selects
// mono, anything else stereo.
template <typename Kernel>
inline void DispatchFormat(int bitsPerSample, int channels, Kernel&& kernel) noexcept {
    const bool mono = channels == 1;
    if (bitsPerSample == 8) {
        if (mono) kernel.template operator()<std::uint8_t, 1>();
        else      kernel.template operator()<std::uint8_t, 2>();
    } else {
        if (mono) kernel.template operator()<std::int16_t, 1>();
        else      kernel.template operator()<std::int16_t, 2>();
    }
}

}  // namespace tarnolim::stretch

// The sample layer: the stored formats, how an export's format pair selects
// one, and the per-format arithmetic every subsystem shares. A kernel is one
// template over the stored sample type T and the channel count C; only this
// file knows which types exist and what their silence, range and scale are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim {

template <typename T>
struct SampleFormat;

// Unsigned bytes, silence at 128.
template <>
struct SampleFormat<std::uint8_t> {
    static constexpr int kBits = 8;
    static constexpr int kBytes = 1;
    static constexpr int kSilence = 128;
    static constexpr int kMin = 0;
    static constexpr int kMax = 255;

    // Indices count samples, not bytes.
    static int Load(const void* base, std::int64_t index) noexcept {
        return LoadUint8(base, static_cast<std::ptrdiff_t>(index));
    }
    // v must already lie in kMin ... kMax.
    static void Store(void* base, std::int64_t index, int v) noexcept {
        StoreUint8(base, static_cast<std::ptrdiff_t>(index), static_cast<std::uint8_t>(v));
    }
    // A blend of stored values, truncated toward zero into 0 ... 255; NaN
    // stores silence.
    static void StoreTrunc(void* base, std::int64_t index, double v) noexcept {
        StoreUint8(base, static_cast<std::ptrdiff_t>(index), TruncToUint8(v));
    }
    // A value centred on silence (stored value - kSilence), truncated toward
    // zero, limited to -128 ... 127 and made a stored value again; NaN gives
    // silence.
    static std::uint8_t FromCentredTrunc(double v) noexcept {
        return static_cast<std::uint8_t>(Clamp(TruncToInt(v), kMin - kSilence, kMax - kSilence) + kSilence);
    }
    static void StoreCentredTrunc(void* base, std::int64_t index, double v) noexcept {
        StoreUint8(base, static_cast<std::ptrdiff_t>(index), FromCentredTrunc(v));
    }
    // A stored-scale integer limited to the range.
    static int Saturate(std::int64_t v) noexcept { return SaturateToUint8(v); }
    // A stored value (or an extreme of stored values) on the 16-bit scale:
    // (v - 128) * 256.
    static int To16BitScale(int v) noexcept { return (v - kSilence) * 256; }
    // A 16-bit-scale value back to a byte: v / 256 + 128, the division
    // truncating toward zero. v must lie in -32768 ... 32767.
    static int From16BitScale(int v) noexcept { return v / 256 + kSilence; }
};

// Signed 16-bit samples, silence at 0.
template <>
struct SampleFormat<std::int16_t> {
    static constexpr int kBits = 16;
    static constexpr int kBytes = 2;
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
    // Silence is 0, so a centred value is a stored one.
    static std::int16_t FromCentredTrunc(double v) noexcept { return TruncToInt16(v); }
    static void StoreCentredTrunc(void* base, std::int64_t index, double v) noexcept {
        StoreInt16(base, static_cast<std::ptrdiff_t>(index), FromCentredTrunc(v));
    }
    static int Saturate(std::int64_t v) noexcept { return SaturateToInt16(v); }
    static int To16BitScale(int v) noexcept { return v; }
    static int From16BitScale(int v) noexcept { return v; }
};

template <typename T, int C>
inline constexpr int kBytesPerFrame = SampleFormat<T>::kBytes * C;

// How an export reads its format pair. Exports differ in the value they test,
// and a value outside 8/16 or 1/2 lands on whichever side the test leaves
// it, so each export names its own rule.
enum class BitsRule {
    kEightIsBytes,    // 8 selects bytes, any other value 16-bit
    kSixteenIsWide,   // 16 selects 16-bit, any other value bytes
};
enum class ChannelsRule {
    kOneIsMono,       // 1 selects mono, any other value stereo
    kTwoIsStereo,     // 2 selects stereo, any other value mono
};
struct FormatRule {
    BitsRule bits;
    ChannelsRule channels;
};

// The rule of most exports: 8 selects bytes, 1 mono.
inline constexpr FormatRule kEightBitsOneChannel{BitsRule::kEightIsBytes, ChannelsRule::kOneIsMono};
// 16 selects 16-bit, 1 mono.
inline constexpr FormatRule kSixteenBitsOneChannel{BitsRule::kSixteenIsWide, ChannelsRule::kOneIsMono};

// Whether the pair names one of the formats exactly; exports that refuse
// other values test this first, and then every rule decodes alike.
inline bool IsKnownFormat(int bitsPerSample, int channels) noexcept {
    return (bitsPerSample == 8 || bitsPerSample == 16) && (channels == 1 || channels == 2);
}

// Whether the rule decodes bitsPerSample as 16-bit, channels as stereo.
template <BitsRule kRule>
inline constexpr bool SelectsSixteenBits(int bitsPerSample) noexcept {
    return kRule == BitsRule::kEightIsBytes ? bitsPerSample != 8 : bitsPerSample == 16;
}
template <ChannelsRule kRule>
inline constexpr bool SelectsStereo(int channels) noexcept {
    return kRule == ChannelsRule::kOneIsMono ? channels != 1 : channels == 2;
}

// Calls kernel.template operator()<T, C>() for a pair already decoded (wide:
// 16-bit samples, stereo: two channels), and returns what it returns.
template <typename Kernel>
inline decltype(auto) DispatchDecoded(bool wide, bool stereo, Kernel&& kernel) noexcept {
    if (wide) {
        if (stereo) return kernel.template operator()<std::int16_t, 2>();
        return kernel.template operator()<std::int16_t, 1>();
    }
    if (stereo) return kernel.template operator()<std::uint8_t, 2>();
    return kernel.template operator()<std::uint8_t, 1>();
}

// Calls kernel.template operator()<T>() for an already decoded sample type
// (wide: 16-bit), and returns what it returns.
template <typename Kernel>
inline decltype(auto) DispatchDecodedType(bool wide, Kernel&& kernel) noexcept {
    if (wide) return kernel.template operator()<std::int16_t>();
    return kernel.template operator()<std::uint8_t>();
}

// Calls kernel.template operator()<T>() for the sample type that
// bitsPerSample selects under the rule, and returns what it returns.
template <BitsRule kRule, typename Kernel>
inline decltype(auto) DispatchSampleType(int bitsPerSample, Kernel&& kernel) noexcept {
    return DispatchDecodedType(SelectsSixteenBits<kRule>(bitsPerSample), kernel);
}

// Calls kernel.template operator()<T, C>() for the format pair decoded under
// the rule, and returns what it returns.
template <FormatRule kRule, typename Kernel>
inline decltype(auto) DispatchFormat(int bitsPerSample, int channels, Kernel&& kernel) noexcept {
    return DispatchDecoded(SelectsSixteenBits<kRule.bits>(bitsPerSample), SelectsStereo<kRule.channels>(channels),
                           kernel);
}

// Bytes per frame of the format pair decoded under the rule.
template <FormatRule kRule>
inline int BytesPerFrame(int bitsPerSample, int channels) noexcept {
    return DispatchFormat<kRule>(bitsPerSample, channels, []<typename T, int C>() { return kBytesPerFrame<T, C>; });
}

}  // namespace tarnolim

// Internals of the level, mixing, equaliser and sort exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/conventions.hpp"

namespace tarnolim::level {

// One stored sample as an int: the signed 16-bit value, or the raw byte
// 0 ... 255 for 8-bit data. Indices count samples, not bytes.
template <typename Sample>
inline int LoadSample(const void* wave, std::int64_t index) noexcept {
    if constexpr (sizeof(Sample) == 2) return LoadInt16(wave, static_cast<std::ptrdiff_t>(index));
    else                               return LoadUint8(wave, static_cast<std::ptrdiff_t>(index));
}

// Stores a value already inside the format's range.
template <typename Sample>
inline void StoreSample(void* wave, std::int64_t index, int v) noexcept {
    if constexpr (sizeof(Sample) == 2) StoreInt16(wave, static_cast<std::ptrdiff_t>(index), static_cast<std::int16_t>(v));
    else                               StoreUint8(wave, static_cast<std::ptrdiff_t>(index), static_cast<std::uint8_t>(v));
}

}  // namespace tarnolim::level

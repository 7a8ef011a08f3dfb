// Helpers shared by the fuzz targets: buffers of exactly the size a call
// may touch (so AddressSanitizer sees the first byte outside), and values
// drawn from the input with a bias toward the formats and limits that matter.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace tarnolim::fuzz {

// 8 or 16 most of the time, any int otherwise.
inline int PickBits(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return 8;
        case 1: return 16;
        case 2: return in.ConsumeIntegralInRange(-40, 40);
        default: return in.ConsumeIntegral<int>();
    }
}

// 1 or 2 most of the time, any int otherwise.
inline int PickChannels(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return 1;
        case 1: return 2;
        case 2: return in.ConsumeIntegralInRange(-3, 5);
        default: return in.ConsumeIntegral<int>();
    }
}

// Any bit pattern: NaN, infinities, denormals and ordinary values alike;
// sometimes a plain value of moderate size.
inline double PickDouble(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange(-4.0, 4.0);
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A heap block of exactly n bytes (no spare capacity for an overrun to hide
// in), filled from the input and zero-padded.
inline std::vector<std::uint8_t> TakeBytes(FuzzedDataProvider& in, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    const std::vector<std::uint8_t> got = in.ConsumeBytes<std::uint8_t>(n);
    if (!got.empty()) std::memcpy(v.data(), got.data(), got.size());
    return v;
}

}  // namespace tarnolim::fuzz

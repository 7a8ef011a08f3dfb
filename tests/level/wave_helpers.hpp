// Wave buffers for the level tests, built from lists of raw sample values
// (bytes for 8-bit, signed values for 16-bit) inside guard bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/guarded_buffer.hpp"

namespace tarnolim::testing {

inline GuardedBuffer MakeWave(int bytesPerSample, const std::vector<int>& samples) {
    const std::size_t width = bytesPerSample == 2 ? 2 : 1;
    // Test waves are small; the bound also tells the compiler so.
    const std::size_t count = samples.size() < (std::size_t{1} << 28) ? samples.size() : 0;
    GuardedBuffer buf(count * width);
    for (std::size_t i = 0; i < count; ++i) {
        if (bytesPerSample == 2) {
            const auto v = static_cast<std::int16_t>(samples[i]);
            std::memcpy(buf.data() + 2 * i, &v, 2);
        } else {
            buf.data()[i] = static_cast<std::uint8_t>(samples[i]);
        }
    }
    return buf;
}

inline std::vector<int> ReadWave(int bytesPerSample, const GuardedBuffer& buf) {
    std::vector<int> out(buf.size() / bytesPerSample);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (bytesPerSample == 2) {
            std::int16_t v;
            std::memcpy(&v, buf.data() + 2 * i, 2);
            out[i] = v;
        } else {
            out[i] = buf.data()[i];
        }
    }
    return out;
}

}  // namespace tarnolim::testing

// The whole of an input at once, for the commands whose decisions see the
// complete take (pitch correction, pictures).
#pragma once

#include <cstdint>
#include <vector>

#include "audio_io.hpp"

namespace tarnolim::tool {

inline std::vector<std::uint8_t> ReadWhole(AudioReader& in) {
    const std::int64_t bpf = in.Format().BytesPerFrame();
    std::vector<std::uint8_t> bytes, block(static_cast<std::size_t>(65536 * bpf));
    while (std::int64_t n = in.Read(block.data(), 65536))
        bytes.insert(bytes.end(), block.begin(), block.begin() + n * bpf);
    return bytes;
}

}  // namespace tarnolim::tool

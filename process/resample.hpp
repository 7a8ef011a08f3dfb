// Band-limited resampling of interleaved 16-bit frames by libsoxr: the
// anti-alias and anti-image filtering around the library's linear
// interpolation.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnolim::process::detail {

struct ResampleBand {
    // Where the pass band ends and the stop band begins, as fractions of the
    // Nyquist frequency of the lower of the two rates (soxr's convention).
    double passbandEnd = 0.95;
    double stopbandBegin = 1.0;
};

// frames frames of `channels` channels at inRate resampled to outRate into
// exactly outFrames frames (zeros past the end of what soxr gives). Linear
// phase, and soxr removes its own delay, so output frame i lies at the instant
// of input frame i * inRate / outRate. Values are rounded, saturated and not
// dithered, so a run repeats exactly. soxr is fed as it asks for input, so its
// own buffers stay at a few blocks whatever the length. False if soxr refuses.
bool Resample(const std::int16_t* in, std::int64_t frames, int channels, double inRate,
              double outRate, const ResampleBand& band, std::int16_t* out,
              std::int64_t outFrames);

}  // namespace tarnolim::process::detail

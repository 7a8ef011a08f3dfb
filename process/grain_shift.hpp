// Pitch shift that keeps the duration and the time line: grains of a
// band-limited, oversampled copy of the signal, resampled by PitchShift_ps and
// crossfaded by PitchShift_ff, placed to sub-sample precision.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <tarnolim/process.hpp>

namespace tarnolim::process::detail {

// What one shift leaves for the next: its buffers and resamplers, so that a
// run of chunks allocates and sets them up once. Empty until first used.
class GrainScratch {
public:
    GrainScratch() noexcept;
    ~GrainScratch();
    GrainScratch(GrainScratch&&) noexcept;
    GrainScratch& operator=(GrainScratch&&) noexcept;
    struct Parts;
    std::unique_ptr<Parts> parts;
};

// Shifts `frames` frames of interleaved 16-bit samples (1 or 2 channels) at
// sampleRate by `ratio` (output pitch over input pitch) into exactly `frames`
// output frames. keepGoing is called between grains with the input frames
// done; returning false stops the work with kCancelled. kTooLong when the
// grains would leave the 32-bit range of the resampler, kFailed when libsoxr
// refuses.
Status GrainPitchShift(const std::int16_t* in, std::int64_t frames, int channels,
                       int sampleRate, double ratio,
                       const std::function<bool(std::int64_t)>& keepGoing,
                       std::vector<std::int16_t>& out, GrainScratch& scratch);

}  // namespace tarnolim::process::detail

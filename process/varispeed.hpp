// Varispeed: the signal resampled so that pitch and speed change together.
#pragma once

#include <cstdint>
#include <memory>

#include <tarnolim/process.hpp>

namespace tarnolim::process::detail {

// Resamples at rate r0 (input frames per output frame), or along a glide from
// r0 to r1 over the output of inputFrames input frames (r0 != r1 needs
// inputFrames >= 0; -1 when the length is not known up front). Throws
// std::bad_alloc when memory runs out.
std::unique_ptr<Processor> MakeVarispeed(const Format& format, double r0, double r1,
                                         std::int64_t inputFrames, const Control& control);

}  // namespace tarnolim::process::detail

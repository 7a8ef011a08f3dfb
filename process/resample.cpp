#include "resample.hpp"

#include <soxr.h>

#include <algorithm>

namespace tarnolim::process::detail {

bool Resample(const std::int16_t* in, std::int64_t frames, int channels, double inRate,
              double outRate, const ResampleBand& band, std::int16_t* out,
              std::int64_t outFrames) {
    std::fill(out, out + outFrames * channels, std::int16_t{0});
    if (frames <= 0 || outFrames <= 0) return true;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // 28-bit precision: the filters' own error stays far below 16-bit steps.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.passband_end = band.passbandEnd;
    quality.stopband_begin = band.stopbandBegin;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    soxr_error_t error = soxr_oneshot(inRate, outRate, static_cast<unsigned>(channels), in,
                                      static_cast<std::size_t>(frames), nullptr, out,
                                      static_cast<std::size_t>(outFrames), &done, &io, &quality,
                                      &runtime);
    return error == nullptr;
}

}  // namespace tarnolim::process::detail

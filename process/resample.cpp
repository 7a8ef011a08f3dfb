#include "resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace tarnolim::process::detail {
namespace {

// Output frames asked of soxr per call: its buffers then stay at a few
// blocks whatever the length resampled.
constexpr std::size_t kBlockFrames = 16384;

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};

}  // namespace

bool Resample(const std::int16_t* in, std::int64_t frames, int channels, double inRate,
              double outRate, const ResampleBand& band, std::int16_t* out,
              std::int64_t outFrames) {
    std::fill(out, out + outFrames * channels, std::int16_t{0});
    if (frames <= 0 || outFrames <= 0) return true;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // 16-bit precision: the filters' error stays within the 16-bit steps
    // that the samples are rounded to anyway.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, SOXR_LINEAR_PHASE);
    quality.passband_end = band.passbandEnd;
    quality.stopband_begin = band.stopbandBegin;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    std::unique_ptr<soxr, SoxrDeleter> soxr(soxr_create(inRate, outRate,
                                                        static_cast<unsigned>(channels), &error,
                                                        &io, &quality, &runtime));
    if (error != nullptr || !soxr) return false;
    // The input goes in as soxr asks for it, a block of output at a time;
    // once it is all in, soxr flushes its filters' tails.
    const auto total = static_cast<std::size_t>(frames), wanted = static_cast<std::size_t>(outFrames);
    std::size_t taken = 0, made = 0;
    int stalls = 0;
    while (made < wanted) {
        const std::size_t offer = total - taken;
        std::size_t used = 0, got = 0;
        error = soxr_process(soxr.get(), offer > 0 ? in + taken * channels : nullptr, offer, &used,
                             out + made * channels, std::min(kBlockFrames, wanted - made), &got);
        if (error != nullptr) return false;
        taken += used;
        made += got;
        if (got == 0 && offer == 0) break;                   // flushed
        if (got == 0 && used == 0 && ++stalls > 1) return false;  // no way on
    }
    return true;
}

}  // namespace tarnolim::process::detail

/*
 * Converts interleaved 16-bit frames from one rate to another through libsoxr, either step by step
 * or a whole buffer at once. Open must succeed before Step, which moves input and output on by
 * whatever soxr takes and gives. Resample drives both in a loop on a resampler of its own, adding
 * up the two counts until the output is full or nothing more comes.
 */
#include "resample.hpp"

#include <soxr.h>

#include <algorithm>

namespace tarnolim::process::detail {
namespace {

// Output frames asked of soxr per call.
constexpr std::size_t kBlockFrames = 4096;

}  // namespace

void StreamResampler::Deleter::operator()(::soxr* s) const { soxr_delete(s); }

bool StreamResampler::Open(int channels, double inRate, double outRate,
                           const ResampleBand& band) {
    if (soxr_ != nullptr && channels == channels_ && inRate == inRate_ && outRate == outRate_ &&
        band.passbandEnd == band_.passbandEnd && band.stopbandBegin == band_.stopbandBegin)
        return soxr_clear(soxr_.get()) == nullptr;
    // The old resampler goes first, so a failed Open leaves none behind and the next call cannot
    // match stale settings.
    soxr_.reset();
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // 16-bit precision: the filters' error stays within the 16-bit steps
    // that the samples are rounded to anyway.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, SOXR_LINEAR_PHASE);
    quality.passband_end = band.passbandEnd;
    quality.stopband_begin = band.stopbandBegin;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_.reset(soxr_create(inRate, outRate, static_cast<unsigned>(channels), &error, &io,
                            &quality, &runtime));
    if (error != nullptr || soxr_ == nullptr) {
        soxr_.reset();
        return false;
    }
    channels_ = channels;
    inRate_ = inRate;
    outRate_ = outRate;
    band_ = band;
    return true;
}

bool StreamResampler::Step(const std::int16_t* in, std::size_t offer, std::size_t& used,
                           std::int16_t* out, std::size_t room, std::size_t& got) {
    // Both counts start at zero so that they are defined even if soxr fails.
    used = got = 0;
    return soxr_process(soxr_.get(), in, in != nullptr ? offer : 0, &used, out,
                        std::min(kBlockFrames, room), &got) == nullptr;
}

bool Resample(const std::int16_t* in, std::int64_t frames, int channels, double inRate,
              double outRate, const ResampleBand& band, std::int16_t* out,
              std::int64_t outFrames) {
    // Filling first means an early end leaves silence in the tail; a negative outFrames counts as
    // none.
    std::fill(out, out + std::max<std::int64_t>(0, outFrames) * channels, std::int16_t{0});
    if (frames <= 0 || outFrames <= 0) return true;
    StreamResampler r;
    if (!r.Open(channels, inRate, outRate, band)) return false;
    const auto total = static_cast<std::size_t>(frames), wanted = static_cast<std::size_t>(outFrames);
    std::size_t taken = 0, made = 0;
    // Steps are capped at kBlockFrames, so 10000 wanted frames take at least three.
    while (made < wanted) {
        const std::size_t offer = total - taken;
        std::size_t used = 0, got = 0;
        if (!r.Step(offer > 0 ? in + taken * channels : nullptr, offer, used, out + made * channels,
                    wanted - made, got))
            return false;
        taken += used;
        made += got;
        // No output alone is no reason to stop: the filters may still be filling while input is
        // taken.
        if (got == 0 && (offer == 0 || used == 0)) break;  // flushed, or soxr makes no way
    }
    return true;
}

}  // namespace tarnolim::process::detail

#include "band_limit.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace tarnolim::process::detail {
namespace {

// Input goes to soxr in blocks of this many frames, whatever the caller's
// blocks were: soxr's output then depends on the signal alone.
constexpr std::int64_t kBlock = 2048;
// Output room offered to soxr beyond what a call's input makes, in frames;
// a call that fills it is followed by another.
constexpr std::size_t kSpareRoom = 8192;

// Pass band to 95 % of the band, stop band from where it ends; `band` as a
// fraction of the Nyquist frequency of the lower of the two rates.
soxr* MakeStage(double ratio, double band, int channels, const char** error) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    // 20-bit precision: the filters' error stays far below a 16-bit step.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    quality.passband_end = 0.95 * band;
    quality.stopband_begin = band;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    soxr* s = soxr_create(1.0, ratio, static_cast<unsigned>(channels), &e, &io, &quality, &runtime);
    if (e != nullptr) {
        soxr_delete(s);
        *error = e;
        return nullptr;
    }
    return s;
}

}  // namespace

BandLimiter::BandLimiter(int channels, int oversampling, double cutoff)
    : channels_(channels), cutoff_(cutoff) {
    // soxr's pass band ends no lower than half the lower rate's Nyquist
    // frequency: a band from there up is cut on the way up, in one stage
    // (which costs two thirds of two); a narrower one by resampling down to
    // twice the band first and back up.
    double bands[2] = {1.0, 1.0};
    if (0.95 * cutoff >= 0.5) {
        ratios_[0] = oversampling;
        bands[0] = cutoff;
        stageCount_ = 1;
    } else {
        ratios_[0] = cutoff;
        ratios_[1] = oversampling / cutoff;
        stageCount_ = 2;
    }
    for (int i = 0; i < stageCount_ && error_ == nullptr; ++i)
        stages_[i] = MakeStage(ratios_[i], bands[i], channels, &error_);
}

// What soxr holds back: its filters' reach ahead (measured under 2000
// frames for the way up, under 4000 frames of the band's rate for the way
// down; a quarter more is stated), and the block in hand.
std::int64_t BandLimiter::LatencyOf(double cutoff) {
    return kBlock + 3072 + (cutoff < 1.0 ? static_cast<std::int64_t>(std::ceil(4096.0 / cutoff)) : 0);
}

BandLimiter::~BandLimiter() {
    for (soxr* s : stages_) soxr_delete(s);
}

bool BandLimiter::Push(const std::uint8_t* frames, std::int64_t count, FrameQueue& out) {
    if (error_ != nullptr) return false;
    const std::int64_t bpf = 2 * channels_;
    std::int64_t at = 0;
    // Top up the pending block first, then whole blocks straight from the caller.
    if (!pending_.empty()) {
        const std::int64_t held = static_cast<std::int64_t>(pending_.size()) / bpf;
        const std::int64_t take = std::min(count, kBlock - held);
        pending_.insert(pending_.end(), frames, frames + take * bpf);
        at = take;
        if (held + take < kBlock) return true;
        if (!Feed(pending_.data(), kBlock, out)) return false;
        pending_.clear();
    }
    for (; count - at >= kBlock; at += kBlock)
        if (!Feed(frames + at * bpf, kBlock, out)) return false;
    pending_.insert(pending_.end(), frames + at * bpf, frames + count * bpf);
    return true;
}

bool BandLimiter::Finish(FrameQueue& out) {
    if (error_ != nullptr) return false;
    const std::int64_t held = static_cast<std::int64_t>(pending_.size()) / (2 * channels_);
    if (held > 0 && !Feed(pending_.data(), held, out)) return false;
    pending_.clear();
    for (int i = 0; i < stageCount_; ++i)
        if (!Run(i, nullptr, 0, true, out)) return false;
    return true;
}

bool BandLimiter::Feed(const void* frames, std::int64_t count, FrameQueue& out) {
    return Run(0, frames, static_cast<std::size_t>(count), false, out);
}

// Passes `count` frames through stage `stage` (or, with `end`, drains what
// it still holds) and on down the chain.
bool BandLimiter::Run(int stage, const void* in, std::size_t count, bool end,
                      FrameQueue& out) {
    soxr* s = stages_[stage];
    std::vector<std::int16_t> made;
    std::size_t at = 0;
    for (;;) {
        const std::size_t left = count - at;
        const std::size_t room =
            static_cast<std::size_t>(std::ceil(static_cast<double>(left) * ratios_[stage])) +
            kSpareRoom;
        made.resize(room * static_cast<std::size_t>(channels_));
        std::size_t used = 0, done = 0;
        // A null input tells soxr that the input has ended; a zero-length
        // one only asks for what it holds.
        const void* input = end ? nullptr
                          : left > 0 ? static_cast<const std::uint8_t*>(in) + at * 2 * channels_
                                     : static_cast<const void*>(made.data());
        soxr_error_t e = soxr_process(s, input, end ? 0 : left, end ? nullptr : &used,
                                      made.data(), room, &done);
        if (e != nullptr) return false;
        at += used;
        if (done > 0) {
            if (stage + 1 < stageCount_) {
                if (!Run(stage + 1, made.data(), done, false, out)) return false;
            } else {
                out.Append(made.data(), static_cast<std::int64_t>(done));
            }
        }
        if (at >= count && done < room) return true;
    }
}

}  // namespace tarnolim::process::detail

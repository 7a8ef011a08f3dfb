// A signal low-passed and oversampled in a stream by libsoxr, for the
// library's linear interpolation to read: below the cutoff the signal is
// kept, above it nothing is left to alias, and the oversampling puts what is
// kept far under the new rate, where the interpolation's images are small.
#pragma once

#include <cstdint>
#include <vector>

#include "block.hpp"

struct soxr;

namespace tarnolim::process::detail {

class BandLimiter {
public:
    // Interleaved 16-bit frames of `channels` channels in, frames at
    // `oversampling` times the rate out, with nothing left above `cutoff`
    // times the input's Nyquist frequency (0 < cutoff <= 1). Linear phase
    // and the filters' delay removed: output frame j lies at the instant of
    // input frame j / oversampling. Throws std::bad_alloc when memory runs
    // out.
    BandLimiter(int channels, int oversampling, double cutoff);
    ~BandLimiter();
    BandLimiter(const BandLimiter&) = delete;
    BandLimiter& operator=(const BandLimiter&) = delete;

    // False when libsoxr refused the filters; nothing else works then.
    bool Ready() const { return error_ == nullptr; }

    // Takes frames of input (16-bit samples in native byte order) and
    // appends the output made so far to `out`. The input is passed on in
    // blocks of a fixed length, so the output does not depend on how the
    // input was split. False if soxr fails.
    bool Push(const std::uint8_t* frames, std::int64_t count, FrameQueue& out);
    // The input has ended: appends the rest, so that the whole output is
    // as long as the input times the oversampling, give or take a frame.
    bool Finish(FrameQueue& out);

    // Input frames that may be held, unseen in the output, after Push():
    // at most LatencyOf(cutoff).
    std::int64_t Latency() const { return LatencyOf(cutoff_); }
    static std::int64_t LatencyOf(double cutoff);

private:
    bool Feed(const void* frames, std::int64_t count, FrameQueue& out);
    bool Run(int stage, const void* in, std::size_t count, bool end, FrameQueue& out);

    int channels_;
    double cutoff_;
    // One or two soxr resamplers in a chain: to the band's own rate and
    // back up, or straight up when the whole band is kept.
    soxr* stages_[2] = {nullptr, nullptr};
    double ratios_[2] = {1.0, 1.0};
    int stageCount_ = 0;
    const char* error_ = nullptr;
    std::vector<std::uint8_t> pending_;  // input short of a whole block
};

}  // namespace tarnolim::process::detail

// Band-limited resampling of interleaved 16-bit frames by libsoxr: the
// anti-alias and anti-image filtering around the library's linear
// interpolation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace tarnolim::process::detail {

struct ResampleBand {
    // Where the pass band ends and the stopband begins, as fractions of the
    // Nyquist frequency of the lower of the two rates (soxr's convention).
    double passbandEnd = 0.95;
    double stopbandBegin = 1.0;
};

// libsoxr over one run of frames of `channels` channels, inRate to outRate.
// Linear phase, and soxr removes its own delay, so output frame i lies at the
// instant of input frame i * inRate / outRate. Values are rounded, saturated
// and not dithered, so a run repeats exactly.
class StreamResampler {
public:
    // False if soxr refuses the rates or the band. Opened again with the
    // same settings, the resampler is cleared for a new run rather than
    // made afresh (the same output, without soxr's set-up).
    bool Open(int channels, double inRate, double outRate, const ResampleBand& band);
    // One call of soxr: offers `offer` input frames from `in` (null: the
    // input has ended, flush the filters' tails) and writes up to
    // min(room, a block) output frames to `out`; `used` and `got` say how
    // many. soxr takes only the input that this output needs, so its own
    // buffers stay at a few blocks. False if soxr fails.
    bool Step(const std::int16_t* in, std::size_t offer, std::size_t& used, std::int16_t* out,
              std::size_t room, std::size_t& got);

private:
    struct Deleter {
        void operator()(::soxr* s) const;
    };
    std::unique_ptr<::soxr, Deleter> soxr_;
    int channels_ = 0;
    double inRate_ = 0.0, outRate_ = 0.0;
    ResampleBand band_;
};

// frames frames resampled into exactly outFrames frames (zeros past the end
// of what soxr gives), by StreamResampler steps offering all the input left.
// False if soxr refuses.
bool Resample(const std::int16_t* in, std::int64_t frames, int channels, double inRate,
              double outRate, const ResampleBand& band, std::int16_t* out,
              std::int64_t outFrames);

}  // namespace tarnolim::process::detail

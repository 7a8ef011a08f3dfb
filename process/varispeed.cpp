// Varispeed: resampling by PitchShift, at one rate or along a glide from one
// rate to another, in bounded memory. Linear interpolation alone aliases
// what lies above the new Nyquist frequency when the rate rises, and images
// the top of the band whichever way it goes (at 44.1 kHz a 10 kHz harmonic
// leaves an image only 23 dB down). So the source is first low-passed below
// the new Nyquist frequency of the highest rate reached and oversampled 16
// times by libsoxr (band_limit.cpp), and the interpolation reads that copy,
// where even a 20 kHz harmonic's images are 61 dB down.
#include "varispeed.hpp"

#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "band_limit.hpp"
#include "block.hpp"

namespace tarnolim::process::detail {
namespace {

// Oversampling of the band-limited copy: a power of two, so that a position
// on it is the position on the source times it, exactly.
constexpr int kOversampling = 16;

// Plain resampling: output frame k reads the signal at
// x = k (k g + rateStart), g = (rateEnd - rateStart) / 2N over all N output
// frames, with silence after the signal. Each frame is one PitchShift call
// at the fractional part of x (times the oversampling, on the band-limited
// copy) from the frame below it, so block boundaries leave no trace:
// x - trunc(x) is exact, and so is the position the call forms from it. At a
// rate of 1 throughout, the source is read as it is, and copied.
class Varispeed final : public BlockProcessor {
public:
    Varispeed(const Format& format, double r0, double r1, std::int64_t inputFrames,
              const Control& control)
        : BlockProcessor(format, format, control),
          r0_(r0),
          r1_(r1),
          pad_(static_cast<std::int64_t>(std::ceil(std::max(r0, r1))) + 4),
          inputFrames_(inputFrames),
          copy_(format.BytesPerFrame()),
          pair_(2 * static_cast<std::size_t>(format.BytesPerFrame())) {
        if (r0 != r1) total_ = Length(inputFrames, r0, r1, pad_);
        g_ = total_ > 0 ? (r1 - r0) * 0.5 / static_cast<double>(total_) : 0.0;
        if (r0 != 1.0 || r1 != 1.0) {
            // The band the output can hold, on the source's scale.
            limiter_.emplace(format.channels, kOversampling, std::min(1.0, 1.0 / std::max(r0, r1)));
            if (!limiter_->Ready()) throw std::bad_alloc();
            oversampling_ = kOversampling;
            copy_.SetFrameBytes(2 * format.channels);
            pair_.resize(4 * static_cast<std::size_t>(format.channels));
        }
    }
    std::int64_t Latency() const noexcept override {
        return pad_ + 2 + (limiter_ ? limiter_->Latency() : 0);
    }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override {
        return Length(n, r0_, r1_, pad_);
    }

    // The output is as long as the source takes at the mean rate, cut so that
    // the frame after the last read lies inside the signal and its padding.
    static std::int64_t Length(std::int64_t frames, double r0, double r1, std::int64_t pad) {
        std::int64_t n = std::max<std::int64_t>(
            1, std::llround(2.0 * static_cast<double>(frames) / (r0 + r1)));
        auto lastRead = [&](std::int64_t count) {
            double g = (r1 - r0) * 0.5 / static_cast<double>(count);
            double k = static_cast<double>(count - 1);
            return static_cast<std::int64_t>(k * (k * g + r0)) + 1;
        };
        while (n > 1 && lastRead(n) >= frames + pad) --n;
        return n;
    }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        if (!limiter_) {
            copy_.Append(input, frames);
            return Run();
        }
        // To 16 bits (8-bit bytes on the 16-bit scale) a piece at a time.
        const std::int64_t c = in_.channels;
        std::vector<std::int16_t> wide;
        for (std::int64_t at = 0; at < frames;) {
            const std::int64_t n = std::min<std::int64_t>(frames - at, 8192);
            wide.resize(static_cast<std::size_t>(n * c));
            for (std::int64_t s = 0; s < n * c; ++s) {
                const std::int64_t from = at * c + s;
                std::int16_t v;
                if (in_.bitsPerSample == 8) {
                    v = static_cast<std::int16_t>((input[from] - 128) * 256);
                } else {
                    std::memcpy(&v, input + 2 * from, 2);
                }
                wide[static_cast<std::size_t>(s)] = v;
            }
            if (!limiter_->Push(wide.data(), n, copy_)) return Status::kFailed;
            at += n;
        }
        return Run();
    }
    Status Flush() override {
        // A glide was laid out for the length given up front.
        if (inputFrames_ >= 0 && consumed_ != inputFrames_) return Status::kBadArgument;
        if (total_ < 0) total_ = Length(consumed_, r0_, r1_, pad_);
        if (!limiter_) {
            copy_.AppendFill(SilenceByte(in_), pad_);
        } else {
            const std::vector<std::int16_t> silence(static_cast<std::size_t>(pad_ * in_.channels), 0);
            if (!limiter_->Push(silence.data(), pad_, copy_) || !limiter_->Finish(copy_))
                return Status::kFailed;
            // soxr's output may end a frame short of the input's span.
            const std::int64_t span = (consumed_ + pad_) * oversampling_ + 2;
            const std::int64_t held = copyStart_ + copy_.Frames();
            if (held < span) copy_.AppendFill(0, span - held);
        }
        return Run();
    }

    Status Run() {
        const int bits = limiter_ ? 16 : in_.bitsPerSample;
        const int copyBpf = (bits / 8) * in_.channels;
        const double scale = oversampling_;
        // Frames certainly part of the output.
        const std::int64_t known = total_ >= 0 ? total_ : Length(consumed_, r0_, r1_, pad_);
        const std::int64_t held = copyStart_ + copy_.Frames();
        for (; k_ < known; ++k_) {
            if ((k_ & 4095) == 0 && Cancelled()) return Status::kCancelled;
            const double kd = static_cast<double>(k_);
            const double x = kd * (kd * g_ + r0_) * scale;
            const std::int64_t i = static_cast<std::int64_t>(x);
            if (i + 1 >= held) {
                if (ending_) return Status::kFailed;
                break;
            }
            if (i > copyStart_) {
                copy_.Drop(i - copyStart_);
                copyStart_ = i;
            }
            const double fraction = x - static_cast<double>(i);
            PitchShift(copy_.At(i - copyStart_), pair_.data(), bits, in_.channels, 0, 2, 0, 2,
                       fraction, fraction);
            const std::uint8_t* frame = pair_.data() + copyBpf;
            if (bits == in_.bitsPerSample) {
                Emit(frame, 1);
            } else {
                // Back to 8 bits, rounded to the nearest step.
                std::uint8_t* out = EmitSpace(1);
                for (int ch = 0; ch < in_.channels; ++ch) {
                    std::int16_t v;
                    std::memcpy(&v, frame + 2 * ch, 2);
                    out[ch] = static_cast<std::uint8_t>(std::clamp((v + 128 + 32768) >> 8, 0, 255));
                }
            }
        }
        return Status::kOk;
    }

    double r0_, r1_, g_ = 0.0;
    std::int64_t pad_;
    std::int64_t inputFrames_;
    std::int64_t total_ = -1;  // output frames, known up front for a glide
    std::optional<BandLimiter> limiter_;
    int oversampling_ = 1;
    // The frames that PitchShift reads: the source itself, or its
    // band-limited 16-bit copy at oversampling_ times the rate.
    FrameQueue copy_;
    std::int64_t copyStart_ = 0;  // frame of the copy at copy_ frame 0
    std::vector<std::uint8_t> pair_;
    std::int64_t k_ = 0;
};

}  // namespace

std::unique_ptr<Processor> MakeVarispeed(const Format& format, double r0, double r1,
                                         std::int64_t inputFrames, const Control& control) {
    return std::make_unique<Varispeed>(format, r0, r1, inputFrames, control);
}

}  // namespace tarnolim::process::detail

// Varispeed: plain resampling by PitchShift, at one rate or along a glide
// from one rate to another, in bounded memory.
#include "varispeed.hpp"

#include <tarnolim.h>

#include <cmath>

#include "block.hpp"

namespace tarnolim::process::detail {
namespace {

// Plain resampling: output frame k reads the signal at
// x = k (k g + rateStart), g = (rateEnd - rateStart) / 2N over all N output
// frames, with silence after the signal. Each frame is one PitchShift call
// at the fractional part of x from the frame below it, so block boundaries
// leave no trace: x - trunc(x) is exact, and so is the position the call
// forms from it.
class Varispeed final : public BlockProcessor {
public:
    Varispeed(const Format& format, double r0, double r1, std::int64_t inputFrames,
              const Control& control)
        : BlockProcessor(format, format, control),
          r0_(r0),
          r1_(r1),
          pad_(static_cast<std::int64_t>(std::ceil(std::max(r0, r1))) + 4),
          inputFrames_(inputFrames),
          source_(format.BytesPerFrame()),
          pair_(2 * static_cast<std::size_t>(format.BytesPerFrame())) {
        if (r0 != r1) total_ = Length(inputFrames, r0, r1, pad_);
        g_ = total_ > 0 ? (r1 - r0) * 0.5 / static_cast<double>(total_) : 0.0;
    }
    std::int64_t Latency() const noexcept override { return pad_ + 2; }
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
        source_.Append(input, frames);
        return Run();
    }
    Status Flush() override {
        // A glide was laid out for the length given up front.
        if (inputFrames_ >= 0 && consumed_ != inputFrames_) return Status::kBadArgument;
        if (total_ < 0) total_ = Length(consumed_, r0_, r1_, pad_);
        source_.AppendFill(detail::SilenceByte(in_), pad_);
        return Run();
    }

    Status Run() {
        const int bpf = in_.BytesPerFrame();
        // Frames certainly part of the output.
        const std::int64_t known = total_ >= 0 ? total_ : Length(consumed_, r0_, r1_, pad_);
        const std::int64_t held = sourceStart_ + source_.Frames();
        for (; k_ < known; ++k_) {
            if ((k_ & 4095) == 0 && Cancelled()) return Status::kCancelled;
            const double kd = static_cast<double>(k_);
            const double x = kd * (kd * g_ + r0_);
            const std::int64_t i = static_cast<std::int64_t>(x);
            if (i + 1 >= held) {
                if (ending_) return Status::kFailed;
                break;
            }
            if (i > sourceStart_) {
                source_.Drop(i - sourceStart_);
                sourceStart_ = i;
            }
            const double fraction = x - static_cast<double>(i);
            PitchShift(source_.At(i - sourceStart_), pair_.data(), in_.bitsPerSample,
                       in_.channels, 0, 2, 0, 2, fraction, fraction);
            Emit(pair_.data() + bpf, 1);
        }
        return Status::kOk;
    }

    double r0_, r1_, g_ = 0.0;
    std::int64_t pad_;
    std::int64_t inputFrames_;
    std::int64_t total_ = -1;  // output frames, known up front for a glide
    detail::FrameQueue source_;
    std::int64_t sourceStart_ = 0;
    std::vector<std::uint8_t> pair_;
    std::int64_t k_ = 0;
};

}  // namespace

std::unique_ptr<Processor> MakeVarispeed(const Format& format, double r0, double r1,
                                         std::int64_t inputFrames, const Control& control) {
    return std::make_unique<Varispeed>(format, r0, r1, inputFrames, control);
}

}  // namespace tarnolim::process::detail

// Pitch shift: grains resampled by PitchShift_ps and crossfaded by
// PitchShift_ff (duration kept), or plain resampling by PitchShift
// (varispeed, with an optional glide).
#include <tarnolim.h>

#include <cmath>
#include <cstdlib>

#include "block.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;
using detail::FramesOf;
using detail::ToInt;

// 60 ms grains laid 40 ms apart, so that neighbours crossfade over 20 ms.
constexpr double kGrainHopSeconds = 0.04;
constexpr double kGrainRampSeconds = 0.02;

// Grains start up to 12.5 ms (one period of an 80 Hz voice) from their
// nominal instant, wherever the source best continues the previous grain.
constexpr double kAlignSeconds = 0.0125;

int Sample16(const Format& f, const std::uint8_t* bytes, std::int64_t s) {
    if (f.bitsPerSample == 8) return (static_cast<int>(bytes[s]) - 128) * 256;
    std::int16_t v;
    std::memcpy(&v, bytes + 2 * s, 2);
    return v;
}

std::int64_t Distance(const std::int32_t* a, const std::int32_t* b, int count) {
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += std::abs(a[i] - b[i]);
    return sum;
}

class PitchShifter final : public BlockProcessor {
public:
    PitchShifter(const Format& format, const PitchSettings& settings, const Control& control)
        : BlockProcessor(format, format, control),
          settings_(settings),
          input_(format.BytesPerFrame()) {}
    std::int64_t Latency() const noexcept override { return INT64_MAX; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override {
        if (!settings_.varispeed) return n;
        double r0 = std::pow(2.0, settings_.semitones / 12.0);
        double r1 = settings_.glide ? std::pow(2.0, settings_.glideTo / 12.0) : r0;
        return VarispeedFrames(n, r0, r1);
    }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        if (input_.Frames() + frames > INT_MAX / 16) return Status::kTooLong;
        input_.Append(input, frames);
        return Status::kOk;
    }
    Status Flush() override {
        if (settings_.glide && consumed_ != settings_.inputFrames) return Status::kBadArgument;
        double r0 = std::pow(2.0, settings_.semitones / 12.0);
        if (!settings_.varispeed) return Grains(r0);
        double r1 = settings_.glide ? std::pow(2.0, settings_.glideTo / 12.0) : r0;
        return Varispeed(r0, r1);
    }

    // The read position of the last frame of count output frames runs to
    // (count - 1) * ((count - 1) * g + rateStart); the frame after it must
    // lie inside the padded source.
    static std::int64_t VarispeedFrames(std::int64_t frames, double r0, double r1) {
        std::int64_t n = std::max<std::int64_t>(
            1, std::llround(2.0 * static_cast<double>(frames) / (r0 + r1)));
        const std::int64_t pad = static_cast<std::int64_t>(std::ceil(std::max(r0, r1))) + 4;
        auto lastRead = [&](std::int64_t count) {
            double g = (r1 - r0) * 0.5 / static_cast<double>(count);
            double k = static_cast<double>(count - 1);
            return static_cast<std::int64_t>(k * (k * g + r0)) + 1;
        };
        while (n > 1 && lastRead(n) >= frames + pad) --n;
        return n;
    }

    Status Varispeed(double r0, double r1) {
        const std::int64_t frames = input_.Frames();
        const std::int64_t pad = static_cast<std::int64_t>(std::ceil(std::max(r0, r1))) + 4;
        input_.AppendFill(detail::SilenceByte(in_), pad);
        std::int64_t n = VarispeedFrames(frames, r0, r1);
        if (n > INT_MAX / 4) return Status::kTooLong;
        std::uint8_t* out = EmitSpace(n);
        PitchShift(input_.At(0), out, in_.bitsPerSample, in_.channels, 0, ToInt(frames), 0,
                   static_cast<int>(n), r0, r1);
        return Status::kOk;
    }

    // Grains of hop + ramp output frames, each resampled by PitchShift_ps
    // from the source frames at about the same instant and mixed by
    // PitchShift_ff under trapezoids that sum to one. A grain starts within
    // +-align frames of its nominal instant, where the source is most like
    // the continuation of the previous grain at the start of their
    // crossfade, so the two blend in phase. The source carries silence
    // around the signal for the search and for the first grain's fade-in.
    Status Grains(double ratio) {
        const std::int64_t frames = input_.Frames();
        const int rate = in_.sampleRate;
        const int hop = FramesOf(kGrainHopSeconds, rate);
        const int ramp = std::min(hop, FramesOf(kGrainRampSeconds, rate));
        const int align = FramesOf(kAlignSeconds, rate);
        const int grain = hop + ramp;
        const int sourceGrain = std::max(1, static_cast<int>(std::lround(grain * ratio)));
        const int sourceHop = static_cast<int>(std::lround(hop * ratio));
        const int bpf = in_.BytesPerFrame();
        const std::int64_t front = ramp + align;
        const std::int64_t back = sourceGrain + hop + 2 * align + ramp + 2;
        const std::uint8_t silence = detail::SilenceByte(in_);
        std::vector<std::uint8_t> source(static_cast<std::size_t>((front + frames + back) * bpf),
                                         silence);
        std::memcpy(source.data() + front * bpf, input_.At(0),
                    static_cast<std::size_t>(frames * bpf));
        input_.Clear();
        const std::int64_t sourceFrames = front + frames + back;
        std::vector<std::int32_t> levels(static_cast<std::size_t>(sourceFrames), 0);
        for (std::int64_t f = 0; f < sourceFrames; ++f)
            for (int c = 0; c < in_.channels; ++c)
                levels[static_cast<std::size_t>(f)] +=
                    Sample16(in_, source.data(), f * in_.channels + c);
        std::vector<std::uint8_t> out(static_cast<std::size_t>((ramp + frames + hop + grain) * bpf),
                                      silence);
        std::vector<std::uint8_t> grainBuf(static_cast<std::size_t>(grain * bpf), silence);
        std::int64_t previous = -1;
        for (std::int64_t at = 0; at - ramp < frames; at += hop) {
            std::int64_t start = at - ramp + front;
            if (previous >= 0) {
                const std::int32_t* continuation = levels.data() + previous + sourceHop;
                const std::int64_t nominal = start;
                std::int64_t best = Distance(continuation, levels.data() + nominal, ramp);
                for (int d = -align; d <= align; ++d) {
                    std::int64_t dist =
                        Distance(continuation, levels.data() + nominal + d, ramp);
                    if (dist < best) {
                        best = dist;
                        start = nominal + d;
                    }
                }
            }
            previous = start;
            PitchShift_ps(source.data() + start * bpf, grainBuf.data(), sourceGrain * bpf,
                          grain * bpf, in_.bitsPerSample, in_.channels);
            PitchShift_ff(grainBuf.data(), out.data(), 0, static_cast<int>(at), hop, ramp,
                          in_.bitsPerSample, in_.channels);
            if (Cancelled()) return Status::kCancelled;
        }
        Emit(out.data() + ramp * bpf, frames);
        return Status::kOk;
    }

    PitchSettings settings_;
    detail::FrameQueue input_;
};

}  // namespace

Status CreatePitchShift(const Format& format, const PitchSettings& settings,
                        const Control& control, std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    auto inRange = [](double s) { return s >= -24.0 && s <= 24.0; };
    if (!inRange(settings.semitones) || (settings.glide && !inRange(settings.glideTo)) ||
        (settings.glide && (!settings.varispeed || settings.inputFrames < 0)))
        return Status::kBadArgument;
    return detail::Guarded([&] {
        processor = std::make_unique<PitchShifter>(format, settings, control);
        return Status::kOk;
    });
}

}  // namespace tarnolim::process

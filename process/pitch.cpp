// Pitch shift: grains resampled by PitchShift_ps and crossfaded by
// PitchShift_ff (duration kept), or plain resampling by PitchShift
// (varispeed, with an optional glide).
#include <tarnolim.h>

#include <cmath>
#include <cstdlib>

#include "block.hpp"
#include "grain_shift.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;
using detail::FramesOf;
using detail::ToInt;

// 16-bit working values of stored samples: 8-bit bytes on the 16-bit scale.
std::int16_t Sample16(const Format& f, const std::uint8_t* bytes, std::int64_t s) {
    if (f.bitsPerSample == 8) return static_cast<std::int16_t>((static_cast<int>(bytes[s]) - 128) * 256);
    std::int16_t v;
    std::memcpy(&v, bytes + 2 * s, 2);
    return v;
}

// A 16-bit working value stored back: to 8 bits rounded to the nearest step.
void Store(const Format& f, std::uint8_t* bytes, std::int64_t s, std::int16_t v) {
    if (f.bitsPerSample == 8)
        bytes[s] = static_cast<std::uint8_t>(std::clamp((v + 128 + 32768) >> 8, 0, 255));
    else
        std::memcpy(bytes + 2 * s, &v, 2);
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

    // Grains of a band-limited oversampled copy, placed to keep the time
    // line and to continue each other in phase (grain_shift.cpp).
    Status Grains(double ratio) {
        const std::int64_t frames = input_.Frames();
        const std::int64_t samples = frames * in_.channels;
        std::vector<std::int16_t> work(static_cast<std::size_t>(samples));
        for (std::int64_t s = 0; s < samples; ++s)
            work[static_cast<std::size_t>(s)] = Sample16(in_, input_.At(0), s);
        input_.Clear();
        std::vector<std::int16_t> shifted;
        Status status = detail::GrainPitchShift(
            work.data(), frames, in_.channels, in_.sampleRate, ratio,
            [this](std::int64_t) { return !Cancelled(); }, shifted);
        if (status != Status::kOk) return status;
        std::uint8_t* out = EmitSpace(frames);
        for (std::int64_t s = 0; s < samples; ++s)
            Store(in_, out, s, shifted[static_cast<std::size_t>(s)]);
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

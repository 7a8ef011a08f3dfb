// Time stretch over a whole signal: segment after segment of TimeStretch
// (one-shot form), or block after block of TimeStretch_ps (streaming form).
#include <tarnolim.h>

#include <cmath>

#include "block.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;
using detail::ToInt;

// One-shot segments of 60 ms: each is searched for within +-20 ms of its
// nominal start and joined to the last by a 20 ms crossfade.
constexpr double kSegmentSeconds = 0.06;

std::int64_t StretchedFrames(std::int64_t frames, double factor) {
    std::int64_t n = std::llround(static_cast<double>(frames) * factor);
    return std::max<std::int64_t>(n, 1);
}

// Holds the whole input and stretches it at the end.
class Stretch final : public BlockProcessor {
public:
    Stretch(const Format& format, const StretchSettings& settings, const Control& control)
        : BlockProcessor(format, format, control),
          settings_(settings),
          input_(format.BytesPerFrame()) {}
    std::int64_t Latency() const noexcept override { return INT64_MAX; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override {
        return StretchedFrames(n, settings_.factor);
    }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        if (input_.Frames() + frames > INT_MAX / 16) return Status::kTooLong;
        input_.Append(input, frames);
        return Status::kOk;
    }
    Status Flush() override {
        return settings_.streaming ? StreamStretch() : OneShotStretch();
    }

    // Segment after segment of TimeStretch: destination segments lie
    // segmentFrames apart and their nominal sources segmentFrames / factor
    // apart. The stretch ends with a fade to silence as soon as the
    // continuation comes within one overlap of the end of the source, so
    // every compared frame lies inside the source.
    Status OneShotStretch() {
        const double factor = settings_.factor;
        const int sourceFrames = ToInt(input_.Frames());
        const int segment = std::max(3, detail::FramesOf(kSegmentSeconds, in_.sampleRate));
        const int overlap = segment / 3;
        const int bpf = in_.BytesPerFrame();
        const std::int64_t outFrames = StretchedFrames(sourceFrames, factor);
        std::vector<std::uint8_t> out(static_cast<std::size_t>((outFrames + segment) * bpf),
                                      detail::SilenceByte(in_));
        const std::uint8_t* source = input_.At(0);
        int prevEnd = 0;
        for (std::int64_t k = 0;; ++k) {
            std::int64_t destIndex = k * segment;
            if (destIndex >= outFrames) break;
            int target = static_cast<int>(
                std::min<double>(std::floor(static_cast<double>(destIndex) / factor),
                                 static_cast<double>(INT_MAX)));
            int nextEnd = 0;
            if (k > 0 && (prevEnd + static_cast<std::int64_t>(overlap) > sourceFrames ||
                          target >= sourceFrames)) {
                TimeStretch(source, sourceFrames, out.data(), in_.bitsPerSample, in_.channels,
                            segment, prevEnd, -1, static_cast<int>(destIndex), &nextEnd);
                break;
            }
            if (k == 0) prevEnd = target;
            TimeStretch(source, sourceFrames, out.data(), in_.bitsPerSample, in_.channels,
                        segment, prevEnd, target, static_cast<int>(destIndex), &nextEnd);
            prevEnd = nextEnd;
            if (Cancelled()) return Status::kCancelled;
        }
        Emit(out.data(), outFrames);
        return Status::kOk;
    }

    // Blocks of TimeStretch_ps, 0.5 s of output each. The source carries
    // silence before and after the signal so that every frame a block's
    // segments, lead-ins and alignment windows read lies inside it.
    Status StreamStretch() {
        const double outputSpan = 1.0;
        const double sourceSpan = 1.0 / settings_.factor;
        const double ratio = sourceSpan / outputSpan;
        const int blockFrames = in_.sampleRate / 2;
        const int segment = static_cast<int>(in_.sampleRate * outputSpan / 20.0);
        const std::int64_t before = segment + 16;
        const std::int64_t after =
            static_cast<std::int64_t>(std::ceil((blockFrames + segment) * ratio)) + 4 * segment +
            16;
        const std::int64_t frames = input_.Frames();
        const std::int64_t bpf = in_.BytesPerFrame();
        if ((before + frames + after) * bpf > INT_MAX) return Status::kTooLong;
        std::vector<std::uint8_t> source(static_cast<std::size_t>((before + frames + after) * bpf),
                                         detail::SilenceByte(in_));
        std::memcpy(source.data() + before * bpf, input_.At(0),
                    static_cast<std::size_t>(frames * bpf));
        input_.Clear();

        const std::int64_t outFrames = StretchedFrames(frames, settings_.factor);
        std::vector<std::uint8_t> dest(static_cast<std::size_t>((blockFrames + segment) * bpf),
                                       detail::SilenceByte(in_));
        StretchState state{in_.sampleRate, in_.bitsPerSample, in_.channels, 0, 0, 0, 0, 0};
        Crossfade fade = settings_.crossfade;
        if (fade == Crossfade::kMatched)
            fade = settings_.splice == Splice::kNone ? Crossfade::kPower : Crossfade::kLinear;
        const int spliceMode =
            static_cast<int>(settings_.splice) | (static_cast<int>(fade) << 2);
        for (std::int64_t k = 0, made = 0; made < outFrames; ++k) {
            // Output frame 0 of block k maps onto source frame k * blockFrames * ratio.
            std::int64_t origin =
                before + static_cast<std::int64_t>(static_cast<double>(k * blockFrames) * ratio);
            state.readPos = static_cast<std::int32_t>(origin * bpf);
            TimeStretch_ps(source.data(), dest.data(), &state, sourceSpan, outputSpan,
                           spliceMode);
            std::int64_t n = std::min<std::int64_t>(blockFrames, outFrames - made);
            Emit(dest.data(), n);
            made += n;
            if (Cancelled()) return Status::kCancelled;
        }
        return Status::kOk;
    }

    StretchSettings settings_;
    detail::FrameQueue input_;
};

}  // namespace

Status CreateStretch(const Format& format, const StretchSettings& settings,
                     const Control& control, std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (!(settings.factor >= 0.25 && settings.factor <= 4.0)) return Status::kBadArgument;
    int splice = static_cast<int>(settings.splice), fade = static_cast<int>(settings.crossfade);
    if (splice < 0 || splice > 2 || fade < 0 || fade > 3) return Status::kBadArgument;
    return detail::Guarded([&] {
        processor = std::make_unique<Stretch>(format, settings, control);
        return Status::kOk;
    });
}

}  // namespace tarnolim::process

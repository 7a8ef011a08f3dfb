// Time stretch: segment after segment of TimeStretch (one-shot form), or
// block after block of TimeStretch_ps (streaming form). Both keep only a
// window of the input: every call gets the part of the signal it reads,
// with its positions relative to that part, and runs as soon as the part is
// in hand (or the input has ended).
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

// Destination segments lie segmentFrames apart and their nominal sources
// segmentFrames / factor apart. The stretch ends with a fade to silence as
// soon as the continuation comes within one overlap of the end of the
// source, so every compared frame lies inside the source.
//
// A segment reads the overlap from the previous end, the search window of
// +-overlap around its target and a segment from where it starts. Given a
// window of the signal from at most min(prevEnd, target - overlap) (or from
// 0) to at least a segment past both, or to the end of the signal, the call
// gives what it gives on the whole signal.
class OneShotStretch final : public BlockProcessor {
public:
    OneShotStretch(const Format& format, double factor, const Control& control)
        : BlockProcessor(format, format, control),
          factor_(factor),
          segment_(std::max(3, detail::FramesOf(kSegmentSeconds, format.sampleRate))),
          overlap_(segment_ / 3),
          window_(format.BytesPerFrame()),
          dest_(static_cast<std::size_t>(segment_) * format.BytesPerFrame()),
          pending_(format.BytesPerFrame()) {}
    std::int64_t Latency() const noexcept override {
        return static_cast<std::int64_t>(std::ceil(2 * segment_ / factor_)) + 2 * segment_ + 2;
    }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override {
        return StretchedFrames(n, factor_);
    }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        window_.Append(input, frames);
        return Run();
    }
    Status Flush() override {
        Status s = Run();
        if (s != Status::kOk) return s;
        // What the segments left unwritten up to the stated length is silence.
        std::int64_t total = StretchedFrames(consumed_, factor_);
        if (emitted_ + pending_.Frames() < total)
            pending_.AppendFill(detail::SilenceByte(in_), total - emitted_ - pending_.Frames());
        EmitKnown(total);
        return Status::kOk;
    }

    // Emits what is certainly part of the output: frames before `known`.
    void EmitKnown(std::int64_t known) {
        std::int64_t n = std::min(known - emitted_, pending_.Frames());
        if (n <= 0) return;
        Emit(pending_.At(0), n);
        pending_.Drop(n);
        emitted_ += n;
    }

    std::int64_t Target(std::int64_t k) const {
        return static_cast<std::int64_t>(
            std::min<double>(std::floor(static_cast<double>(k * segment_) / factor_),
                             static_cast<double>(INT_MAX)));
    }

    Status Run() {
        const std::int64_t end = consumed_;  // the signal's frames so far
        while (!done_) {
            if (Cancelled()) return Status::kCancelled;
            const std::int64_t destIndex = k_ * segment_;
            std::int64_t target = Target(k_);
            std::int64_t prevEnd = k_ == 0 ? target : prevEnd_;
            if (!ending_) {
                // Run only what the whole signal would run: a segment that
                // lies before the end, and far enough from it that the end
                // cannot change the call.
                std::int64_t reach = std::max(prevEnd, target + overlap_) + segment_;
                if (reach + 1 > end || destIndex >= StretchedFrames(end, factor_)) break;
            } else if (destIndex >= StretchedFrames(end, factor_)) {
                done_ = true;
                break;
            }
            const bool last = k_ > 0 && (prevEnd + overlap_ > end || target >= end);
            // The part of the signal this call reads.
            std::int64_t first = std::min(prevEnd, std::max<std::int64_t>(0, target - overlap_));
            if (last) first = std::min(prevEnd, end);
            first = std::max(first, windowStart_);
            window_.Drop(first - windowStart_);
            windowStart_ = first;
            const int sourceFrames = ToInt(end - windowStart_);
            std::fill(dest_.begin(), dest_.end(), detail::SilenceByte(in_));
            int nextEnd = 0;
            TimeStretch(window_.At(0), sourceFrames, dest_.data(), in_.bitsPerSample,
                        in_.channels, segment_, ToInt(prevEnd - windowStart_),
                        last ? -1 : ToInt(target - windowStart_), 0, &nextEnd);
            pending_.Append(dest_.data(), segment_);
            ++k_;
            if (last) {
                done_ = true;
                break;
            }
            prevEnd_ = nextEnd + windowStart_;
        }
        if (!ending_) EmitKnown(StretchedFrames(end, factor_));
        return Status::kOk;
    }

    double factor_;
    int segment_, overlap_;
    detail::FrameQueue window_;
    std::int64_t windowStart_ = 0;  // signal frame of window_ frame 0
    std::vector<std::uint8_t> dest_;
    std::int64_t k_ = 0;            // next segment
    std::int64_t prevEnd_ = 0;
    detail::FrameQueue pending_;  // made, but maybe past the end of the output
    std::int64_t emitted_ = 0;
    bool done_ = false;
};

// Blocks of TimeStretch_ps, 0.5 s of output each. Block k starts reading at
// source frame k * blockFrames * ratio of a stream that carries silence
// before and after the signal, so that every frame a block's segments,
// lead-ins and alignment windows read lies inside it; the call sees the
// window of the stream around its block, its read position relative to it.
class StreamingStretch final : public BlockProcessor {
public:
    StreamingStretch(const Format& format, const StretchSettings& settings,
                     const Control& control)
        : BlockProcessor(format, format, control),
          factor_(settings.factor),
          ratio_(sourceSpan_ / kOutputSpan),
          blockFrames_(format.sampleRate / 2),
          segment_(static_cast<int>(format.sampleRate * kOutputSpan / 20.0)),
          before_(segment_ + 16),
          after_(static_cast<std::int64_t>(std::ceil((blockFrames_ + segment_) * ratio_)) +
                 4 * segment_ + 16),
          spliceMode_(SpliceMode(settings)),
          window_(format.BytesPerFrame()),
          dest_(static_cast<std::size_t>(blockFrames_ + segment_) * format.BytesPerFrame(),
                detail::SilenceByte(format)),
          pending_(format.BytesPerFrame()) {
        window_.AppendFill(detail::SilenceByte(format), before_);
        state_ = StretchState{format.sampleRate, format.bitsPerSample, format.channels, 0, 0, 0, 0, 0};
    }
    std::int64_t Latency() const noexcept override {
        return after_ + static_cast<std::int64_t>(std::ceil(blockFrames_ * ratio_)) + 1;
    }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override {
        return StretchedFrames(n, factor_);
    }

private:
    static constexpr double kOutputSpan = 1.0;

    static int SpliceMode(const StretchSettings& settings) {
        Crossfade fade = settings.crossfade;
        if (fade == Crossfade::kMatched)
            fade = settings.splice == Splice::kNone ? Crossfade::kPower : Crossfade::kLinear;
        return static_cast<int>(settings.splice) | (static_cast<int>(fade) << 2);
    }

    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        window_.Append(input, frames);
        return Run();
    }
    Status Flush() override {
        window_.AppendFill(detail::SilenceByte(in_), after_);
        return Run();
    }

    Status Run() {
        const std::int64_t bpf = in_.BytesPerFrame();
        // Frames certainly part of the output, and all of it once the input ended.
        const std::int64_t known = StretchedFrames(consumed_, factor_);
        while (produced_ < known) {
            if (Cancelled()) return Status::kCancelled;
            // Output frame 0 of block k maps onto stream frame origin.
            std::int64_t origin =
                before_ + static_cast<std::int64_t>(static_cast<double>(k_ * blockFrames_) * ratio_);
            if (!ending_ && origin + after_ > before_ + consumed_) break;
            std::int64_t first = origin - before_;
            window_.Drop(first - windowStart_);
            windowStart_ = first;
            state_.readPos = static_cast<std::int32_t>((origin - windowStart_) * bpf);
            TimeStretch_ps(window_.At(0), dest_.data(), &state_, sourceSpan_, kOutputSpan,
                           spliceMode_);
            pending_.Append(dest_.data(), blockFrames_);
            produced_ += blockFrames_;
            ++k_;
        }
        std::int64_t n = std::min(known - emitted_, pending_.Frames());
        if (n > 0) {
            Emit(pending_.At(0), n);
            pending_.Drop(n);
            emitted_ += n;
        }
        return Status::kOk;
    }

    double factor_;
    double sourceSpan_ = 1.0 / factor_;
    double ratio_;
    int blockFrames_, segment_;
    std::int64_t before_, after_;
    int spliceMode_;
    detail::FrameQueue window_;
    std::int64_t windowStart_ = 0;  // stream frame of window_ frame 0
    std::vector<std::uint8_t> dest_;
    StretchState state_{};
    detail::FrameQueue pending_;    // made, but maybe past the end of the output
    std::int64_t k_ = 0, produced_ = 0, emitted_ = 0;
};

}  // namespace

Status CreateStretch(const Format& format, const StretchSettings& settings,
                     const Control& control, std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (!(settings.factor >= 0.25 && settings.factor <= 4.0)) return Status::kBadArgument;
    int splice = static_cast<int>(settings.splice), fade = static_cast<int>(settings.crossfade);
    if (splice < 0 || splice > 2 || fade < 0 || fade > 3) return Status::kBadArgument;
    return detail::Guarded([&] {
        if (settings.streaming)
            processor = std::make_unique<StreamingStretch>(format, settings, control);
        else
            processor = std::make_unique<OneShotStretch>(format, settings.factor, control);
        return Status::kOk;
    });
}

}  // namespace tarnolim::process

// Time stretch: segment after segment of TimeStretch (one-shot form), or
// block after block of TimeStretch_ps (streaming form). Both keep only a
// window of the input: every call gets the part of the signal it reads,
// with its positions relative to that part, and runs as soon as the part is
// in hand (or the input has ended).
#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "block.hpp"
#include "correlation.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;
using detail::ToInt;

// One-shot segments of at most 60 ms, joined by crossfades of a third of a
// segment. A segment starts within +-6 ms of its instant (a period of 83 Hz
// in all); a continuation within 1 ms of it is kept as it is.
constexpr double kSegmentSeconds = 0.06;
constexpr double kShortestSegmentSeconds = 0.02;
constexpr double kAlignSeconds = 0.006;
constexpr double kKeepSeconds = 0.001;
// A candidate's correlation is lowered by this much at the edge of the search.
constexpr double kNearness = 0.2;
// Spread of the places where a transient can sound (see SegmentSeconds).
constexpr double kSpreadSeconds = 0.015;

// Shortening a stretch drops part of every segment's source span, and
// lengthening repeats part; a transient sounds where the first segment holding
// it puts it, which lies anywhere across the dropped or repeated part. That
// part spans 4 / 3 (1 - factor) of a segment (the crossfades included) when
// shortening and (factor - 1) / factor of one when lengthening; segments are
// shortened as the factor departs from 1 so that it stays near 15 ms (a
// standard deviation near 4 ms).
double SegmentSeconds(double factor) {
    double seconds = kSegmentSeconds;
    if (factor < 1.0) seconds = std::min(seconds, kSpreadSeconds / (4.0 / 3.0 * (1.0 - factor)));
    if (factor > 1.0) seconds = std::min(seconds, kSpreadSeconds * factor / (factor - 1.0));
    return std::max(seconds, kShortestSegmentSeconds);
}

// When a stretch repeats source, a transient first sounds in the earliest
// segment that holds it, ahead of its place: segments read this many frames
// earlier in the source (a negative lead), so that the first appearance lies
// on the time line on average. A segment sounds over its length and, fading,
// half its overlap more.
double RepeatLead(double factor, int segment) {
    if (factor <= 1.0) return 0.0;
    const double span = segment * (1.0 + 0.5 / 3.0), step = segment / factor;
    return (factor - 1.0) * (2.0 * segment / 3.0 - span + step / 2.0) / factor;
}

int Sample16(const Format& f, const std::uint8_t* bytes, std::int64_t s) {
    if (f.bitsPerSample == 8) return (static_cast<int>(bytes[s]) - 128) * 256;
    std::int16_t v;
    std::memcpy(&v, bytes + 2 * s, 2);
    return v;
}

std::int64_t StretchedFrames(std::int64_t frames, double factor) {
    std::int64_t n = std::llround(static_cast<double>(frames) * factor);
    return std::max<std::int64_t>(n, 1);
}

// Segment after segment of TimeStretch, segmentFrames apart in the output.
// Each segment reads the source around the instant it sounds at: the centre
// of its trapezoid (two thirds of a segment in, counting the next segment's
// fade) maps onto the same instant of the source, so the stretch keeps the
// time line. The start is chosen here, within +-kAlignSeconds of that
// instant, where the source best continues the previous segment (normalised
// correlation; among near matches the one nearest the instant wins), and
// TimeStretch gets a window of that one frame: a source that ends a segment
// after it, and a target an overlap past it. A continuation within 1 ms of
// the instant goes on unspliced. When the continuation lies past the chosen
// start, that shortened source ends before the segment does, and a second
// call carries the segment on unspliced from where the first stopped. Near
// the end of the signal the library's own search takes over, and the stretch
// ends with a fade to silence as soon as the continuation comes within one
// overlap of the end, so every compared frame lies inside the source.
//
// A segment reads from min(prevEnd, its instant - the search reach) to two
// segments past max(prevEnd, its instant + that reach); it runs once that
// part is in hand, or the input has ended, so the result does not depend on
// how the input was cut into blocks.
class OneShotStretch final : public BlockProcessor {
public:
    OneShotStretch(const Format& format, double factor, const Control& control)
        : BlockProcessor(format, format, control),
          factor_(factor),
          segment_(std::max(3, detail::FramesOf(SegmentSeconds(factor), format.sampleRate))),
          overlap_(segment_ / 3),
          align_(detail::FramesOf(kAlignSeconds, format.sampleRate)),
          keep_(detail::FramesOf(kKeepSeconds, format.sampleRate)),
          reach_(std::max(align_, overlap_)),
          lead_(RepeatLead(factor, segment_)),
          window_(format.BytesPerFrame()),
          dest_(static_cast<std::size_t>(2 * segment_) * format.BytesPerFrame()),
          pending_(format.BytesPerFrame()) {}
    std::int64_t Latency() const noexcept override {
        return static_cast<std::int64_t>(std::ceil(3 * segment_ / factor_)) + 4 * segment_ +
               reach_ + 2;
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

    // The source frame that segment k's start sounds at.
    std::int64_t Target(std::int64_t k) const {
        const double centre = 2.0 * segment_ / 3.0;
        const double t = (static_cast<double>(k * segment_) + centre) / factor_ - centre + lead_;
        return static_cast<std::int64_t>(
            std::clamp(std::floor(t), 0.0, static_cast<double>(INT_MAX)));
    }

    // Level of window frame f: its channels summed on the 16-bit scale.
    std::int32_t Level(std::int64_t f) const {
        std::int32_t v = 0;
        for (int c = 0; c < in_.channels; ++c) v += Sample16(in_, window_.At(0), f * in_.channels + c);
        return v;
    }

    // The start within lo ... hi (window frames) whose overlap best continues
    // the source from prevEnd: the largest normalised correlation of the
    // overlap's levels, less the nearness penalty.
    //
    // The levels are read once into levels_, and the correlations of all
    // candidates are summed side by side by CrossSums, each in the order
    // i = 0 ... overlap - 1. Every level is an integer of at most
    // 2^16 in size, so every product and every partial sum up to 2^53 is an
    // exact double; the energies are then prefix differences in 64-bit
    // integers, the same values. Past that size (a rate above 100 MHz)
    // they are summed in order too.
    std::int64_t BestStart(std::int64_t prevEnd, std::int64_t target, std::int64_t lo,
                           std::int64_t hi) {
        const std::size_t count = static_cast<std::size_t>(hi - lo + 1);
        const std::size_t span = count + static_cast<std::size_t>(overlap_);
        levels_.resize(span);
        reference_.resize(static_cast<std::size_t>(overlap_));
        for (std::size_t i = 0; i < span; ++i)
            levels_[i] = static_cast<double>(Level(lo + static_cast<std::int64_t>(i)));
        for (int i = 0; i < overlap_; ++i)
            reference_[static_cast<std::size_t>(i)] = static_cast<double>(Level(prevEnd + i));
        double refEnergy = 0.0;
        for (double r : reference_) refEnergy += r * r;

        cross_.resize(count);
        energy_.assign(count, 0.0);
        double* cross = cross_.data();
        double* energy = energy_.data();
        const double* levels = levels_.data();
        detail::CrossSums(reference_.data(), levels, overlap_, count, cross);
        constexpr int kExactOverlap = 1 << 20;  // overlap * 2^32 stays below 2^53
        if (overlap_ < kExactOverlap) {
            std::int64_t sum = 0;
            for (int i = 0; i < overlap_; ++i) {
                const auto v = static_cast<std::int64_t>(levels[i]);
                sum += v * v;
            }
            for (std::size_t j = 0; j < count; ++j) {
                energy[j] = static_cast<double>(sum);
                const auto out = static_cast<std::int64_t>(levels[j]);
                const auto in = static_cast<std::int64_t>(levels[j + static_cast<std::size_t>(overlap_)]);
                sum += in * in - out * out;
            }
        } else {
            for (int i = 0; i < overlap_; ++i) {
                const double* l = levels + i;
                for (std::size_t j = 0; j < count; ++j) energy[j] += l[j] * l[j];
            }
        }

        std::int64_t chosen = lo;
        double bestScore = -3.0;
        for (std::size_t n = 0; n < count; ++n) {
            const std::int64_t j = lo + static_cast<std::int64_t>(n);
            const double e = refEnergy * energy[n];
            double score = e > 0.0 ? cross[n] / std::sqrt(e) : 0.0;
            const double off = static_cast<double>(j - target) / align_;
            score -= kNearness * off * off;
            if (score > bestScore) {
                bestScore = score;
                chosen = j;
            }
        }
        return chosen;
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
                std::int64_t reach = std::max(prevEnd, target + reach_) + 2 * segment_;
                if (reach + 1 > end || destIndex >= StretchedFrames(end, factor_)) break;
            } else if (destIndex >= StretchedFrames(end, factor_)) {
                done_ = true;
                break;
            }
            const bool last = k_ > 0 && (prevEnd + overlap_ > end || target >= end);
            // The part of the signal this call reads.
            std::int64_t first = std::min(prevEnd, std::max<std::int64_t>(0, target - reach_));
            if (last) first = std::min(prevEnd, end);
            first = std::max(first, windowStart_);
            window_.Drop(first - windowStart_);
            windowStart_ = first;
            const std::int64_t frames = end - windowStart_;
            const std::int64_t p = prevEnd - windowStart_, t = target - windowStart_;
            std::fill(dest_.begin(), dest_.end(), detail::SilenceByte(in_));
            auto stretch = [&](std::int64_t sourceFrames, std::int64_t from, std::int64_t to,
                               std::int64_t at) {
                int nextEnd = 0;
                TimeStretch(window_.At(0), ToInt(sourceFrames), dest_.data(), in_.bitsPerSample,
                            in_.channels, segment_, ToInt(from), ToInt(to), ToInt(at), &nextEnd);
                return nextEnd + windowStart_;
            };
            if (last) {
                stretch(frames, p, -1, 0);
            } else if (k_ == 0) {
                prevEnd_ = stretch(frames, t, t, 0);
            } else {
                const std::int64_t lo =
                    std::max({t - align_, p - (segment_ - overlap_) + 1, std::int64_t{0}});
                const std::int64_t hi = std::min(t + align_, frames - 2 * segment_);
                if (std::llabs(p - t) <= keep_ || lo > hi) {
                    prevEnd_ = stretch(frames, p, t, 0);
                } else {
                    const std::int64_t chosen = BestStart(p, t, lo, hi);
                    stretch(chosen + segment_, p, chosen + overlap_, 0);
                    const std::int64_t written = std::min<std::int64_t>(segment_, chosen + segment_ - p);
                    if (written < segment_)
                        stretch(frames, chosen + written, chosen + written, written);
                    prevEnd_ = chosen + segment_ + windowStart_;
                }
            }
            pending_.Append(dest_.data(), segment_);
            ++k_;
            if (last) {
                done_ = true;
                break;
            }
        }
        if (!ending_) EmitKnown(StretchedFrames(end, factor_));
        return Status::kOk;
    }

    double factor_;
    int segment_, overlap_, align_, keep_, reach_;
    double lead_;
    detail::FrameQueue window_;
    std::int64_t windowStart_ = 0;  // signal frame of window_ frame 0
    std::vector<std::uint8_t> dest_;
    // BestStart's scratch, kept from segment to segment.
    std::vector<double> levels_, reference_, cross_, energy_;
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
          reach_(segment_ + 16),
          shift_(CentringShift(segment_, ratio_)),
          before_(reach_ + std::max<std::int64_t>(0, -shift_)),
          after_(static_cast<std::int64_t>(std::ceil((blockFrames_ + segment_) * ratio_)) +
                 4 * segment_ + 16 + std::max<std::int64_t>(0, shift_)),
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

    // Every block's read position moves by a share of (ratio - 1) segments,
    // the difference between the source and output spacing of a segment: a
    // third when the stretch shortens, two thirds when it lengthens, the
    // shares that put the onsets of tone bursts on the time line (without the
    // move they came 3 ms late at x0.8 and 8 ms early at x1.25).
    static std::int64_t CentringShift(int segment, double ratio) {
        const double part = ratio > 1.0 ? 1.0 / 3.0 : 2.0 / 3.0;
        return static_cast<std::int64_t>(std::llround(part * segment * (ratio - 1.0)));
    }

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
            std::int64_t origin = before_ + shift_ +
                static_cast<std::int64_t>(static_cast<double>(k_ * blockFrames_) * ratio_);
            if (!ending_ && origin + after_ > before_ + consumed_) break;
            std::int64_t first = origin - reach_;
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
    std::int64_t reach_, shift_, before_, after_;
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

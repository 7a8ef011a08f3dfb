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

// Streaming segments: a block of TimeStretch_ps is always ten segments, so a
// segment is at most 50 ms, and shorter where the factor is far from 1 (the
// spread of a transient's place grows with it, as for the one-shot form).
// 12 ms of spread keeps the onsets of tone bursts within a standard
// deviation near 3 ms from x0.5 to x2.
constexpr double kStreamSegmentSeconds = 0.05;
constexpr double kStreamShortestSeconds = 0.01;
constexpr double kStreamSpreadSeconds = 0.012;
// The similarity search of TimeStretch_ps steps by window / 400 frames (a
// third of a segment / 400). Segments of up to 2399 frames, or of up to
// 27 ms at rates above 88 kHz, keep that step within a frame or 1 / 44100 s;
// longer ones are taken only for a long pitch period.
constexpr int kStreamEveryLagSegment = 2399;
constexpr double kStreamFineStepSeconds = 1200.0 / 44100.0;
// Pitch periods are looked for from 1.25 ms to 16.7 ms (800 ... 60 Hz), in
// 30 ms pieces of the source, on levels summed to about 8 kHz.
constexpr double kShortestPeriodSeconds = 0.00125;
constexpr double kLongestPeriodSeconds = 1.0 / 60.0;
constexpr double kPieceSeconds = 0.03;
constexpr int kPeriodRate = 8000;
// A piece is periodic when its normalised autocorrelation reaches this, and
// its period is the first lag whose peak comes near the highest one.
constexpr double kPeriodic = 0.7;
constexpr double kNearHighest = 0.9;

double StreamSegmentSeconds(double factor) {
    double seconds = kStreamSegmentSeconds;
    if (factor < 1.0)
        seconds = std::min(seconds, kStreamSpreadSeconds / (4.0 / 3.0 * (1.0 - factor)));
    if (factor > 1.0) seconds = std::min(seconds, kStreamSpreadSeconds * factor / (factor - 1.0));
    return std::max(seconds, kStreamShortestSeconds);
}

// Blocks of TimeStretch_ps, ten segments each. Each segment crossfades from
// the continuation of its copy into the lead-in of the next one, aligned by a
// search over a third of a segment: that window must hold a whole pitch
// period, or the two sides of a fade cannot be brought in phase and a steady
// tone swells and fades at the segment rate. So every block first measures
// the longest pitch period in the source it will read, and lengthens its
// segments to three periods and a little when the factor's length is short
// of that (up to 50 ms).
//
// A block's output span is chosen so that it ends exactly on a segment end:
// nothing is carried into the next call, whose first segment starts where
// the last lead-in ended (the library's own time map of the block end, kept
// here as the next read position). Carried segments would start at the next
// block's own map of the carry instead, a frame away at times: a click. The
// source span of each block is chosen so that its end maps onto the frame
// the time line gives, so the blocks never drift.
//
// The read positions move by a share of (ratio - 1) segments, the difference
// between the source and output spacing of a segment: a third when the
// stretch shortens, two thirds when it lengthens, the shares that put the
// onsets of tone bursts on the time line. The stream carries silence before
// and after the signal, so that every frame a block's segments, lead-ins,
// alignment windows and period search read lies inside it.
class StreamingStretch final : public BlockProcessor {
public:
    StreamingStretch(const Format& format, const StretchSettings& settings,
                     const Control& control)
        : BlockProcessor(format, format, control),
          factor_(settings.factor),
          ratio_(1.0 / settings.factor),
          longest_(std::max(3, detail::FramesOf(kStreamSegmentSeconds, format.sampleRate))),
          shortest_(std::min(longest_, std::max(3, std::min(
              std::max(kStreamEveryLagSegment,
                       detail::FramesOf(kStreamFineStepSeconds, format.sampleRate)),
              detail::FramesOf(StreamSegmentSeconds(settings.factor), format.sampleRate))))),
          decimation_(std::max(1, format.sampleRate / kPeriodRate)),
          piece_(std::max(1, detail::FramesOf(kPieceSeconds, format.sampleRate) / decimation_)),
          shortestLag_(std::max(1, detail::FramesOf(kShortestPeriodSeconds, format.sampleRate) /
                                       decimation_)),
          longestLag_(std::max(shortestLag_ + 2, detail::FramesOf(kLongestPeriodSeconds,
                                                                  format.sampleRate) / decimation_)),
          // The source one block of the longest segments reads, and two
          // segments more (its last lead-in, the shift and the search past it).
          searched_(static_cast<std::int64_t>(std::ceil(10.0 * longest_ * ratio_)) + 2 * longest_),
          reach_(longest_ + 16),
          before_(reach_ + std::max<std::int64_t>(0, -Shift(longest_))),
          // A block runs once the segment choice of the next one has its
          // source: up to a block of the longest segments past its own start,
          // and what that choice reads.
          lookahead_(static_cast<std::int64_t>(std::ceil(10.0 * longest_ * ratio_)) +
                     static_cast<std::int64_t>(std::ceil(ratio_)) + 2 + searched_ +
                     (longestLag_ + 1) * decimation_),
          after_(lookahead_ + 16),
          spliceMode_(SpliceMode(settings)),
          window_(format.BytesPerFrame()),
          dest_(static_cast<std::size_t>(11 * longest_) * format.BytesPerFrame(),
                detail::SilenceByte(format)),
          pending_(format.BytesPerFrame()) {
        window_.AppendFill(detail::SilenceByte(format), before_);
    }
    std::int64_t Latency() const noexcept override { return lookahead_; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override {
        return StretchedFrames(n, factor_);
    }

private:
    std::int64_t Shift(int segment) const {
        if (factor_ == 1.0) return 0;
        const double part = ratio_ > 1.0 ? 1.0 / 3.0 : 2.0 / 3.0;
        return static_cast<std::int64_t>(std::llround(part * segment * (ratio_ - 1.0)));
    }

    // Stream frame that output frame o maps onto, before the shift.
    std::int64_t Base(std::int64_t o) const {
        return before_ + static_cast<std::int64_t>(std::floor(static_cast<double>(o) * ratio_));
    }

    static int SpliceMode(const StretchSettings& settings) {
        Crossfade fade = settings.crossfade;
        if (fade == Crossfade::kMatched)
            fade = settings.splice == Splice::kNone ? Crossfade::kPower : Crossfade::kLinear;
        return static_cast<int>(settings.splice) | (static_cast<int>(fade) << 2);
    }

    // Frames of the stream a segment choice at `start` reads.
    std::int64_t SearchedEnd(std::int64_t start) const {
        return start + searched_ + (longestLag_ + 1) * decimation_;
    }

    // Level of stream frame f: its channels summed on the 16-bit scale.
    std::int32_t Level(std::int64_t f) const {
        std::int32_t v = 0;
        for (int c = 0; c < in_.channels; ++c)
            v += Sample16(in_, window_.At(0), (f - windowStart_) * in_.channels + c);
        return v;
    }

    // Segment frames for the block whose source starts at stream frame
    // `start`: the factor's length, or three times the longest pitch period
    // found in the source it reads and a little more.
    int ChooseSegment(std::int64_t start) {
        if (factor_ == 1.0 || spliceMode_ % 4 == 0) return shortest_;
        const std::size_t n = static_cast<std::size_t>(
            (SearchedEnd(start) - start) / decimation_);
        levels_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            const std::int64_t f = start + static_cast<std::int64_t>(i) * decimation_;
            for (int j = 0; j < decimation_; ++j) sum += Level(f + j);
            levels_[i] = sum;
        }
        const std::size_t piece = static_cast<std::size_t>(piece_);
        const std::size_t lags = static_cast<std::size_t>(longestLag_ + 2);
        cross_.resize(lags);
        std::int64_t period = 0;  // longest found, in decimated frames
        for (std::size_t at = 0; at + piece + lags <= n; at += piece) {
            const double* x = levels_.data() + at;
            detail::CrossSums(x, x, piece_, lags, cross_.data());
            double e0 = 0.0;
            for (std::size_t i = 0; i < piece; ++i) e0 += x[i] * x[i];
            if (e0 <= 0.0) continue;
            // Energy of the lagged piece, slid along.
            double el = e0;
            norm_.assign(lags, 0.0);
            for (std::size_t lag = 0; lag < lags; ++lag) {
                norm_[lag] = el > 0.0 ? cross_[lag] / std::sqrt(e0 * el) : 0.0;
                el += x[lag + piece] * x[lag + piece] - x[lag] * x[lag];
                el = std::max(el, 0.0);
            }
            double highest = 0.0;
            for (std::int64_t lag = shortestLag_; lag <= longestLag_; ++lag)
                highest = std::max(highest, norm_[static_cast<std::size_t>(lag)]);
            if (highest < kPeriodic) continue;
            for (std::int64_t lag = shortestLag_; lag <= longestLag_; ++lag) {
                const std::size_t l = static_cast<std::size_t>(lag);
                if (norm_[l] >= kNearHighest * highest && norm_[l] >= norm_[l - 1] &&
                    norm_[l] >= norm_[l + 1]) {
                    period = std::max(period, lag);
                    break;
                }
            }
        }
        if (period == 0) return shortest_;
        // The window is a third of a segment; one frame of it is the
        // crossing or the lag 0, and the period is known to a decimated frame.
        const std::int64_t window = (period + 1) * decimation_ + 2;
        return static_cast<int>(std::clamp<std::int64_t>(3 * window, shortest_, longest_));
    }

    Status Run() {
        const std::int64_t bpf = in_.BytesPerFrame();
        const std::int64_t available = before_ + consumed_ + (ending_ ? after_ : 0);
        const std::int64_t known = StretchedFrames(consumed_, factor_);
        while (produced_ < known) {
            if (Cancelled()) return Status::kCancelled;
            if (segment_ == 0) {
                const std::int64_t start = Base(produced_);
                if (SearchedEnd(start) > available) break;
                segment_ = ChooseSegment(start);
                origin_ = start + Shift(segment_);
            }
            const std::int64_t blockFrames = 10 * static_cast<std::int64_t>(segment_);
            const std::int64_t nextStart = Base(produced_ + blockFrames);
            if (SearchedEnd(nextStart) > available) break;
            const int nextSegment = ChooseSegment(nextStart);
            const std::int64_t nextOrigin = nextStart + Shift(nextSegment);
            const std::int64_t advance = std::max<std::int64_t>(1, nextOrigin - origin_);

            // Spans that give the block exactly ten segments of segment_
            // frames, and a source span whose map of the block end is
            // `advance` (half a frame above it, so the truncation lands on it).
            const double half = static_cast<double>(in_.sampleRate / 2);
            const double outputSpan = (static_cast<double>(blockFrames) + 0.5) / half;
            double sourceSpan = outputSpan;
            if (factor_ != 1.0)
                sourceSpan = outputSpan * (static_cast<double>(advance) + 0.5) /
                             static_cast<double>(blockFrames);
            const auto libraryBlock = static_cast<std::int64_t>(outputSpan * (in_.sampleRate / 2));
            const auto librarySegment = static_cast<std::int64_t>(in_.sampleRate * outputSpan / 20);
            const auto libraryAdvance = static_cast<std::int64_t>(
                static_cast<double>(blockFrames) * sourceSpan / outputSpan);
            if (libraryBlock != blockFrames || librarySegment != segment_ ||
                (factor_ != 1.0 && libraryAdvance != advance))
                return Status::kFailed;

            const std::int64_t first = origin_ - reach_;
            window_.Drop(first - windowStart_);
            windowStart_ = first;
            state_.readPos = static_cast<std::int32_t>((origin_ - windowStart_) * bpf);
            TimeStretch_ps(window_.At(0), dest_.data(), &state_, sourceSpan, outputSpan, spliceMode_);
            pending_.Append(dest_.data(), blockFrames);
            produced_ += blockFrames;
            segment_ = nextSegment;
            origin_ = factor_ == 1.0 ? nextOrigin : origin_ + advance;
        }
        std::int64_t n = std::min(known - emitted_, pending_.Frames());
        if (n > 0) {
            Emit(pending_.At(0), n);
            pending_.Drop(n);
            emitted_ += n;
        }
        return Status::kOk;
    }

    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        window_.Append(input, frames);
        return Run();
    }
    Status Flush() override {
        window_.AppendFill(detail::SilenceByte(in_), after_);
        return Run();
    }

    double factor_, ratio_;
    int longest_, shortest_;  // segment frames
    int decimation_, piece_, shortestLag_, longestLag_;
    std::int64_t searched_, reach_, before_, lookahead_, after_;
    int spliceMode_;
    detail::FrameQueue window_;
    std::int64_t windowStart_ = 0;  // stream frame of window_ frame 0
    std::vector<std::uint8_t> dest_;
    StretchState state_{in_.sampleRate, in_.bitsPerSample, in_.channels, 0, 0, 0, 0, 0};
    // ChooseSegment's scratch.
    std::vector<double> levels_, cross_, norm_;
    int segment_ = 0;             // segment frames of the next block; 0 before the first
    std::int64_t origin_ = 0;     // stream frame of the next block's output frame 0
    detail::FrameQueue pending_;  // made, but maybe past the end of the output
    std::int64_t produced_ = 0, emitted_ = 0;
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

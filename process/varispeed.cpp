// Varispeed: resampling by PitchShift, at one rate or along a glide from one
// rate to another, in bounded memory. Linear interpolation alone aliases
// what lies above the new Nyquist frequency when the rate rises, and images
// the top of the band whichever way it goes (at 44.1 kHz a 10 kHz harmonic
// leaves an image only 23 dB down). So the interpolation reads a copy of the
// source that libsoxr has low-passed below the new Nyquist frequency and
// oversampled 16 times (band_limit.cpp), where even a 20 kHz harmonic's
// images are 61 dB down.
//
// At one rate there is one copy. A glide goes through copies cut a semitone
// apart, each used while the rate stays below the one it was cut for, the
// next one faded in over the last half semitone before the rate passes it
// (or out over the first, going down), so the band follows the rate instead
// of staying at that of the highest rate reached throughout.
#include "varispeed.hpp"

#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "band_limit.hpp"
#include "block.hpp"

namespace tarnolim::process::detail {
namespace {

// Oversampling of the band-limited copies: a power of two, so that a
// position on a copy is the position on the source times it, exactly.
constexpr int kOversampling = 16;
// A glide's copies: cut for rates kLevels per octave apart, the next one
// faded in over the last kFade of each step.
constexpr double kLevels = 12.0;
constexpr double kFade = 0.5;

// Output frame k reads the signal at x = k (k g + r0), g = (r1 - r0) / 2N over
// all N output frames, with silence after the signal; each frame is one
// PitchShift call per copy it reads, at the fractional part of its position
// on the copy from the frame below. Which copies a frame reads, their
// starts and the blocks they are fed in depend on k and the signal alone, so
// the caller's block boundaries leave no trace.
class Varispeed final : public BlockProcessor {
public:
    Varispeed(const Format& format, double r0, double r1, std::int64_t inputFrames,
              const Control& control)
        : BlockProcessor(format, format, control),
          r0_(r0),
          r1_(r1),
          pad_(static_cast<std::int64_t>(std::ceil(std::max(r0, r1))) + 4),
          inputFrames_(inputFrames),
          source_(2 * format.channels),
          pair_(4 * static_cast<std::size_t>(format.channels)) {
        if (r0 != r1) total_ = Length(inputFrames, r0, r1, pad_);
        g_ = total_ > 0 ? (r1 - r0) * 0.5 / static_cast<double>(total_) : 0.0;
        if (r0 == r1) {
            copies_.resize(1);
            copies_[0].cutoff = std::min(1.0, 1.0 / r0);
            copies_[0].firstUse = 0;
            copies_[0].lastUse = INT64_MAX;
        } else {
            PlanGlide();
        }
        for (Copy& c : copies_) {
            c.frames.SetFrameBytes(2 * format.channels);
            if (c.firstUse >= 0) latency_ = std::max(latency_, BandLimiter::LatencyOf(c.cutoff));
        }
    }
    std::int64_t Latency() const noexcept override { return pad_ + 2 + latency_; }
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
    // A band-limited copy of the source, fed from source frame `origin`
    // on, as long as output frames firstUse ... lastUse read it.
    struct Copy {
        double cutoff = 1.0;  // of the source's Nyquist frequency
        std::int64_t firstUse = -1, lastUse = -1;  // -1: never read
        std::int64_t origin = 0;
        std::unique_ptr<BandLimiter> limiter;  // while it is fed
        FrameQueue frames;
        std::int64_t start = 0;     // copy frame at frames frame 0
        std::int64_t keepFrom = 0;  // copy frames before it are read no more
        std::int64_t fed = 0;       // source frames fed so far
        bool started = false, retired = false;
    };

    double Position(std::int64_t k) const {
        const double kd = static_cast<double>(k);
        return kd * (kd * g_ + r0_);
    }

    // Copy m of a glide is cut for the rate 2^(m / kLevels), m >= 0. A frame
    // at rate r, l = kLevels log2(r), reads copy max(0, ceil(l)), blended
    // towards the next by w over the top kFade of its step.
    void Select(std::int64_t k, int& m, double& w) const {
        if (copies_.size() == 1) {
            m = 0;
            w = 0.0;
            return;
        }
        const double l = kLevels * std::log2(r0_ + 2.0 * g_ * static_cast<double>(k));
        const double up = std::ceil(l);
        m = static_cast<int>(std::max(0.0, up));
        w = up < 0.0 ? 0.0 : std::clamp((l - (up - kFade)) / kFade, 0.0, 1.0);
        m = std::min(m, static_cast<int>(copies_.size()) - 1);
        if (m + 1 >= static_cast<int>(copies_.size())) w = 0.0;
    }

    // Where along the output each copy is read: copy 0 while l <= 0, copy
    // m > 0 while l lies in (m - 1 - kFade, m]. The rate is linear in k, so
    // each is one run of frames, found from the rates at its ends (with two
    // frames to spare either way).
    void PlanGlide() {
        const double top = std::max(r0_, r1_);
        const int count = static_cast<int>(std::max(0.0, std::ceil(kLevels * std::log2(top)))) + 2;
        copies_.resize(static_cast<std::size_t>(count));
        const double last = static_cast<double>(total_ - 1);
        for (int m = 0; m < count; ++m) {
            Copy& c = copies_[static_cast<std::size_t>(m)];
            c.cutoff = std::exp2(-m / kLevels);
            const double lo = m == 0 ? 0.0 : std::exp2((m - 1 - kFade) / kLevels);
            const double hi = std::exp2(m / kLevels);
            const double ka = (lo - r0_) / (2.0 * g_), kb = (hi - r0_) / (2.0 * g_);
            const double first = std::max(0.0, std::floor(std::min(ka, kb)) - 2.0);
            const double end = std::min(last, std::ceil(std::max(ka, kb)) + 2.0);
            if (!(first <= end)) continue;
            c.firstUse = static_cast<std::int64_t>(first);
            c.lastUse = static_cast<std::int64_t>(end);
        }
        // Each copy starts early enough for its filters to have settled by
        // the first frame that reads it, and is not kept before it.
        for (Copy& c : copies_) {
            if (c.firstUse < 0) continue;
            const double x = Position(c.firstUse);
            c.origin = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(x) - BandLimiter::LatencyOf(c.cutoff));
            c.keepFrom = std::max<std::int64_t>(
                0, static_cast<std::int64_t>((x - static_cast<double>(c.origin)) * kOversampling) - 2);
        }
    }

    // A piece of input at a time, so that the copies hold no more than a
    // piece and their latency of oversampled frames each.
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        const std::int64_t before = consumed_ - frames;
        for (std::int64_t at = 0; at < frames;) {
            const std::int64_t n = std::min<std::int64_t>(frames - at, 8192);
            // To 16 bits (8-bit bytes on the 16-bit scale).
            const std::uint8_t* piece = input + at * in_.BytesPerFrame();
            std::uint8_t* wide = source_.Grow(n, 0);
            if (in_.bitsPerSample == 16) {
                std::memcpy(wide, piece, static_cast<std::size_t>(n * in_.BytesPerFrame()));
            } else {
                for (std::int64_t s = 0; s < n * in_.channels; ++s) {
                    const auto v = static_cast<std::int16_t>((piece[s] - 128) * 256);
                    std::memcpy(wide + 2 * s, &v, 2);
                }
            }
            at += n;
            if (Status s = Feed(before + at); s != Status::kOk) return s;
            if (Status s = Run(before + at); s != Status::kOk) return s;
        }
        return Status::kOk;
    }

    Status Flush() override {
        // A glide was laid out for the length given up front.
        if (inputFrames_ >= 0 && consumed_ != inputFrames_) return Status::kBadArgument;
        if (total_ < 0) total_ = Length(consumed_, r0_, r1_, pad_);
        const std::int64_t end = consumed_ + pad_;
        source_.Grow(pad_, 0);
        if (Status s = Feed(end); s != Status::kOk) return s;
        for (Copy& c : copies_) {
            if (!c.limiter) continue;
            if (!c.limiter->Finish(c.frames)) return Status::kFailed;
            c.limiter.reset();
            // soxr's output may end a frame short of the input's span.
            const std::int64_t span = (end - c.origin) * kOversampling + 2;
            const std::int64_t held = c.start + c.frames.Frames();
            if (held < span) c.frames.AppendFill(0, span - held);
        }
        return Run(consumed_);
    }

    // Starts the copies whose origin the source has reached and feeds every
    // running copy the source up to frame `upTo`; then lets go of the source
    // that no copy still needs.
    Status Feed(std::int64_t upTo) {
        std::int64_t needed = upTo;
        for (Copy& c : copies_) {
            if (c.firstUse < 0 || c.retired) continue;
            if (!c.started) {
                if (c.origin > upTo) {
                    needed = std::min(needed, c.origin);
                    continue;
                }
                c.limiter = std::make_unique<BandLimiter>(in_.channels, kOversampling, c.cutoff);
                if (!c.limiter->Ready()) return Status::kFailed;
                c.started = true;
                c.fed = c.origin;
            }
            if (!c.limiter) continue;
            const std::int64_t n = upTo - c.fed;
            if (n > 0) {
                if (!c.limiter->Push(source_.At(c.fed - sourceStart_), n, c.frames))
                    return Status::kFailed;
                c.fed = upTo;
            }
            Trim(c, c.keepFrom);
        }
        needed = std::max(needed, sourceStart_);
        source_.Drop(needed - sourceStart_);
        sourceStart_ = needed;
        return Status::kOk;
    }

    static void Trim(Copy& c, std::int64_t from) {
        const std::int64_t drop = std::min(from - c.start, c.frames.Frames());
        if (drop > 0) {
            c.frames.Drop(drop);
            c.start += drop;
        }
    }

    // Reads copy c at source position x into the 16-bit frame `out`; false
    // while the copy does not reach that far yet.
    bool Read(Copy& c, double x, const std::uint8_t*& out) {
        const double p = (x - static_cast<double>(c.origin)) * kOversampling;
        const std::int64_t i = static_cast<std::int64_t>(p);
        if (i < c.start || i + 1 >= c.start + c.frames.Frames()) return false;
        c.keepFrom = std::max(c.keepFrom, i);
        const double fraction = p - static_cast<double>(i);
        PitchShift(c.frames.At(i - c.start), pair_.data(), 16, in_.channels, 0, 2, 0, 2,
                   fraction, fraction);
        out = pair_.data() + 2 * in_.channels;
        return true;
    }

    // Makes the frames that the source up to frame `taken` allows.
    Status Run(std::int64_t taken) {
        const int channels = in_.channels;
        // Frames certainly part of the output.
        const std::int64_t known = total_ >= 0 ? total_ : Length(taken, r0_, r1_, pad_);
        std::int16_t mixed[2], first[2];
        for (; k_ < known; ++k_) {
            if ((k_ & 4095) == 0 && Cancelled()) return Status::kCancelled;
            const double x = Position(k_);
            int m;
            double w;
            Select(k_, m, w);
            Copy& a = copies_[static_cast<std::size_t>(m)];
            const std::uint8_t* frame = nullptr;
            if (a.firstUse < 0 || !Read(a, x, frame)) {
                if (ending_) return Status::kFailed;
                break;
            }
            std::memcpy(first, frame, 2 * static_cast<std::size_t>(channels));
            if (w > 0.0) {
                Copy& b = copies_[static_cast<std::size_t>(m) + 1];
                if (b.firstUse < 0 || !Read(b, x, frame)) {
                    if (ending_) return Status::kFailed;
                    break;
                }
                std::memcpy(mixed, frame, 2 * static_cast<std::size_t>(channels));
                for (int ch = 0; ch < channels; ++ch)
                    mixed[ch] = static_cast<std::int16_t>(std::clamp<long>(
                        std::lround(first[ch] + w * (mixed[ch] - first[ch])), -32768, 32767));
            } else {
                std::memcpy(mixed, first, sizeof first);
            }
            std::uint8_t* out = EmitSpace(1);
            if (in_.bitsPerSample == 16) {
                std::memcpy(out, mixed, 2 * static_cast<std::size_t>(channels));
            } else {
                // Back to 8 bits, rounded to the nearest step.
                for (int ch = 0; ch < channels; ++ch)
                    out[ch] = static_cast<std::uint8_t>(std::clamp((mixed[ch] + 128 + 32768) >> 8, 0, 255));
            }
        }
        // Copies whose last reader has gone are let go.
        for (Copy& c : copies_) {
            if (c.retired || c.firstUse < 0) continue;
            if (c.lastUse < k_) {
                c.limiter.reset();
                c.frames = FrameQueue(2 * channels);  // and its storage with it
                c.retired = true;
            } else {
                Trim(c, c.keepFrom);
            }
        }
        return Status::kOk;
    }

    double r0_, r1_, g_ = 0.0;
    std::int64_t pad_;
    std::int64_t inputFrames_;
    std::int64_t total_ = -1;  // output frames, known up front for a glide
    std::int64_t latency_ = 0;
    std::vector<Copy> copies_;
    FrameQueue source_;  // 16-bit source frames not yet fed to every copy
    std::int64_t sourceStart_ = 0;
    std::vector<std::uint8_t> pair_;
    std::int64_t k_ = 0;
};

// At a rate of 1 throughout there is nothing to resample: the input is the
// output.
class Copier final : public BlockProcessor {
public:
    Copier(const Format& format, std::int64_t inputFrames, const Control& control)
        : BlockProcessor(format, format, control), inputFrames_(inputFrames) {}
    std::int64_t Latency() const noexcept override { return 0; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return std::max<std::int64_t>(1, n); }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        Emit(input, frames);
        return Status::kOk;
    }
    Status Flush() override {
        if (inputFrames_ >= 0 && consumed_ != inputFrames_) return Status::kBadArgument;
        // An empty input still gives one frame of silence.
        if (consumed_ == 0) EmitSpace(1);
        return Status::kOk;
    }
    std::int64_t inputFrames_;
};

}  // namespace

std::unique_ptr<Processor> MakeVarispeed(const Format& format, double r0, double r1,
                                         std::int64_t inputFrames, const Control& control) {
    if (r0 == 1.0 && r1 == 1.0) return std::make_unique<Copier>(format, inputFrames, control);
    return std::make_unique<Varispeed>(format, r0, r1, inputFrames, control);
}

}  // namespace tarnolim::process::detail

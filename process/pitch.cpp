// Pitch shift: grains resampled by PitchShift_ps and crossfaded by
// PitchShift_ff (duration kept), or plain resampling (varispeed.cpp).
#include <tarnolim.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "block.hpp"
#include "correlation.hpp"
#include "grain_shift.hpp"
#include "varispeed.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;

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

double RateOf(double semitones) { return std::pow(2.0, semitones / 12.0); }

// The grains are planned over a stretch of signal at a time (grain_shift.cpp
// works on whole buffers, at several times the rate), so a long signal goes
// in chunks of kChunk output frames. Each chunk is shifted with margins of
// the signal on either side, so that its grains and the band-limiting
// filters near its edges see what they would in one pass, and joins the
// previous chunk by a linear crossfade over the first `join` frames. The two
// chunks' grains continue each other on their own terms, so at the join the
// new chunk is read `lag` frames off its own time line, the lag within one
// period of a low voice (12.5 ms) that best matches the old chunk there,
// with a small preference for no lag: the time line wanders by at most that
// period and comes back. A signal no longer than one chunk with its margins
// is shifted in one piece. Up to one chunk per thread, as many as fit a
// memory budget (fifteen for stereo at 44.1 kHz), is shifted at a time; the
// joins follow in order, so the result does not depend on the thread count.
// Memory follows the chunks, not the signal.
class GrainShifter final : public BlockProcessor {
public:
    GrainShifter(const Format& format, double ratio, const Control& control)
        : BlockProcessor(format, format, control),
          ratio_(ratio),
          chunk_(static_cast<std::int64_t>(format.sampleRate) * 4),
          margin_(format.sampleRate / 10),
          join_(std::max(1, format.sampleRate / 50)),
          maxLag_(std::max(1, format.sampleRate / 80)),
          batch_(BatchOf(control.threads, format, chunk_)) {}
    std::int64_t Latency() const noexcept override {
        return static_cast<std::int64_t>(batch_) * chunk_ + 2 * (margin_ + maxLag_) + join_;
    }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    // A chunk of a batch: signal frames first ... end - 1 and the shifted
    // frames.
    struct Piece {
        std::int64_t first = 0, end = 0;
        bool last = false;
        std::vector<std::int16_t> shifted;
        detail::GrainScratch scratch;
        Status status = Status::kOk;
    };

    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        // The signal is held as 16-bit working values, which the chunks
        // read in place.
        const std::size_t have = signal_.size();
        signal_.resize(have + static_cast<std::size_t>(frames * in_.channels));
        const std::int64_t samples = frames * in_.channels;
        if (in_.bitsPerSample == 16)
            std::memcpy(signal_.data() + have, input, static_cast<std::size_t>(samples) * 2);
        else
            for (std::int64_t i = 0; i < samples; ++i)
                signal_[have + static_cast<std::size_t>(i)] = Sample16(in_, input, i);
        return Run();
    }
    Status Flush() override { return Run(); }

    Status Run() {
        if (consumed_ == 0) return Status::kOk;
        for (;;) {
            // The chunks whose signal is in hand, up to batch_ of them; they
            // are shifted side by side, then joined in turn. Until the input
            // ends, a batch waits until it is full.
            // The pieces and their buffers stay from batch to batch.
            pieces_.resize(batch_);
            std::size_t count = 0;
            for (std::int64_t k = next_; count < batch_; ++k) {
                const std::int64_t begin = k * chunk_;
                // Signal frames the chunk reads at any lag, margins included.
                const std::int64_t reach = begin + chunk_ + join_ + 2 * maxLag_ + margin_;
                if (!ending_ && consumed_ < reach) break;
                Piece& piece = pieces_[count++];
                piece.last = ending_ && consumed_ <= reach;
                piece.first = std::max<std::int64_t>(0, begin - maxLag_ - margin_);
                piece.end = piece.last ? consumed_ : reach;
                if (piece.last) break;
            }
            if (count == 0 || (!ending_ && count < batch_)) return Status::kOk;
            detail::ParallelFor(control_.threads, count, [&](std::size_t i) {
                Piece& piece = pieces_[i];
                piece.status = detail::Guarded([&] { return Shift(piece); });
            });
            for (std::size_t i = 0; i < count; ++i) {
                const Piece& piece = pieces_[i];
                if (piece.status != Status::kOk) return piece.status;
                if (Status s = Join(piece.first, piece.end, piece.last, piece.shifted);
                    s != Status::kOk || piece.last)
                    return s;
            }
        }
    }

    // Emits chunk next_ from its shifted frames first ... end - 1 (at its
    // lag, crossfaded over the join), holds the frames over the next join and
    // moves on to the next chunk.
    Status Join(std::int64_t first, std::int64_t end, bool last,
                const std::vector<std::int16_t>& shifted) {
        const int c = in_.channels;
        const std::int64_t begin = next_ * chunk_;    // output frames begin ...
        const std::int64_t boundary = begin + chunk_;  // ... boundary, then the join
        // Frame t of the chunk's time line, silence outside what was shifted.
        auto at = [&](std::int64_t t, int ch) -> std::int32_t {
            return t < first || t >= end ? 0 : shifted[static_cast<std::size_t>((t - first) * c + ch)];
        };
        if (!held_.empty()) lag_ = BestLag(at, begin);
        const std::int64_t stop = last ? consumed_ : boundary;
        const std::int64_t count = stop - begin;
        std::uint8_t* out = EmitSpace(count);  // silence to begin with
        // The crossfade from the held frames, then the chunk's own frames
        // where it has them.
        const std::int64_t fade = held_.empty() ? 0 : std::min<std::int64_t>(join_, count);
        for (std::int64_t j = 0; j < fade; ++j)
            for (int ch = 0; ch < c; ++ch) {
                const std::int64_t v = at(begin + j + lag_, ch);
                Store(in_, out, j * c + ch,
                      static_cast<std::int16_t>(
                          (held_[static_cast<std::size_t>(j * c + ch)] * (join_ - j) + v * j) / join_));
            }
        const std::int64_t from = std::max(fade, first - begin - lag_);
        const std::int64_t to = std::min(count, end - begin - lag_);
        const std::int64_t offset = (begin + lag_ - first) * c;  // of output sample 0 in shifted
        if (from < to && in_.bitsPerSample == 16)
            std::memcpy(out + from * c * 2, shifted.data() + offset + from * c,
                        static_cast<std::size_t>((to - from) * c) * 2);
        else
            for (std::int64_t s = from * c; s < to * c; ++s)
                Store(in_, out, s, shifted[static_cast<std::size_t>(offset + s)]);
        held_.clear();
        if (last) return Status::kOk;
        for (std::int64_t t = boundary; t < boundary + join_; ++t)
            for (int ch = 0; ch < c; ++ch) held_.push_back(at(t + lag_, ch));
        ++next_;
        // Signal frames before the next chunk's reach back are read no more.
        const std::int64_t keepFrom = std::max<std::int64_t>(0, boundary - maxLag_ - margin_);
        const auto drop = static_cast<std::size_t>((keepFrom - sourceStart_) * in_.channels);
        if (2 * drop >= signal_.size()) {
            signal_.erase(signal_.begin(), signal_.begin() + static_cast<std::ptrdiff_t>(drop));
            sourceStart_ = keepFrom;
        }
        return Status::kOk;
    }

    // The lag within +-maxLag_ whose frames over the join are nearest to the
    // held ones (squared differences, weighed up by up to half at the
    // largest lags). Each sum is held^2 - 2 held.new + new^2 per channel:
    // the cross terms side by side by CrossSums, the new frames' energies
    // sliding along in integers. Every term is an integer far below 2^53, so
    // the sums are exact, as a plain loop's would be.
    template <typename At>
    int BestLag(const At& at, std::int64_t begin) {
        const int c = in_.channels;
        const std::size_t count = static_cast<std::size_t>(2 * maxLag_ + 1);
        const std::size_t span = count + static_cast<std::size_t>(join_) - 1;
        lagScore_.assign(count, 0.0);
        lagRef_.resize(static_cast<std::size_t>(join_));
        lagRow_.resize(span);
        lagCross_.resize(count);
        for (int ch = 0; ch < c; ++ch) {
            std::int64_t held = 0;
            for (std::int64_t j = 0; j < join_; ++j) {
                const std::int64_t v = held_[static_cast<std::size_t>(j * c + ch)];
                lagRef_[static_cast<std::size_t>(j)] = static_cast<double>(v);
                held += v * v;
            }
            for (std::size_t k = 0; k < span; ++k)
                lagRow_[k] = at(begin - maxLag_ + static_cast<std::int64_t>(k), ch);
            detail::CrossSums(lagRef_.data(), lagRow_.data(), join_, count, lagCross_.data());
            std::int64_t energy = 0;
            for (int j = 0; j < join_; ++j) {
                const auto v = static_cast<std::int64_t>(lagRow_[static_cast<std::size_t>(j)]);
                energy += v * v;
            }
            for (std::size_t k = 0; k < count; ++k) {
                lagScore_[k] += static_cast<double>(held + energy) - 2.0 * lagCross_[k];
                if (k + 1 == count) break;
                const auto out = static_cast<std::int64_t>(lagRow_[k]);
                const auto in = static_cast<std::int64_t>(lagRow_[k + static_cast<std::size_t>(join_)]);
                energy += in * in - out * out;
            }
        }
        int best = 0;
        double bestScore = 0.0;
        for (int lag = -maxLag_; lag <= maxLag_; ++lag) {
            const double score = lagScore_[static_cast<std::size_t>(lag + maxLag_)] *
                                 (1.0 + 0.5 * std::abs(lag) / maxLag_);
            if (lag == -maxLag_ || score < bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    }

    // Grains of a band-limited oversampled copy of signal frames first ...
    // end - 1, placed to keep the time line and to continue each other in
    // phase.
    Status Shift(Piece& piece) {
        const std::int64_t frames = piece.end - piece.first;
        return detail::GrainPitchShift(
            signal_.data() + (piece.first - sourceStart_) * in_.channels, frames, in_.channels,
            in_.sampleRate, ratio_,
            [this](std::int64_t) { return !Cancelled(); }, piece.shifted, piece.scratch);
    }

    // Chunks shifted side by side: one per thread (one per core the process
    // may use, when the count is left open), as many as keep their
    // buffers within kBatchBytes. A chunk in flight holds its signal, its
    // shifted frames and its output, two libsoxr resamplers and the grains'
    // windows: some kChunkBytesPerSample bytes for each of its samples, 4.3 MB
    // for stereo at 44.1 kHz, so fifteen at once there (a command then peaks
    // near 75 MB), and fewer at higher rates.
    static constexpr double kBatchBytes = 64e6;
    static constexpr double kChunkBytesPerSample = 12.0;
    static std::size_t BatchOf(int threads, const Format& format, std::int64_t chunk) {
        const std::size_t n = threads > 0 ? static_cast<std::size_t>(threads) : detail::UsableCores();
        const double perChunk = kChunkBytesPerSample * static_cast<double>(chunk) * format.channels;
        const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor(kBatchBytes / perChunk)));
        return std::min(n, fit);
    }

    double ratio_;
    std::int64_t chunk_;
    int margin_, join_, maxLag_;
    std::size_t batch_;
    std::vector<std::int16_t> signal_;  // the signal from frame sourceStart_ on
    std::int64_t sourceStart_ = 0;
    std::int64_t next_ = 0;          // the next chunk
    int lag_ = 0;                    // the current chunk's lag
    std::vector<std::int64_t> held_; // the last chunk's frames over the join
    std::vector<Piece> pieces_;
    std::vector<double> lagRef_, lagRow_, lagCross_, lagScore_;  // BestLag's sums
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
        const double r0 = RateOf(settings.semitones);
        if (!settings.varispeed) {
            processor = std::make_unique<GrainShifter>(format, r0, control);
        } else {
            const double r1 = settings.glide ? RateOf(settings.glideTo) : r0;
            processor = detail::MakeVarispeed(format, r0, r1,
                                              settings.glide ? settings.inputFrames : -1, control);
        }
        return Status::kOk;
    });
}

}  // namespace tarnolim::process

// Formant shift: ShiftWaveFormant over windowed blocks that overlap by three
// quarters, each channel through a spectrally tilted copy (ShiftTilted).
// Each block is shaped by a sine window before the shift and again after it;
// the squared sine windows four hops apart sum to 2, so halving the
// overlapped sum restores the level.
//
// Positions below are in the padded stream: block - hop frames of silence,
// then the signal, then silence. Block b covers frames b * hop ... + block;
// once it is added, every frame before the next block's start is final.
#include <tarnolim.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;

constexpr int kSineWindow = 3;
// Blocks of at least 80 ms, a power of two: seven periods of a 90 Hz voice,
// whose harmonics then lie eight bins apart or more. At 40 ms they lay four
// apart, too close for the library's +-2-bin peak reading, and such voices
// came out nearly unshifted.
constexpr double kBlockSeconds = 0.08;
// The tilt the library's spacing estimate is fed (see ShiftTilted).
constexpr double kTiltFromHz = 60.0;
constexpr double kTiltToHz = 1500.0;
// The peak the tilted copy is brought to, and how often its level is
// quartered when the shift saturates it.
constexpr double kTiltedPeak = 16384.0;
constexpr int kHeadroomAttempts = 3;
// Blocks shifted together, spread over the threads.
constexpr std::size_t kBatchBlocks = 64;

int BlockFramesFor(int sampleRate) {
    int n = 256;
    while (n < kBlockSeconds * sampleRate) n *= 2;
    return n;
}

class FormantShifter final : public BlockProcessor {
public:
    FormantShifter(const Format& format, double ratio, const Control& control)
        : BlockProcessor(format, format, control),
          ratio_(ratio),
          block_(BlockFramesFor(format.sampleRate)),
          hop_(block_ / 4),
          before_(block_ - hop_),
          source_(format.BytesPerFrame()) {
        source_.AppendFill(detail::SilenceByte(format), before_);
    }
    std::int64_t Latency() const noexcept override { return block_; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        source_.Append(input, frames);
        return Run();
    }
    Status Flush() override {
        // Silence after the end, for the blocks that run past it.
        source_.AppendFill(detail::SilenceByte(in_), block_);
        return Run();
    }

    // Shifts every block whose frames are in hand, then emits what is final.
    Status Run() {
        const int bpf = in_.BytesPerFrame();
        const std::int64_t streamEnd = before_ + consumed_;  // padded frames the signal reaches
        std::vector<std::int64_t> starts;
        for (std::int64_t start = next_;; start += hop_) {
            bool ready = ending_ ? start < streamEnd
                                     : start + block_ <= sourceStart_ + source_.Frames();
            if (!ready) break;
            starts.push_back(start);
        }
        for (std::size_t first = 0; first < starts.size(); first += kBatchBlocks) {
            if (Cancelled()) return Status::kCancelled;
            std::size_t count = std::min(kBatchBlocks, starts.size() - first);
            work_.resize(count * static_cast<std::size_t>(block_) * bpf);
            // Scratch of every block of the batch, taken here: the blocks
            // are shifted on worker threads, where nothing may throw.
            scratch_.resize(count * ScratchDoubles());
            scratch16_.resize(count * 2 * static_cast<std::size_t>(block_));
            detail::ParallelFor(control_.threads, count, [&](std::size_t i) {
                std::uint8_t* w = work_.data() + i * block_ * bpf;
                std::memcpy(w, source_.At(starts[first + i] - sourceStart_),
                            static_cast<std::size_t>(block_) * bpf);
                Shift(w, scratch_.data() + i * ScratchDoubles(),
                      scratch16_.data() + i * 2 * static_cast<std::size_t>(block_));
            });
            for (std::size_t i = 0; i < count; ++i) Accumulate(starts[first + i], i);
            next_ = starts[first + count - 1] + hop_;
            // Source frames before the next block's start are read no more.
            source_.Drop(next_ - sourceStart_);
            sourceStart_ = next_;
            EmitUpTo(next_);
        }
        if (ending_) EmitUpTo(streamEnd);
        return Status::kOk;
    }

    // A silent block stays silent: it is left out of the sum.
    std::size_t ScratchDoubles() const { return 2 * (static_cast<std::size_t>(block_) / 2 + 1); }

    // scratch holds ScratchDoubles() doubles, scratch16 2 * block_ values.
    void Shift(std::uint8_t* w, double* scratch, std::int16_t* scratch16) const {
        const std::uint8_t silence = detail::SilenceByte(in_);
        const std::size_t bytes = static_cast<std::size_t>(block_) * in_.BytesPerFrame();
        if (std::all_of(w, w + bytes, [&](std::uint8_t b) { return b == silence; })) return;
        WndFunc(w, block_, in_.bitsPerSample, in_.channels, kSineWindow);
        const int c = in_.channels;
        std::int16_t* x = scratch16;
        for (int ch = 0; ch < c; ++ch) {
            for (int i = 0; i < block_; ++i) {
                const std::size_t s = static_cast<std::size_t>(i * c + ch);
                if (in_.bitsPerSample == 8) {
                    x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((w[s] - 128) * 256);
                } else {
                    std::memcpy(&x[static_cast<std::size_t>(i)], w + 2 * s, 2);
                }
            }
            ShiftTilted(x, scratch, scratch16 + block_);
            for (int i = 0; i < block_; ++i) {
                const std::size_t s = static_cast<std::size_t>(i * c + ch);
                const std::int16_t v = x[static_cast<std::size_t>(i)];
                if (in_.bitsPerSample == 8)
                    w[s] = static_cast<std::uint8_t>(v / 256 + 128);
                else
                    std::memcpy(w + 2 * s, &v, 2);
            }
        }
        WndFunc(w, block_, in_.bitsPerSample, in_.channels, kSineWindow);
    }

    // The spectrum falling 6 dB per octave from kTiltFromHz to kTiltToHz,
    // and flat beyond: the gain that bin k is multiplied by.
    double Tilt(int k) const {
        const double hz = static_cast<double>(k) * in_.sampleRate / block_;
        return kTiltFromHz / std::clamp(hz, kTiltFromHz, kTiltToHz);
    }

    // ShiftWaveFormant on one channel of 16-bit values through a tilted
    // copy: the library finds the harmonic spacing from the strongest bin,
    // read as one of the first four harmonics, but the strongest bin of a low
    // voice is often its fifth to eighth harmonic, under the first formant,
    // and the spacing comes out twice too wide. Tilted, the lowest harmonics
    // are the strongest. The tilt is undone afterwards; since a shift takes
    // every harmonic's level from one 1 / ratio as far up, a tilt that falls
    // as a power of the frequency changes the result only by a constant gain,
    // which the library's own level restoration and the untilting absorb.
    // A block whose transforms cannot get their memory is left unshifted.
    void ShiftTilted(std::int16_t* x, double* scratch, std::int16_t* tilted) const {
        const int bins = block_ / 2 + 1;
        double* magnitude = scratch;
        double* phase = scratch + bins;
        if (FFTWave(x, magnitude, phase, block_) != 0) return;
        for (int k = 0; k < bins; ++k) magnitude[k] *= Tilt(k);
        if (InvFFTWave(tilted, magnitude, phase, block_) != 0) return;
        // Bring the tilted block to half of full scale, for its precision,
        // and leave the shift the other half: a shift that pulls a strong
        // formant down onto the favoured low harmonics raises the peaks (by
        // a quarter on vowels), and a clipped sample, once untilted, is
        // noise 28 dB up at the top of the band that buries the moved upper
        // formants. A shift that saturates all the same is run again on the
        // tilted copy at a quarter of the level (an exact scaling).
        int peak = 1;
        for (int i = 0; i < block_; ++i) peak = std::max(peak, std::abs(static_cast<int>(tilted[i])));
        double scale = kTiltedPeak / peak;
        for (int k = 0; k < bins; ++k) magnitude[k] *= scale;
        for (int attempt = 0;; ++attempt) {
            if (InvFFTWave(tilted, magnitude, phase, block_) != 0) return;
            ShiftWaveFormant(tilted, block_, 16, 1, 0, ratio_);
            const bool saturated = std::any_of(tilted, tilted + block_, [](std::int16_t v) {
                return v == INT16_MAX || v == INT16_MIN;
            });
            if (!saturated || attempt == kHeadroomAttempts - 1) break;
            for (int k = 0; k < bins; ++k) magnitude[k] *= 0.25;
            scale *= 0.25;
        }
        if (FFTWave(tilted, magnitude, phase, block_) != 0) return;
        for (int k = 0; k < bins; ++k) magnitude[k] /= Tilt(k) * scale;
        InvFFTWave(x, magnitude, phase, block_);
    }

    // Adds shifted block i of the batch, as centred sample values, at `start`.
    void Accumulate(std::int64_t start, std::size_t i) {
        const int c = in_.channels;
        const std::uint8_t* w = work_.data() + i * block_ * in_.BytesPerFrame();
        std::int64_t need = start + block_ - sumStart_;
        if (static_cast<std::int64_t>(sum_.size()) < need * c)
            sum_.resize(static_cast<std::size_t>(need * c), 0);
        std::int32_t* acc = sum_.data() + (start - sumStart_) * c;
        for (int s = 0; s < block_ * c; ++s) {
            if (in_.bitsPerSample == 8) {
                acc[s] += w[s] - 128;
            } else {
                std::int16_t v;
                std::memcpy(&v, w + 2 * s, 2);
                acc[s] += v;
            }
        }
    }

    // Emits the signal's frames before padded frame `end` and forgets them.
    void EmitUpTo(std::int64_t end) {
        const int c = in_.channels;
        end = std::min(end, before_ + consumed_);
        std::int64_t from = std::max(emitted_ + before_, sumStart_);
        if (end <= from) return;
        if (static_cast<std::int64_t>(sum_.size()) < (end - sumStart_) * c)
            sum_.resize(static_cast<std::size_t>((end - sumStart_) * c), 0);
        std::uint8_t* out = EmitSpace(end - from);
        for (std::int64_t s = 0; s < (end - from) * c; ++s) {
            std::int32_t v = sum_[static_cast<std::size_t>((from - sumStart_) * c + s)] / 2;
            if (in_.bitsPerSample == 8) {
                out[s] = static_cast<std::uint8_t>(std::clamp(v + 128, 0, 255));
            } else {
                std::int16_t x = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
                std::memcpy(out + 2 * s, &x, 2);
            }
        }
        emitted_ += end - from;
        sum_.erase(sum_.begin(), sum_.begin() + (end - sumStart_) * c);
        sumStart_ = end;
    }

    double ratio_;
    int block_, hop_;
    std::int64_t before_;
    detail::FrameQueue source_;
    std::int64_t sourceStart_ = 0;  // padded frame of source_ frame 0
    std::int64_t next_ = 0;         // padded frame where the next block starts
    std::vector<std::int32_t> sum_; // overlapped sum from padded frame sumStart_
    std::int64_t sumStart_ = 0;
    std::int64_t emitted_ = 0;      // signal frames emitted
    std::vector<std::uint8_t> work_;
    std::vector<double> scratch_;
    std::vector<std::int16_t> scratch16_;
};

}  // namespace

Status CreateFormantShift(const Format& format, const FormantSettings& settings,
                          const Control& control, std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (!(settings.ratio >= 0.25 && settings.ratio <= 4.0)) return Status::kBadArgument;
    return detail::Guarded([&] {
        processor = std::make_unique<FormantShifter>(format, settings.ratio, control);
        return Status::kOk;
    });
}

}  // namespace tarnolim::process

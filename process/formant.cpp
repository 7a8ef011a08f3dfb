// Formant shift: ShiftWaveFormant over windowed blocks that overlap by three
// quarters. Each block is shaped by a sine window before the shift and again
// after it; the squared sine windows four hops apart sum to 2, so halving the
// overlapped sum restores the level.
//
// Positions below are in the padded stream: block - hop frames of silence,
// then the signal, then silence. Block b covers frames b * hop ... + block;
// once it is added, every frame before the next block's start is final.
#include <tarnolim.h>

#include <cmath>

#include "block.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;

constexpr int kSineWindow = 3;
// Blocks of at least 40 ms, a power of two: enough bins to resolve the
// harmonics of a low voice.
constexpr double kBlockSeconds = 0.04;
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
            detail::ParallelFor(control_.threads, count, [&](std::size_t i) {
                std::uint8_t* w = work_.data() + i * block_ * bpf;
                std::memcpy(w, source_.At(starts[first + i] - sourceStart_),
                            static_cast<std::size_t>(block_) * bpf);
                Shift(w);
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
    void Shift(std::uint8_t* w) const {
        const std::uint8_t silence = detail::SilenceByte(in_);
        const std::size_t bytes = static_cast<std::size_t>(block_) * in_.BytesPerFrame();
        if (std::all_of(w, w + bytes, [&](std::uint8_t b) { return b == silence; })) return;
        WndFunc(w, block_, in_.bitsPerSample, in_.channels, kSineWindow);
        ShiftWaveFormant(w, block_, in_.bitsPerSample, in_.channels, 0, ratio_);
        WndFunc(w, block_, in_.bitsPerSample, in_.channels, kSineWindow);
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

// Formant shift: ShiftWaveFormant over windowed blocks that overlap by three
// quarters. Each block is shaped by a sine window before the shift and again
// after it; the squared sine windows four hops apart sum to 2, so halving the
// overlapped sum restores the level.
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

int BlockFramesFor(int sampleRate) {
    int n = 256;
    while (n < kBlockSeconds * sampleRate) n *= 2;
    return n;
}

class FormantShifter final : public BlockProcessor {
public:
    FormantShifter(const Format& format, double ratio, const Control& control)
        : BlockProcessor(format, format, control), ratio_(ratio), input_(format.BytesPerFrame()) {}
    std::int64_t Latency() const noexcept override { return INT64_MAX; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        input_.Append(input, frames);
        return Status::kOk;
    }
    Status Flush() override {
        const int block = BlockFramesFor(in_.sampleRate);
        const int hop = block / 4;
        const std::int64_t frames = input_.Frames();
        const std::int64_t before = block - hop;
        const int bpf = in_.BytesPerFrame();
        const int channels = in_.channels;
        const bool eightBit = in_.bitsPerSample == 8;
        const std::uint8_t silence = detail::SilenceByte(in_);

        std::vector<std::uint8_t> source(static_cast<std::size_t>((before + frames + block) * bpf),
                                         silence);
        std::memcpy(source.data() + before * bpf, input_.At(0),
                    static_cast<std::size_t>(frames * bpf));
        input_.Clear();
        // Overlapped sum of the shifted blocks, as centred sample values.
        std::vector<std::int32_t> sum(source.size() / (eightBit ? 1 : 2), 0);
        std::vector<std::uint8_t> work(static_cast<std::size_t>(block) * bpf);
        for (std::int64_t start = 0; start < before + frames; start += hop) {
            std::memcpy(work.data(), source.data() + start * bpf, work.size());
            if (std::all_of(work.begin(), work.end(), [&](std::uint8_t b) { return b == silence; }))
                continue;
            WndFunc(work.data(), block, in_.bitsPerSample, channels, kSineWindow);
            ShiftWaveFormant(work.data(), block, in_.bitsPerSample, channels, 0, ratio_);
            WndFunc(work.data(), block, in_.bitsPerSample, channels, kSineWindow);
            std::int32_t* acc = sum.data() + start * channels;
            for (int i = 0; i < block * channels; ++i) {
                if (eightBit) {
                    acc[i] += work[static_cast<std::size_t>(i)] - 128;
                } else {
                    std::int16_t v;
                    std::memcpy(&v, work.data() + 2 * i, 2);
                    acc[i] += v;
                }
            }
            if (Cancelled()) return Status::kCancelled;
        }
        std::uint8_t* out = EmitSpace(frames);
        for (std::int64_t i = 0; i < frames * channels; ++i) {
            std::int32_t v = sum[static_cast<std::size_t>(before * channels + i)] / 2;
            if (eightBit) {
                out[i] = static_cast<std::uint8_t>(std::clamp(v + 128, 0, 255));
            } else {
                std::int16_t s = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
                std::memcpy(out + 2 * i, &s, 2);
            }
        }
        return Status::kOk;
    }

    double ratio_;
    detail::FrameQueue input_;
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

// Level operations block by block: the equaliser (its filter history carries
// across blocks, so the result is that of one pass), constant gain, fades,
// the channel matrix and mixing.
#include <tarnolim.h>

#include <cmath>

#include "block.hpp"

namespace tarnolim::process {
namespace {

using detail::BlockProcessor;
using detail::ToInt;

// Every routine below takes an int count of frames or bytes.
constexpr std::int64_t kChunkFrames = 32768;

// Works on a copy: each chunk is copied into the output and filtered there, so the caller's input
// stays untouched.
class Equalizer final : public BlockProcessor {
public:
    Equalizer(const Format& format, const EqualizerSettings& settings, const Control& control)
        : BlockProcessor(format, format, control),
          volume_(settings.volume),
          balance_(settings.balance),
          work_(kChunkFrames) {
        EqSettings eq{};
        eq.sampleRate = format.sampleRate;
        eq.sharpness = settings.sharpness;
        // Bands the caller leaves out keep the 0 dB gain of the zeroed struct and get a centre of
        // 1000 Hz instead of 0 Hz.
        for (int k = 0; k < 10; ++k) eq.centreHz[k] = 1000.0;
        // Writes one entry per band with no bound of its own; CreateEqualizer has already refused
        // more than ten.
        for (std::size_t k = 0; k < settings.bands.size(); ++k) {
            eq.centreHz[k] = settings.bands[k].centreHz;
            eq.gainDb[k] = settings.bands[k].gainDb;
        }
        // Sets up block_ once, before the first Consume. Each Equalize call then goes on with the
        // same block_, so setting it up again between chunks would break the continuity of the
        // filter.
        SetEqPrm(&eq, &block_);
    }
    std::int64_t Latency() const noexcept override { return 0; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        const int bpf = in_.BytesPerFrame();
        // 70000 frames, for example, go through as chunks of 32768, 32768 and 4464.
        for (std::int64_t done = 0; done < frames; done += kChunkFrames) {
            int n = ToInt(std::min(kChunkFrames, frames - done));
            std::uint8_t* out = EmitSpace(n);
            std::memcpy(out, input + done * bpf, static_cast<std::size_t>(n) * bpf);
            // The length is in bytes here, unlike the frame counts that ChWaveVolume and Mono2Ste
            // take.
            Equalize(&block_, out, work_.data(), n * bpf, in_.bitsPerSample, in_.channels,
                     volume_, balance_);
            // Checked after the chunk has been written, so a cancelled run may already have put
            // out part of this input.
            if (Cancelled()) return Status::kCancelled;
        }
        return Status::kOk;
    }
    Status Flush() override { return Status::kOk; }

    EqBlock block_{};
    double volume_, balance_;
    std::vector<double> work_;
};

class Gain final : public BlockProcessor {
public:
    // The gain is a linear factor, not decibels; CreateGain does the conversion.
    Gain(const Format& format, double gain, const Control& control)
        : BlockProcessor(format, format, control), gain_(gain) {}
    std::int64_t Latency() const noexcept override { return 0; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        const int bpf = in_.BytesPerFrame();
        for (std::int64_t done = 0; done < frames; done += kChunkFrames) {
            int n = ToInt(std::min(kChunkFrames, frames - done));
            std::uint8_t* out = EmitSpace(n);
            std::memcpy(out, input + done * bpf, static_cast<std::size_t>(n) * bpf);
            // The two gains are those at the start and the end of the span. Equal values make the
            // ramp flat, so chunk borders leave no step.
            ChWaveVolume(out, in_.bitsPerSample, in_.channels, 0, n, gain_, gain_, 0);
        }
        return Status::kOk;
    }
    Status Flush() override { return Status::kOk; }

    double gain_;
};

// The fade-in is applied once its frames are all in hand, the fade-out at
// the end to the frames held back for it: each ramp is one call over its
// whole span, so the gains are those of a pass over the whole signal.
class Fade final : public BlockProcessor {
public:
    Fade(const Format& format, const FadeSettings& settings, const Control& control)
        : BlockProcessor(format, format, control),
          in_frames_(settings.inFrames),
          out_frames_(settings.outFrames),
          head_(format.BytesPerFrame()),
          tail_(format.BytesPerFrame()) {}
    // The larger of the two and not the sum, because the head moves into the tail once it is full
    // and the two don't fill up together. With a fade-in of 1000 and a fade-out of 300 frames,
    // nothing comes out until frame 1000 arrives; then 700 frames leave at once.
    std::int64_t Latency() const noexcept override { return std::max(in_frames_, out_frames_); }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        if (!faded_in_) {
            // Takes only what the head still lacks; the rest of this input goes straight to Hold
            // below. With a fade-in of 0 frames the head counts as full on the first call.
            std::int64_t n = std::min(frames, in_frames_ - head_.Frames());
            head_.Append(input, n);
            input += n * in_.BytesPerFrame();
            frames -= n;
            if (head_.Frames() < in_frames_) return Status::kOk;
            FadeIn();
        }
        Hold(input, frames);
        return Status::kOk;
    }
    Status Flush() override {
        // Still true at the end in two cases: the signal was shorter than the fade-in, which is an
        // error, or the fade-in is 0 frames long and no input ever came.
        if (!faded_in_) {
            if (head_.Frames() < in_frames_) return Status::kBadArgument;
            FadeIn();
        }
        // The length of the signal is known only now, so a fade-out longer than the signal is
        // refused here and not in CreateFade. The two fades may overlap: with 1000 frames, a
        // fade-in of 800 and a fade-out of 600, frames 400 to 799 get both gains multiplied.
        if (tail_.Frames() < out_frames_) return Status::kBadArgument;
        if (out_frames_ > 0)
            ChWaveVolume(tail_.At(0), in_.bitsPerSample, in_.channels, 0, ToInt(out_frames_), 1.0,
                         0.0, 0);
        // Hold has let go of everything beyond out_frames_, so this is exactly the faded span.
        Emit(tail_.At(0), tail_.Frames());
        tail_.Clear();
        return Status::kOk;
    }
    void FadeIn() {
        faded_in_ = true;
        if (in_frames_ > 0)
            ChWaveVolume(head_.At(0), in_.bitsPerSample, in_.channels, 0, ToInt(in_frames_), 0.0,
                         1.0, 0);
        // The ramp has to be applied before this call, since Hold may emit these frames right
        // away.
        Hold(head_.At(0), head_.Frames());
        head_.Clear();
    }
    // Keeps the last out_frames_ frames back; everything before them is final.
    void Hold(const std::uint8_t* frames, std::int64_t count) {
        tail_.Append(frames, count);
        // With a fade-out of 300 frames, a tail of 300 and 500 new ones, the oldest 500 of the 800
        // go out and 300 stay.
        std::int64_t ready = tail_.Frames() - out_frames_;
        if (ready > 0) {
            Emit(tail_.At(0), ready);
            tail_.Drop(ready);
        }
    }

    std::int64_t in_frames_, out_frames_;
    bool faded_in_ = false;
    detail::FrameQueue head_, tail_;
};

class Channels final : public BlockProcessor {
public:
    Channels(const Format& in, const Format& out, ChannelMode mode, const Control& control)
        : BlockProcessor(in, out, control), mode_(mode) {}
    std::int64_t Latency() const noexcept override { return 0; }
    std::int64_t OutputFrames(std::int64_t n) const noexcept override { return n; }

private:
    Status Consume(const std::uint8_t* input, std::int64_t frames) override {
        const int bpf = in_.BytesPerFrame();
        for (std::int64_t done = 0; done < frames; done += kChunkFrames) {
            int n = ToInt(std::min(kChunkFrames, frames - done));
            std::uint8_t* out = EmitSpace(n);
            // CreateChannels lets this mode through only for mono input and the others only for
            // stereo, so the Matrix branch can rely on two channels and equal frame sizes on both
            // sides.
            if (mode_ == ChannelMode::kStereo) {
                Mono2Ste(input + done * bpf, out, in_.bitsPerSample, n);
            } else {
                std::memcpy(out, input + done * bpf, static_cast<std::size_t>(n) * bpf);
                // The enum value is handed to the library as its matrix number, so the values of
                // ChannelMode must not be renumbered on their own.
                Matrix(out, n * bpf, in_.bitsPerSample, 2, static_cast<int>(mode_));
            }
        }
        return Status::kOk;
    }
    Status Flush() override { return Status::kOk; }

    ChannelMode mode_;
};

// Construction allocates and may throw, while this function is noexcept, so it runs inside
// Guarded. The caller's pointer is replaced only once the new object is complete.
template <typename P, typename... A>
Status Make(std::unique_ptr<Processor>& processor, A&&... args) noexcept {
    return detail::Guarded([&] {
        processor = std::make_unique<P>(std::forward<A>(args)...);
        return Status::kOk;
    });
}

// Both ends are included. NaN fails both comparisons and so counts as out of range.
bool InRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

Status CreateEqualizer(const Format& format, const EqualizerSettings& settings,
                       const Control& control, std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (settings.bands.size() > 10 || !InRange(settings.sharpness, 0.1, 100.0) ||
        !InRange(settings.volume, 0.0, 16.0) || !InRange(settings.balance, -1.0, 1.0))
        return Status::kBadArgument;
    // The centre must lie strictly between 0 and half the sample rate, below 22050 Hz at 44100.
    // Negating the whole test makes a NaN centre fail too.
    for (const EqualizerBand& band : settings.bands)
        if (!(band.centreHz > 0.0 && band.centreHz < format.sampleRate * 0.5) ||
            !InRange(band.gainDb, -48.0, 24.0))
            return Status::kBadArgument;
    return Make<Equalizer>(processor, format, settings, control);
}

Status CreateGain(const Format& format, const GainSettings& settings, const Control& control,
                  std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (!InRange(settings.db, -96.0, 48.0)) return Status::kBadArgument;
    // Amplitude decibels to a factor: 20 dB gives 10, 6 dB about 1.995, and 0 dB exactly 1.
    return Make<Gain>(processor, format, std::pow(10.0, settings.db / 20.0), control);
}

// Counts samples, not frames, so one stereo frame can add two. At 6 dB a 16-bit sample of 20000
// becomes about 39905 and is counted, while 16000 becomes about 31924 and is not.
std::int64_t CountClipped(const Format& format, const void* block, std::int64_t frames,
                          double db) noexcept {
    // The library truncates toward zero, so a product inside one step of
    // full scale still fits.
    const double gain = std::pow(10.0, db / 20.0);
    const bool eightBit = format.bitsPerSample == 8;
    const double hi = eightBit ? 128.0 : 32768.0;
    const double lo = eightBit ? -129.0 : -32769.0;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    std::int64_t clipped = 0;
    for (std::int64_t s = 0; s < frames * format.channels; ++s) {
        int v;
        if (eightBit) {
            // 8-bit samples are unsigned with silence at 128, so this gives -128 to 127.
            v = bytes[s] - 128;
        } else {
            std::int16_t x;
            // Copied bytewise because the block need not be aligned for 16-bit access.
            std::memcpy(&x, bytes + 2 * s, 2);
            v = x;
        }
        double g = v * gain;
        clipped += g >= hi || g <= lo;
    }
    return clipped;
}

// Adds to what levels already holds, so a signal can be measured over several calls. Start with a
// Levels whose frames and peaks are 0.
Status MeasureLevels(const Format& format, const void* block, std::int64_t frames,
                     Levels& levels) noexcept {
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
        (format.channels != 1 && format.channels != 2))
        return Status::kBadFormat;
    if (frames < 0 || (frames > 0 && block == nullptr)) return Status::kBadArgument;
    const int bpf = format.BytesPerFrame();
    for (std::int64_t done = 0; done < frames; done += kChunkFrames) {
        int n = ToInt(std::min(kChunkFrames, frames - done));
        const auto* at = static_cast<const std::uint8_t*>(block) + done * bpf;
        int peak[2] = {0, 0}, range[4] = {0, 0, 0, 0};
        GetWVol(at, format.bitsPerSample, format.channels, 0, n, &peak[0], &peak[1]);
        RangeWaveData(at, format.bitsPerSample, format.channels, 0, n, &range[0], &range[1],
                      &range[2], &range[3]);
        // The first chunk sets the extremes instead of being compared with their old values.
        // Otherwise a signal that stays between 100 and 500 would report a minimum of 0. The frame
        // count must therefore be raised last.
        bool first = levels.frames == 0;
        levels.peakLeft = std::max(levels.peakLeft, peak[0]);
        levels.peakRight = std::max(levels.peakRight, peak[1]);
        levels.maxLeft = first ? range[0] : std::max(levels.maxLeft, range[0]);
        levels.minLeft = first ? range[1] : std::min(levels.minLeft, range[1]);
        levels.maxRight = first ? range[2] : std::max(levels.maxRight, range[2]);
        levels.minRight = first ? range[3] : std::min(levels.minRight, range[3]);
        levels.frames += n;
    }
    return Status::kOk;
}

Status CreateFade(const Format& format, const FadeSettings& settings, const Control& control,
                  std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    // Each fade is a single library call with an int frame count, so longer ones can't be split up
    // and are refused.
    if (settings.inFrames < 0 || settings.outFrames < 0 || settings.inFrames > INT_MAX ||
        settings.outFrames > INT_MAX)
        return Status::kBadArgument;
    return Make<Fade>(processor, format, settings, control);
}

Status CreateChannels(const Format& format, ChannelMode mode, const Control& control,
                      std::unique_ptr<Processor>& processor) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (static_cast<int>(mode) < 1 || static_cast<int>(mode) > 5) return Status::kBadArgument;
    // True when exactly one side holds: kStereo with stereo input, or another mode with mono
    // input.
    if ((mode == ChannelMode::kStereo) != (format.channels == 1)) return Status::kBadFormat;
    Format out = format;
    out.channels = 2;
    return Make<Channels>(processor, format, out, mode, control);
}

// Takes the wider value of each property, so neither side loses anything: 8-bit stereo and 16-bit
// mono give 16-bit stereo. On failure mixed is left as it was.
Status MixFormat(const Format& a, const Format& b, Format& mixed) noexcept {
    if (!IsValid(a) || !IsValid(b) || a.sampleRate != b.sampleRate) return Status::kBadFormat;
    mixed = a;
    mixed.bitsPerSample = std::max(a.bitsPerSample, b.bitsPerSample);
    mixed.channels = std::max(a.channels, b.channels);
    return Status::kOk;
}

Status ConvertFrames(const Format& from, const void* source, const Format& to, void* dest,
                     std::int64_t frames) noexcept {
    Format mixed;
    // Only widening is allowed: the target must equal the common format of the two. Going from 16
    // to 8 bits or from stereo to mono is refused.
    if (MixFormat(from, to, mixed) != Status::kOk || mixed.bitsPerSample != to.bitsPerSample ||
        mixed.channels != to.channels)
        return Status::kBadFormat;
    if (frames < 0) return Status::kBadArgument;
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(dest);
    // Runs forward, so when the target frames are larger the buffers must not overlap, or the
    // output would overwrite source frames not yet read.
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < to.channels; ++c) {
            // Sample indices, not bytes. From mono to stereo, frame 3 reads sample 3 and writes
            // samples 6 and 7.
            std::int64_t s = f * from.channels + (from.channels == 1 ? 0 : c);
            std::int64_t d = f * to.channels + c;
            // An 8-bit target implies an 8-bit source after the check above, so the byte is copied
            // as it is.
            if (to.bitsPerSample == 8) {
                out[d] = in[s];
            } else {
                // 8-bit data on the library's 16-bit scale: (byte - 128) * 256.
                std::int16_t v;
                // Byte 0 becomes -32768, 128 becomes 0 and 255 becomes 32512, so the result always
                // fits.
                if (from.bitsPerSample == 8) v = static_cast<std::int16_t>((in[s] - 128) * 256);
                else std::memcpy(&v, in + 2 * s, 2);
                std::memcpy(out + 2 * d, &v, 2);
            }
        }
    }
    return Status::kOk;
}

// Both buffers are stepped with the same frame size, so the source must already be in this format;
// ConvertFrames can bring it there.
Status MixFrames(const Format& format, void* dest, const void* source,
                 std::int64_t frames) noexcept {
    if (!IsValid(format)) return Status::kBadFormat;
    if (frames < 0) return Status::kBadArgument;
    const int bpf = format.BytesPerFrame();
    for (std::int64_t done = 0; done < frames; done += kChunkFrames) {
        int n = ToInt(std::min(kChunkFrames, frames - done));
        AddWaveData(static_cast<std::uint8_t*>(dest) + done * bpf,
                    static_cast<const std::uint8_t*>(source) + done * bpf, n, 0, 0,
                    format.bitsPerSample, format.channels);
    }
    return Status::kOk;
}

}  // namespace tarnolim::process

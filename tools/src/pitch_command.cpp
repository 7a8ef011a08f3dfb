// pitch: pitch shift keeping the duration, or plain varispeed resampling.
#include <tarnolim.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_io.hpp"
#include "command_support.hpp"
#include "commands.hpp"
#include "progress.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// Pitch shift that keeps the duration: 60 ms grains resampled to the new
// pitch, laid 40 ms apart so that neighbours crossfade over 20 ms.
constexpr double kGrainHopSeconds = 0.04;
constexpr double kGrainRampSeconds = 0.02;

// Grains start up to 12.5 ms (one period of an 80 Hz voice) from their
// nominal instant, wherever the source best continues the previous grain.
constexpr double kAlignSeconds = 0.0125;

// The level of every frame of a buffer, its channels summed on the 16-bit
// scale: what the grain alignment compares.
std::vector<std::int32_t> FrameLevels(const Audio& audio) {
    const std::int64_t frames = audio.Frames();
    const int c = audio.channels;
    std::vector<std::int32_t> levels(static_cast<std::size_t>(frames), 0);
    for (std::int64_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < c; ++ch)
            levels[static_cast<std::size_t>(f)] += audio.Sample16(f * c + ch);
    return levels;
}

// Sum of |x - y| over count frames: how far the source at b is from
// continuing as the source at a.
std::int64_t Distance(const std::int32_t* a, const std::int32_t* b, int count) {
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += std::abs(a[i] - b[i]);
    return sum;
}

// Grains of hop + ramp output frames, each resampled by PitchShift_ps from
// the source frames at about the same instant and mixed by PitchShift_ff
// under trapezoids that sum to one. A grain starts within +-align frames of
// its nominal instant, where the source is most like the continuation of the
// previous grain at the start of their crossfade, so the two blend in phase.
// The source carries silence around the file for the search and for the
// first grain's fade-in, which falls before the file.
Audio GrainPitchShift(const Audio& in, double ratio) {
    const std::int64_t frames = in.Frames();
    const int hop = FramesOf(kGrainHopSeconds, in.sampleRate);
    const int ramp = std::min(hop, FramesOf(kGrainRampSeconds, in.sampleRate));
    const int align = FramesOf(kAlignSeconds, in.sampleRate);
    const int grain = hop + ramp;
    const int sourceGrain = std::max(1, static_cast<int>(std::lround(grain * ratio)));
    const int sourceHop = static_cast<int>(std::lround(hop * ratio));
    // PitchShift_ps forms i * sourceFrames in 32 bits.
    if (static_cast<std::int64_t>(grain) * sourceGrain >= INT_MAX)
        throw ToolError("pitch: sample rate too high for the grain resampler");
    const int bpf = in.BytesPerFrame();
    // Source frame t of the file is frame t + front of the padded source.
    const std::int64_t front = ramp + align;
    const Audio source = Padded(in, front, sourceGrain + hop + 2 * align + ramp + 2);
    const std::vector<std::int32_t> levels = FrameLevels(source);
    Audio out = SilentLike(in, ramp + frames + hop + grain);
    Audio grainBuf = SilentLike(in, grain);
    Progress progress("pitch", frames);
    std::int64_t previous = -1;
    for (std::int64_t at = 0; at - ramp < frames; at += hop) {
        // Output frame at of the padded output is file instant at - ramp.
        std::int64_t start = at - ramp + front;
        if (previous >= 0) {
            const std::int32_t* continuation = levels.data() + previous + sourceHop;
            const std::int64_t nominal = start;
            std::int64_t best = Distance(continuation, levels.data() + nominal, ramp);
            for (int d = -align; d <= align; ++d) {
                std::int64_t dist = Distance(continuation, levels.data() + nominal + d, ramp);
                if (dist < best) {
                    best = dist;
                    start = nominal + d;
                }
            }
        }
        previous = start;
        PitchShift_ps(source.bytes.data() + start * bpf, grainBuf.Data(), sourceGrain * bpf,
                      grain * bpf, in.bitsPerSample, in.channels);
        PitchShift_ff(grainBuf.Data(), out.Data(), 0, static_cast<int>(at), hop, ramp,
                      in.bitsPerSample, in.channels);
        progress.Update(at);
    }
    KeepFrames(out, ramp, frames);
    return out;
}

// Plain resampling with PitchShift, at a rate gliding from rateStart to
// rateEnd source frames per output frame; the output is as long as the
// source takes at the mean rate.
Audio Varispeed(const Audio& in, double rateStart, double rateEnd) {
    const std::int64_t frames = in.Frames();
    std::int64_t n = std::max<std::int64_t>(
        1, std::llround(2.0 * static_cast<double>(frames) / (rateStart + rateEnd)));
    // The read position runs to (n - 1) * ((n - 1) * g + rateStart); the frame
    // after it must lie inside the padded source.
    const std::int64_t pad = static_cast<std::int64_t>(std::ceil(std::max(rateStart, rateEnd))) + 4;
    const Audio source = Padded(in, 0, pad);
    auto lastRead = [&](std::int64_t count) {
        double g = (rateEnd - rateStart) * 0.5 / static_cast<double>(count);
        double k = static_cast<double>(count - 1);
        return static_cast<std::int64_t>(k * (k * g + rateStart)) + 1;
    };
    while (n > 1 && lastRead(n) >= source.Frames()) --n;
    if (n > INT_MAX / 4) throw ToolError("pitch: output too long");
    Audio out = SilentLike(in, n);
    PitchShift(source.Data(), out.Data(), in.bitsPerSample, in.channels, 0, FramesInt(frames), 0,
               static_cast<int>(n), rateStart, rateEnd);
    return out;
}

}  // namespace

void RunPitch(const PitchOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio in = LoadForProcessing(options.input);
    double rateStart = std::pow(2.0, options.semitones / 12.0);
    Audio out;
    if (options.varispeed) {
        double rateEnd = options.glide ? std::pow(2.0, options.glideTo / 12.0) : rateStart;
        out = Varispeed(in, rateStart, rateEnd);
    } else {
        out = GrainPitchShift(in, rateStart);
    }
    WriteAudio(options.output, out, {options.input});
    std::printf("pitch: wrote %s (%.3f s from %.3f s)\n", options.output.c_str(),
                static_cast<double>(out.Frames()) / out.sampleRate,
                static_cast<double>(in.Frames()) / in.sampleRate);
}

}  // namespace tarnolim::tool

// stretch: one-shot and streaming time stretch over whole files.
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

// One-shot segments of 60 ms: each is searched for within +-20 ms of its
// nominal start and joined to the last by a 20 ms crossfade.
constexpr double kSegmentSeconds = 0.06;

std::int64_t OutputFrames(std::int64_t frames, double factor) {
    std::int64_t n = std::llround(static_cast<double>(frames) * factor);
    return std::max<std::int64_t>(n, 1);
}

// Segment after segment of TimeStretch: destination segments lie
// segmentFrames apart and their nominal sources segmentFrames / factor apart.
// The stretch ends with a fade to silence as soon as the continuation comes
// within one overlap of the end of the source, so every compared frame lies
// inside the source.
Audio OneShotStretch(const Audio& in, double factor) {
    const int sourceFrames = FramesInt(in.Frames());
    const int segment = std::max(3, FramesOf(kSegmentSeconds, in.sampleRate));
    const int overlap = segment / 3;
    const std::int64_t outFrames = OutputFrames(in.Frames(), factor);
    Audio out = SilentLike(in, outFrames + segment);
    Progress progress("stretch", outFrames);
    int prevEnd = 0;
    for (std::int64_t k = 0;; ++k) {
        std::int64_t destIndex = k * segment;
        if (destIndex >= outFrames) break;
        int target = static_cast<int>(std::min<double>(
            std::floor(static_cast<double>(destIndex) / factor), static_cast<double>(INT_MAX)));
        int nextEnd = 0;
        if (k > 0 && (prevEnd + static_cast<std::int64_t>(overlap) > sourceFrames ||
                      target >= sourceFrames)) {
            TimeStretch(in.Data(), sourceFrames, out.Data(), in.bitsPerSample, in.channels,
                        segment, prevEnd, -1, static_cast<int>(destIndex), &nextEnd);
            break;
        }
        if (k == 0) prevEnd = target;
        TimeStretch(in.Data(), sourceFrames, out.Data(), in.bitsPerSample, in.channels, segment,
                    prevEnd, target, static_cast<int>(destIndex), &nextEnd);
        prevEnd = nextEnd;
        progress.Update(destIndex);
    }
    KeepFrames(out, 0, outFrames);
    return out;
}

// Blocks of TimeStretch_ps, 0.5 s of output each. The source carries silence
// before and after the file so that every frame a block's segments, lead-ins
// and alignment windows read lies inside it.
Audio StreamStretch(const Audio& in, double factor, SpliceMode splice, FadeShape fade) {
    const double outputSpan = 1.0;
    const double sourceSpan = 1.0 / factor;
    const double ratio = sourceSpan / outputSpan;
    const int blockFrames = in.sampleRate / 2;
    const int segment = static_cast<int>(in.sampleRate * outputSpan / 20.0);
    const std::int64_t before = segment + 16;
    const std::int64_t after =
        static_cast<std::int64_t>(std::ceil((blockFrames + segment) * ratio)) + 4 * segment + 16;
    const Audio source = Padded(in, before, after);
    const std::int64_t bpf = in.BytesPerFrame();
    if (source.Frames() * bpf > INT_MAX)
        throw ToolError("stretch: input too long for the streaming form");

    const std::int64_t outFrames = OutputFrames(in.Frames(), factor);
    Audio dest = SilentLike(in, blockFrames + segment);
    Audio out = SilentLike(in, 0);
    out.bytes.reserve(static_cast<std::size_t>((outFrames + blockFrames) * bpf));
    StretchState state{in.sampleRate, in.bitsPerSample, in.channels, 0, 0, 0, 0, 0};
    const int spliceMode = static_cast<int>(splice) | (static_cast<int>(fade) << 2);
    Progress progress("stretch", outFrames);
    for (std::int64_t k = 0; out.Frames() < outFrames; ++k) {
        // Output frame 0 of block k maps onto source frame k * blockFrames * ratio.
        std::int64_t origin =
            before + static_cast<std::int64_t>(static_cast<double>(k * blockFrames) * ratio);
        state.readPos = static_cast<std::int32_t>(origin * bpf);
        TimeStretch_ps(source.Data(), dest.Data(), &state, sourceSpan, outputSpan, spliceMode);
        out.bytes.insert(out.bytes.end(), dest.bytes.begin(),
                         dest.bytes.begin() + blockFrames * bpf);
        progress.Update(out.Frames());
    }
    KeepFrames(out, 0, outFrames);
    return out;
}

}  // namespace

void RunStretch(const StretchOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio in = LoadForProcessing(options.input);
    Audio out = options.stream ? StreamStretch(in, options.factor, options.splice, options.fade)
                               : OneShotStretch(in, options.factor);
    WriteAudio(options.output, out, {options.input});
    std::printf("stretch: wrote %s (%.3f s from %.3f s)\n", options.output.c_str(),
                static_cast<double>(out.Frames()) / out.sampleRate,
                static_cast<double>(in.Frames()) / in.sampleRate);
}

}  // namespace tarnolim::tool

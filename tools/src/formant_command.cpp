// formant: ShiftWaveFormant over windowed blocks that overlap by three
// quarters. Each block is shaped by a sine window before the shift and again
// after it; the squared sine windows four hops apart sum to 2, so halving the
// overlapped sum restores the level.
#include <tarnolim.h>

#include <algorithm>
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

constexpr int kSineWindow = 3;
// Blocks of at least 40 ms, a power of two: enough bins to resolve the
// harmonics of a low voice.
constexpr double kBlockSeconds = 0.04;

int BlockFramesFor(int sampleRate) {
    int n = 256;
    while (n < kBlockSeconds * sampleRate) n *= 2;
    return n;
}

bool IsSilent(const std::uint8_t* bytes, std::size_t count, int bitsPerSample) {
    std::uint8_t silence = bitsPerSample == 8 ? 128 : 0;
    return std::all_of(bytes, bytes + count, [&](std::uint8_t b) { return b == silence; });
}

}  // namespace

void RunFormant(const FormantOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio in = LoadForProcessing(options.input);
    const int block = BlockFramesFor(in.sampleRate);
    const int hop = block / 4;
    const std::int64_t frames = in.Frames();
    const std::int64_t before = block - hop;
    const int bpf = in.BytesPerFrame();
    const int channels = in.channels;
    const bool eightBit = in.bitsPerSample == 8;

    Audio source = SilentLike(in, before + frames + block);
    std::memcpy(source.bytes.data() + before * bpf, in.Data(), in.bytes.size());
    // Overlapped sum of the shifted blocks, as centred sample values.
    std::vector<std::int32_t> sum(static_cast<std::size_t>(source.Frames() * channels), 0);
    Audio work = SilentLike(in, block);
    Progress progress("formant", frames);
    for (std::int64_t start = 0; start < before + frames; start += hop) {
        std::memcpy(work.Data(), source.bytes.data() + start * bpf,
                    static_cast<std::size_t>(block) * bpf);
        if (IsSilent(work.bytes.data(), work.bytes.size(), in.bitsPerSample)) continue;
        WndFunc(work.Data(), block, in.bitsPerSample, channels, kSineWindow);
        ShiftWaveFormant(work.Data(), block, in.bitsPerSample, channels, 0, options.ratio);
        WndFunc(work.Data(), block, in.bitsPerSample, channels, kSineWindow);
        std::int32_t* acc = sum.data() + start * channels;
        for (int i = 0; i < block * channels; ++i)
            acc[i] += eightBit ? work.bytes[static_cast<std::size_t>(i)] - 128 : work.Sample16(i);
        progress.Update(start);
    }
    progress.Done();

    Audio out = SilentLike(in, frames);
    for (std::int64_t i = 0; i < frames * channels; ++i) {
        std::int32_t v = sum[static_cast<std::size_t>(before * channels + i)] / 2;
        if (eightBit) {
            out.bytes[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(std::clamp(v + 128, 0, 255));
        } else {
            std::int16_t s = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
            std::memcpy(out.bytes.data() + 2 * i, &s, 2);
        }
    }
    WriteAudio(options.output, out, {options.input});
    std::printf("formant: wrote %s (%.3f s)\n", options.output.c_str(),
                static_cast<double>(frames) / in.sampleRate);
}

}  // namespace tarnolim::tool

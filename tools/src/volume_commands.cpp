// gain and fade: constant gains and linear ramps over a whole file.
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

// Samples that the gain drives past full scale, where they saturate; the
// library truncates toward zero, so a product inside one step still fits.
std::int64_t ClippedBy(const Audio& audio, double gain) {
    const bool eightBit = audio.bitsPerSample == 8;
    const double hi = eightBit ? 128.0 : 32768.0;
    const double lo = eightBit ? -129.0 : -32769.0;
    std::int64_t clipped = 0;
    for (std::int64_t s = 0; s < audio.Frames() * audio.channels; ++s) {
        double v = (eightBit ? audio.Sample16(s) / 256 : audio.Sample16(s)) * gain;
        clipped += v >= hi || v <= lo;
    }
    return clipped;
}

}  // namespace

void RunGain(const GainOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio audio = LoadForProcessing(options.input);
    double gain = std::pow(10.0, options.db / 20.0);
    if (std::int64_t clipped = ClippedBy(audio, gain); clipped > 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "gain: %lld of %lld samples clip at full scale",
                      static_cast<long long>(clipped),
                      static_cast<long long>(audio.Frames() * audio.channels));
        Notice(buf);
    }
    ChWaveVolume(audio.Data(), audio.bitsPerSample, audio.channels, 0,
                 FramesInt(audio.Frames()), gain, gain, 0);
    WriteAudio(options.output, audio, {options.input});
    ReportWritten("gain", options.output, audio);
}

void RunFade(const FadeOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio audio = LoadForProcessing(options.input);
    std::int64_t frames = audio.Frames();
    double seconds = static_cast<double>(frames) / audio.sampleRate;
    auto framesOf = [&](double s, const char* what) {
        std::int64_t n = std::llround(s * audio.sampleRate);
        if (n > frames) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "fade: %s %.3f s is longer than %s (%.3f s)", what, s,
                          InputName(options.input).c_str(), seconds);
            throw ToolError(buf);
        }
        return static_cast<int>(n);
    };
    int inFrames = framesOf(options.inSeconds, "--in");
    int outFrames = framesOf(options.outSeconds, "--out");
    int n = FramesInt(frames);
    // Linear ramps: the fade-in starts from silence, the fade-out ends one
    // step above it, on the last frame.
    if (inFrames > 0)
        ChWaveVolume(audio.Data(), audio.bitsPerSample, audio.channels, 0, inFrames, 0.0, 1.0, 0);
    if (outFrames > 0)
        ChWaveVolume(audio.Data(), audio.bitsPerSample, audio.channels, n - outFrames, n, 1.0,
                     0.0, 0);
    WriteAudio(options.output, audio, {options.input});
    ReportWritten("fade", options.output, audio);
}

}  // namespace tarnolim::tool

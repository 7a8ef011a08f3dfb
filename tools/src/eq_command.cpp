// eq: the ten-band equaliser, volume and balance over a whole file.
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

// Equaliser work goes in blocks: the filter history carries across them, so
// the result is that of one pass, and the work array stays small.
constexpr int kEqBlockFrames = 32768;

}  // namespace

void RunEq(const EqOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio audio = LoadForProcessing(options.input);
    EqSettings settings{};
    settings.sampleRate = audio.sampleRate;
    settings.sharpness = options.sharpness;
    for (int k = 0; k < 10; ++k) settings.centreHz[k] = 1000.0;
    for (std::size_t k = 0; k < options.bands.size(); ++k) {
        auto [hz, db] = options.bands[k];
        if (hz >= audio.sampleRate * 0.5)
            throw ToolError("eq: band at " + FormatNumber(hz) +
                            " Hz does not lie below half the sample rate of " +
                            InputName(options.input) + " (" +
                            std::to_string(audio.sampleRate / 2) + " Hz)");
        settings.centreHz[k] = hz;
        settings.gainDb[k] = db;
    }
    if (audio.channels == 1 && options.balance != 0.0)
        Notice(InputName(options.input) + ": mono, so --balance has no effect");
    EqBlock block;
    SetEqPrm(&settings, &block);

    std::int64_t frames = audio.Frames();
    std::vector<double> work(kEqBlockFrames);
    Progress progress("eq", frames);
    for (std::int64_t done = 0; done < frames; done += kEqBlockFrames) {
        int n = FramesInt(std::min<std::int64_t>(kEqBlockFrames, frames - done));
        Equalize(&block, audio.bytes.data() + done * audio.BytesPerFrame(), work.data(),
                 n * audio.BytesPerFrame(), audio.bitsPerSample, audio.channels, options.volume,
                 options.balance);
        progress.Update(done + n);
    }
    progress.Done();
    WriteAudio(options.output, audio, {options.input});
    ReportWritten("eq", options.output, audio);
}

}  // namespace tarnolim::tool

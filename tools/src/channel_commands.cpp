// mix and channels: mixing two files and rewriting channels.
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

// 8-bit data to 16-bit, on the library's 16-bit scale ((byte - 128) * 256).
void ConvertTo16Bit(Audio& audio) {
    if (audio.bitsPerSample == 16) return;
    std::vector<std::uint8_t> wide(audio.bytes.size() * 2);
    for (std::size_t i = 0; i < audio.bytes.size(); ++i) {
        std::int16_t v = static_cast<std::int16_t>((audio.bytes[i] - 128) * 256);
        std::memcpy(wide.data() + 2 * i, &v, 2);
    }
    audio.bytes.swap(wide);
    audio.bitsPerSample = 16;
}

Audio MonoToStereo(const Audio& mono) {
    Audio stereo = SilentLike(mono, mono.Frames() * 2);
    stereo.channels = 2;
    Mono2Ste(mono.Data(), stereo.Data(), mono.bitsPerSample, FramesInt(mono.Frames()));
    return stereo;
}

}  // namespace

void RunMix(const MixOptions& options) {
    std::vector<std::string> inputs = {options.first, options.second};
    CheckAudioOutputName(options.output, inputs);
    Audio a = LoadForProcessing(options.first);
    Audio b = LoadForProcessing(options.second);
    if (a.sampleRate != b.sampleRate)
        throw ToolError("mix: " + options.first + " is at " + std::to_string(a.sampleRate) +
                        " Hz but " + options.second + " at " + std::to_string(b.sampleRate) +
                        " Hz; both need the same rate");
    if (a.bitsPerSample != b.bitsPerSample) {
        Audio& narrow = a.bitsPerSample == 8 ? a : b;
        Notice("mix: " + (&narrow == &a ? options.first : options.second) +
               " is 8-bit; mixed as 16-bit");
        ConvertTo16Bit(narrow);
    }
    if (a.channels != b.channels) {
        if (a.channels == 1) a = MonoToStereo(a);
        else b = MonoToStereo(b);
    }
    std::int64_t frames = std::max(a.Frames(), b.Frames());
    Audio out = SilentLike(a, frames);
    std::memcpy(out.Data(), a.Data(), a.bytes.size());
    AddWaveData(out.Data(), b.Data(), FramesInt(b.Frames()), 0, 0, out.bitsPerSample,
                out.channels);
    WriteAudio(options.output, out, inputs);
    ReportWritten("mix", options.output, out);
}

void RunChannels(const ChannelsOptions& options) {
    CheckAudioOutputName(options.output, {options.input});
    Audio audio = LoadForProcessing(options.input);
    std::string name = InputName(options.input);
    if (options.mode == ChannelMode::kStereo) {
        if (audio.channels == 2) throw ToolError(name + ": already stereo");
        audio = MonoToStereo(audio);
    } else {
        if (audio.channels != 2)
            throw ToolError(name + ": mono; this mode needs a stereo file (--mode stereo "
                                   "makes one)");
        Matrix(audio.Data(), static_cast<int>(audio.bytes.size()), audio.bitsPerSample, 2,
               static_cast<int>(options.mode));
    }
    WriteAudio(options.output, audio, {options.input});
    ReportWritten("channels", options.output, audio);
}

}  // namespace tarnolim::tool

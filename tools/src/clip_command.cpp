#include <cstdio>

#include "commands.hpp"
#include "audio_io.hpp"

namespace tarnolim::tool {

void RunClip(const std::string& output) {
    CheckAudioOutputName(output, {});
    Audio clip = ReadAudio("");
    WriteAudio(output, clip, {});
    std::printf("wrote the embedded speech clip to %s\n", output.c_str());
}

}  // namespace tarnolim::tool

/*
 * Pads, trims and reports audio held in memory, counting in frames and converting to byte offsets
 * through BytesPerFrame.
 */
#include "command_support.hpp"

#include <cstdio>
#include <cstring>

namespace tarnolim::tool {

Audio Padded(const Audio& audio, std::int64_t before, std::int64_t after) {
    Audio padded = SilentLike(audio, before + audio.Frames() + after);
    // With 100 frames before and 4 bytes a frame, the copy starts at byte 400. Neither count may
    // be negative.
    std::memcpy(padded.bytes.data() + before * audio.BytesPerFrame(), audio.Data(),
                audio.bytes.size());
    return padded;
}

void KeepFrames(Audio& audio, std::int64_t first, std::int64_t count) {
    std::int64_t bpf = audio.BytesPerFrame();
    // first must not exceed the frames held. From 10 frames, first 4 and count 8 leave 6 real
    // frames, and the resize adds 2 silent ones.
    audio.bytes.erase(audio.bytes.begin(), audio.bytes.begin() + first * bpf);
    audio.bytes.resize(static_cast<std::size_t>(count * bpf), audio.bitsPerSample == 8 ? 128 : 0);
}

void ReportWritten(const std::string& command, const std::string& path, const Audio& audio) {
    std::printf("%s: wrote %s (%.3f s)\n", command.c_str(), path.c_str(),
                static_cast<double>(audio.Frames()) / audio.sampleRate);
}

}  // namespace tarnolim::tool

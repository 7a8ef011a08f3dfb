// Helpers the commands share: loading inputs with the checks every
// processing command needs, and the library's int extents.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "audio_io.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

// Processing commands need some audio and a rate at which their blocks and
// segments (tens of milliseconds) hold a useful number of frames.
inline Audio LoadForProcessing(const std::string& path) {
    Audio audio = ReadAudio(path);
    if (audio.Frames() == 0) throw ToolError(InputName(path) + ": holds no audio");
    if (audio.sampleRate < 1000)
        throw ToolError(InputName(path) + ": sample rate " + std::to_string(audio.sampleRate) +
                        " Hz is below the 1000 Hz this command needs");
    return audio;
}

// A number as a person writes it: 20000, 0.5, 1e+06.
inline std::string FormatNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Frames as the int the library takes; kMaxFrames keeps every count in range.
inline int FramesInt(std::int64_t frames) {
    return static_cast<int>(frames < 0 ? 0 : (frames > INT_MAX ? INT_MAX : frames));
}

// Frames of a duration in seconds at a rate, truncated, at least 1.
inline int FramesOf(double seconds, int sampleRate) {
    double f = std::floor(seconds * sampleRate);
    return f < 1.0 ? 1 : static_cast<int>(f);
}

// A copy of audio with silent frames before and after it.
Audio Padded(const Audio& audio, std::int64_t before, std::int64_t after);

// Keeps count frames from frame first, padding with silence past the end.
void KeepFrames(Audio& audio, std::int64_t first, std::int64_t count);

// Reports a written output and its length on stdout.
void ReportWritten(const std::string& command, const std::string& path, const Audio& audio);

}  // namespace tarnolim::tool

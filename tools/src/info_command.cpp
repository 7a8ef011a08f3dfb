// info: format, rate, length, and the peak and range of each channel.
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

std::string Decibels(int peak) {
    if (peak <= 0) return "-inf dBFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dBFS", 20.0 * std::log10(peak / 32768.0));
    return buf;
}

}  // namespace

void RunInfo(const InfoOptions& options) {
    Audio audio = ReadAudio(options.input);
    std::int64_t frames = audio.Frames();
    std::printf("file:      %s\n", InputName(options.input).c_str());
    std::printf("format:    %s\n", audio.formatName.c_str());
    std::printf("processed: %d-bit%s\n", audio.bitsPerSample,
                audio.converted ? " (converted)" : "");
    std::printf("rate:      %d Hz\n", audio.sampleRate);
    std::printf("channels:  %d (%s)\n", audio.channels, audio.channels == 1 ? "mono" : "stereo");
    std::printf("frames:    %lld\n", static_cast<long long>(frames));
    std::printf("duration:  %.3f s\n", static_cast<double>(frames) / audio.sampleRate);
    if (frames == 0) {
        std::printf("level:     no audio\n");
        return;
    }
    int n = FramesInt(frames);
    int peakLeft = 0, peakRight = 0;
    GetWVol(audio.Data(), audio.bitsPerSample, audio.channels, 0, n, &peakLeft, &peakRight);
    int maxLeft = 0, minLeft = 0, maxRight = 0, minRight = 0;
    RangeWaveData(audio.Data(), audio.bitsPerSample, audio.channels, 0, n, &maxLeft, &minLeft,
                  &maxRight, &minRight);
    if (audio.channels == 1) {
        std::printf("peak:      %d (%s)\n", peakLeft, Decibels(peakLeft).c_str());
        std::printf("range:     %d ... %d\n", minLeft, maxLeft);
    } else {
        std::printf("peak:      left %d (%s), right %d (%s)\n", peakLeft,
                    Decibels(peakLeft).c_str(), peakRight, Decibels(peakRight).c_str());
        std::printf("range:     left %d ... %d, right %d ... %d\n", minLeft, maxLeft, minRight,
                    maxRight);
    }
}

}  // namespace tarnolim::tool

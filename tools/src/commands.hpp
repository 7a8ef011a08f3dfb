// The tool's commands. Each takes its parsed options, reads its input (the
// embedded clip when the input path is empty), drives the library and writes
// its output; failures are thrown as ToolError.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnolim::tool {

struct InfoOptions {
    std::string input;
};

enum class SpliceMode { kNone = 0, kZeroCrossing = 1, kSimilarity = 2 };
enum class FadeShape { kPower = 0, kLinear = 1, kMean = 2 };

struct StretchOptions {
    std::string input, output;
    double factor = 1.0;
    bool stream = false;
    SpliceMode splice = SpliceMode::kSimilarity;
    FadeShape fade = FadeShape::kPower;
};

struct PitchOptions {
    std::string input, output;
    double semitones = 0.0;
    bool varispeed = false;
    bool glide = false;
    double glideTo = 0.0;
};

struct FormantOptions {
    std::string input, output;
    double ratio = 1.0;
};

struct EqOptions {
    std::string input, output;
    std::vector<std::pair<double, double>> bands;  // centre Hz, gain dB
    double sharpness = 4.0;
    double volume = 1.0;
    double balance = 0.0;
};

struct GainOptions {
    std::string input, output;
    double db = 0.0;
};

struct FadeOptions {
    std::string input, output;
    double inSeconds = 0.0;
    double outSeconds = 0.0;
};

struct MixOptions {
    std::string first, second, output;
};

enum class ChannelMode { kDiff = 1, kMean = 2, kLeft = 3, kRight = 4, kStereo = 5 };

struct ChannelsOptions {
    std::string input, output;
    ChannelMode mode = ChannelMode::kMean;
};

struct AnalyzeOptions {
    std::string input;
    double hopMs = 10.0;
    std::string csv;
    bool summaryOnly = false;
    bool tune = false;
    int gridOffset = 0;
    int keyClass = -1;  // pitch class 0 ... 11 of the key; -1 without --key
    bool minor = false;
};

void RunInfo(const InfoOptions& options);
void RunStretch(const StretchOptions& options);
void RunPitch(const PitchOptions& options);
void RunFormant(const FormantOptions& options);
void RunEq(const EqOptions& options);
void RunGain(const GainOptions& options);
void RunFade(const FadeOptions& options);
void RunMix(const MixOptions& options);
void RunChannels(const ChannelsOptions& options);
void RunAnalyze(const AnalyzeOptions& options);
void RunClip(const std::string& output);

}  // namespace tarnolim::tool

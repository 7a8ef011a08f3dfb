// info: format, rate, length, and the peak and range of each channel.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio_io.hpp"
#include "commands.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// Expects a peak on the 16-bit scale, where 32768 is full scale: 32768 gives 0.0 dBFS and 16384
// gives -6.0 dBFS.
std::string Decibels(int peak) {
    // The logarithm of 0 is minus infinity, so silence gets a fixed text.
    if (peak <= 0) return "-inf dBFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dBFS", 20.0 * std::log10(peak / 32768.0));
    return buf;
}

void InfoOne(const std::string& input) {
    // Opened directly and not through OpenForProcessing, so a file with no audio or a rate below
    // 1000 Hz can still be described.
    AudioReader in(input);
    const process::Format& format = in.Format();
    // One object is handed to MeasureLevels for every block, so the results cover the whole input.
    process::Levels levels;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(65536 * format.BytesPerFrame()));
    // The whole input is read before anything is printed, because the frame count and duration
    // below come from what was read, not from what the header states. A read error therefore
    // prints nothing for this file.
    while (std::int64_t n = in.Read(block.data(), 65536))
        process::MeasureLevels(format, block.data(), n, levels);

    std::printf("file:      %s\n", in.Name().c_str());
    std::printf("format:    %s\n", in.FormatName().c_str());
    std::printf("processed: %d-bit%s\n", format.bitsPerSample, in.Converted() ? " (converted)" : "");
    std::printf("rate:      %d Hz\n", format.sampleRate);
    std::printf("channels:  %d (%s)\n", format.channels, format.channels == 1 ? "mono" : "stereo");
    std::printf("frames:    %lld\n", static_cast<long long>(in.FramesRead()));
    std::printf("duration:  %.3f s\n", in.Seconds());
    // With no frames MeasureLevels was never called, so there are no levels to show.
    if (in.FramesRead() == 0) {
        std::printf("level:     no audio\n");
        return;
    }
    // Mono levels are taken from the left fields; the right ones are printed for stereo only.
    if (format.channels == 1) {
        std::printf("peak:      %d (%s)\n", levels.peakLeft, Decibels(levels.peakLeft).c_str());
        std::printf("range:     %d ... %d\n", levels.minLeft, levels.maxLeft);
    } else {
        std::printf("peak:      left %d (%s), right %d (%s)\n", levels.peakLeft,
                    Decibels(levels.peakLeft).c_str(), levels.peakRight,
                    Decibels(levels.peakRight).c_str());
        std::printf("range:     left %d ... %d, right %d ... %d\n", levels.minLeft,
                    levels.maxLeft, levels.minRight, levels.maxRight);
    }
}

void RunInfo(const std::vector<std::string>& inputs) {
    // An input that fails throws and ends the loop, so the reports before it stay printed and the
    // files after it are not read.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        if (k > 0) std::printf("\n");
        InfoOne(inputs[k]);
    }
}

}  // namespace

CLI::App* RegisterInfo(CLI::App& app, Run& run) {
    auto input = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = app.add_subcommand(
        "info", "Format, rate, channels, duration, and peak and range of each channel");
    // Bound to a vector, so one positional takes any number of names, as a shell pattern like
    // *.wav produces.
    cmd->add_option("IN", *input, "input files (@clip is the embedded speech clip, - standard input)")
        ->required();
    cmd->footer("Example:\n  tarnolim info voice.wav\n  tarnolim info *.wav");
    // The list is shared with the stored run, which reads it after parsing is over.
    cmd->callback([input, &run] { run = [input] { RunInfo(*input); }; });
    return cmd;
}

}  // namespace tarnolim::tool

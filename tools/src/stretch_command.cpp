// stretch: the duration changes by a factor, the pitch stays.
#include <cstdio>
#include <memory>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

struct StretchOptions {
    InOut files;
    double factor = 1.0;
    bool stream = false;
    std::string splice = "similar";
    std::string fade;  // empty: the shape that fits the splice
};

void RunStretch(const StretchOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);

    process::StretchSettings settings;
    settings.factor = options.factor;
    settings.streaming = options.stream;
    settings.splice = options.splice == "none"   ? process::Splice::kNone
                      : options.splice == "zero" ? process::Splice::kZeroCrossing
                                                 : process::Splice::kSimilarity;
    settings.crossfade = options.fade.empty()       ? process::Crossfade::kMatched
                         : options.fade == "power"  ? process::Crossfade::kPower
                         : options.fade == "linear" ? process::Crossfade::kLinear
                                                    : process::Crossfade::kMean;
    Progress progress("stretch", in->Frames());
    std::unique_ptr<process::Processor> stretch;
    Check(process::CreateStretch(in->Format(), settings, ControlFor(progress), stretch), "stretch",
          in->Name());
    AudioWriter out(output, in->Format(), {input});
    Pump("stretch", *in, *stretch, out);
    progress.Done();
    std::printf("stretch: wrote %s (%.3f s from %.3f s)\n", output.c_str(), out.Seconds(),
                in->Seconds());
}

}  // namespace

CLI::App* RegisterStretch(CLI::App& app, Run& run) {
    auto options = std::make_shared<StretchOptions>();
    CLI::App* cmd =
        app.add_subcommand("stretch", "Change the duration by a factor while keeping the pitch");
    AddInOut(cmd, options->files);
    cmd->add_option("--factor,-f", options->factor, "duration x F (1.25 is 25% longer)")
        ->required()
        ->check(RealIn(0.25, 4.0));
    CLI::Option* stream = cmd->add_flag(
        "--stream", options->stream,
        "block-wise streaming form (0.5 s blocks of 50 ms segments) instead of one-shot "
        "overlap-add segments");
    cmd->add_option("--splice", options->splice, "streaming splice alignment")
        ->check(CLI::IsMember({"none", "zero", "similar"}))
        ->needs(stream)
        ->capture_default_str();
    cmd->add_option("--fade", options->fade,
                    "streaming crossfade shape (default: linear after an alignment, "
                    "whose two sides are in phase; power with --splice none)")
        ->check(CLI::IsMember({"power", "linear", "mean"}))
        ->needs(stream);
    cmd->footer(
        "Example:\n  tarnolim stretch voice.wav slow.wav --factor 1.25\n"
        "  tarnolim stretch voice.wav fast.wav --factor 0.8 --stream --splice zero");
    cmd->callback([options, &run] { run = [options] { RunStretch(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

// formant: the formants move by a ratio while the pitch stays.
#include <cstdio>
#include <memory>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// The ratio has a neutral start value, but the option is required, so a run sees the value the
// user gave.
struct FormantOptions {
    InOut files;
    double ratio = 1.0;
};

void RunFormant(const FormantOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    // Tested before the input is opened, so a bad output name fails at once.
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    // The total is -1 when the input, such as a stream, does not state its length.
    Progress progress("formant", in->Frames());
    std::unique_ptr<process::Processor> shift;
    // The braces build the settings from the ratio alone.
    Check(process::CreateFormantShift(in->Format(), {options.ratio}, ControlFor(progress), shift),
          "formant", in->Name());
    // The writer is built last because its constructor already creates the temporary file. It
    // takes the input's format and encoding, as only the sound changes.
    AudioWriter out(output, in->Format(), {input}, in->Encoding());
    Pump("formant", *in, *shift, out);
    progress.Done();
    Status("formant: wrote %s (%.3f s)", out.Name().c_str(), out.Seconds());
}

}  // namespace

CLI::App* RegisterFormant(CLI::App& app, Run& run) {
    auto options = std::make_shared<FormantOptions>();
    CLI::App* cmd =
        app.add_subcommand("formant", "Move the formants by a ratio while the pitch stays");
    AddInOut(cmd, options->files);
    // The range is two octaves each way. A ratio of 1.2 moves a formant at 500 Hz to 600 Hz.
    cmd->add_option("--ratio,-r", options->ratio,
                    "formant ratio: above 1 moves them up (a smaller voice), below 1 down")
        ->required()
        ->check(RealIn(0.25, 4.0));
    cmd->footer("Example:\n  tarnolim formant voice.wav small.wav --ratio 1.2");
    // Stores the work for after parsing; the copied shared pointer keeps the options alive until
    // then.
    cmd->callback([options, &run] { run = [options] { RunFormant(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

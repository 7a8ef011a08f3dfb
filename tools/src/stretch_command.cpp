// stretch: the duration changes by a factor, the pitch stays.
#include <cstdio>
#include <memory>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// The options as parsed. RunStretch uses factor unless duration is above 0, in which case the
// factor is worked out from the input's length.
struct StretchOptions {
    InOut files;
    double factor = 1.0;
    double duration = 0.0;  // seconds; 0 when --duration is not given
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
    if (options.duration > 0.0) {
        // A negative frame count marks an input whose length is not known up front, and without a
        // length there is no factor to derive.
        if (in->Frames() < 0)
            throw ToolError(in->Name() + ": --duration needs an input that states its length");
        const double seconds = static_cast<double>(in->Frames()) / in->Format().sampleRate;
        // A 40 s input with --duration 30 gives 30 / 40 = 0.75.
        settings.factor = options.duration / seconds;
        // RealIn guards only a factor typed by the user, so the derived one is tested again here.
        // An input of 0 frames makes seconds 0 and the factor infinite, which this refuses as
        // well.
        if (!(settings.factor >= 0.25 && settings.factor <= 4.0))
            throw ToolError(in->Name() + ": --duration " + FormatNumber(options.duration) + " s from " +
                            FormatNumber(seconds) + " s is a factor of " + FormatNumber(settings.factor) +
                            ", outside 0.25 ... 4");
    }
    settings.streaming = options.stream;
    // The last branch stands for "similar", the one other name the option admits. A name added to
    // the IsMember list but not here would silently run as similarity.
    settings.splice = options.splice == "none"   ? process::Splice::kNone
                      : options.splice == "zero" ? process::Splice::kZeroCrossing
                                                 : process::Splice::kSimilarity;
    // An empty fade means the option was not given and selects kMatched; "mean" is what reaches
    // the last branch.
    settings.crossfade = options.fade.empty()       ? process::Crossfade::kMatched
                         : options.fade == "power"  ? process::Crossfade::kPower
                         : options.fade == "linear" ? process::Crossfade::kLinear
                                                    : process::Crossfade::kMean;
    // Built before the processor because ControlFor needs it. The total counts input frames, not
    // the stretched output.
    Progress progress("stretch", in->Frames());
    std::unique_ptr<process::Processor> stretch;
    Check(process::CreateStretch(in->Format(), settings, ControlFor(progress), stretch), "stretch",
          in->Name());
    // The writer is created only after CreateStretch has accepted the settings, so a refusal there
    // ends the run before this point.
    AudioWriter out(output, in->Format(), {input}, in->Encoding());
    Pump("stretch", *in, *stretch, out);
    progress.Done();
    Status("stretch: wrote %s (%.3f s from %.3f s)", out.Name().c_str(), out.Seconds(),
                in->Seconds());
}

}  // namespace

CLI::App* RegisterStretch(CLI::App& app, Run& run) {
    auto options = std::make_shared<StretchOptions>();
    CLI::App* cmd =
        app.add_subcommand("stretch", "Change the duration by a factor while keeping the pitch");
    AddInOut(cmd, options->files);
    CLI::Option* factor = cmd->add_option("--factor,-f", options->factor, "duration x F (1.25 is 25% longer)")
                              ->check(RealIn(0.25, 4.0));
    // The tempo has no field in StretchOptions. It lives in its own shared value, which the
    // callback holds so that CLI11 still has a valid target while parsing.
    auto tempo = std::make_shared<double>(1.0);
    CLI::Option* tempoOption =
        cmd->add_option("--tempo,-t", *tempo, "speed x T, the inverse of --factor (1.25 is 25% faster)")
            ->check(RealIn(0.25, 4.0))
            ->excludes(factor);
    // The lower bound keeps a given duration above 0, the value that means "not given". The
    // exclusions allow at most one of the three ways to set the length.
    CLI::Option* duration = cmd->add_option("--duration,-d", options->duration, "the output lasts SECONDS")
                                ->type_name("SECONDS")
                                ->check(RealIn(0.001, 1e7))
                                ->excludes(factor)
                                ->excludes(tempoOption);
    CLI::Option* stream = cmd->add_flag(
        "--stream", options->stream,
        "block-wise streaming form (blocks of ten 10-50 ms segments, shorter as the factor "
        "departs from 1) instead of one-shot overlap-add segments");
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
        "  tarnolim stretch voice.wav fast.wav --tempo 1.25\n"
        "  tarnolim stretch voice.wav jingle.wav --duration 30\n"
        "  tarnolim stretch voice.wav fast.wav --factor 0.8 --stream --splice zero");
    cmd->callback([options, factor, tempoOption, tempo, duration, &run] {
        // The exclusions cannot demand that one option is present, so the callback does. It counts
        // uses instead of comparing values because --factor 1 is a valid request equal to the
        // default.
        if (factor->count() + tempoOption->count() + duration->count() == 0)
            throw CLI::RequiredError("--factor, --tempo or --duration");
        // A tempo of 1.25 becomes a factor of 0.8. The bounds 0.25 and 4 are each other's inverse,
        // so the result stays within the range allowed for --factor.
        if (tempoOption->count() > 0) options->factor = 1.0 / *tempo;
        run = [options] { RunStretch(*options); };
    });
    return cmd;
}

}  // namespace tarnolim::tool

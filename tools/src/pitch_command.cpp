// pitch: pitch shift keeping the duration, or plain varispeed resampling.
#include <cmath>
#include <cstdio>
#include <memory>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

struct PitchOptions {
    InOut files;
    double semitones = 0.0;
    bool varispeed = false;
    double glideTo = 0.0;
    bool glide = false;
};

// The processor is created before the writer, so settings it refuses end the command before the
// output is opened.
void RunPitch(const PitchOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);

    process::PitchSettings settings;
    settings.semitones = options.semitones;
    settings.varispeed = options.varispeed;
    settings.glide = options.glide;
    settings.glideTo = options.glideTo;
    settings.inputFrames = in->Frames();
    // A negative frame count means the length is unknown, and a linear glide cannot be spread over
    // an unknown length.
    if (settings.glide && settings.inputFrames < 0)
        throw ToolError("pitch: " + in->Name() + ": a glide needs an input that states its length");
    // Declared before the processor because the processor's callback refers to it: locals are
    // destroyed in reverse order, so the bar outlives its user.
    Progress progress("pitch", in->Frames());
    std::unique_ptr<process::Processor> shift;
    Check(process::CreatePitchShift(in->Format(), settings, ControlFor(progress), shift), "pitch",
          in->Name());
    AudioWriter out(output, in->Format(), {input}, in->Encoding());
    Pump("pitch", *in, *shift, out);
    progress.Done();
    Status("pitch: wrote %s (%.3f s from %.3f s)", out.Name().c_str(), out.Seconds(),
                in->Seconds());
}

}  // namespace

CLI::App* RegisterPitch(CLI::App& app, Run& run) {
    auto options = std::make_shared<PitchOptions>();
    CLI::App* cmd = app.add_subcommand(
        "pitch", "Shift the pitch by semitones, keeping the duration (or not, with --varispeed)");
    AddInOut(cmd, options->files);
    CLI::Option* semitones =
        cmd->add_option("--semitones,-s", options->semitones, "shift in semitones (+12 an octave up)")
            ->check(RealIn(-24.0, 24.0));
    // The option writes through a reference to this double during parsing, after this function has
    // returned; the copy of the pointer in the callback below keeps it alive until then.
    auto cents = std::make_shared<double>(0.0);
    CLI::Option* centsOption = cmd->add_option("--cents,-c", *cents, "shift in cents (100 to the semitone)")
                                   ->check(RealIn(-2400.0, 2400.0))
                                   ->excludes(semitones);
    CLI::Option* varispeed = cmd->add_flag(
        "--varispeed", options->varispeed,
        "plain resampling: pitch and duration change together, like a tape played faster");
    CLI::Option* glide = cmd->add_option("--glide-to", options->glideTo,
                                         "with --varispeed: the shift glides linearly from "
                                         "--semitones at the start to S2 at the end")
                             ->type_name("S2")
                             ->check(RealIn(-24.0, 24.0))
                             ->needs(varispeed);
    cmd->footer(
        "Example:\n  tarnolim pitch voice.wav up.wav --semitones 3\n"
        "  tarnolim pitch voice.wav flat.wav --cents -30\n"
        "  tarnolim pitch voice.wav bend.wav --semitones 0 --varispeed --glide-to 12");
    // Runs while the command line is parsed, so the RequiredError is reported like other parse
    // errors. The work itself is only stored in run, which Main calls once parsing has succeeded;
    // the captured pointer keeps the options alive until then.
    cmd->callback([options, glide, semitones, centsOption, cents, &run] {
        if (semitones->count() == 0 && centsOption->count() == 0)
            throw CLI::RequiredError("--semitones or --cents");
        // Both units end up in semitones, so --cents -30 becomes -0.3, and a glide can start from
        // a shift given in cents.
        if (centsOption->count() > 0) options->semitones = *cents / 100.0;
        // Counted rather than judged by value, since gliding to 0 semitones is a valid request.
        options->glide = glide->count() > 0;
        run = [options] { RunPitch(*options); };
    });
    return cmd;
}

}  // namespace tarnolim::tool

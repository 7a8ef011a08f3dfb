// gain and fade: a constant gain and linear ramps at the ends.
#include <cmath>
#include <cstdio>
#include <memory>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

struct GainOptions {
    InOut files;
    double db = 0.0;
};

// Ramp lengths in seconds. RunFade converts them to frames once the sample rate is known, and 0
// means no ramp at that end.
struct FadeOptions {
    InOut files;
    double inSeconds = 0.0;
    double outSeconds = 0.0;
};

void RunGain(const GainOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    Progress progress("gain", in->Frames());
    std::unique_ptr<process::Processor> gain;
    Check(process::CreateGain(in->Format(), {options.db}, ControlFor(progress), gain), "gain",
          in->Name());
    AudioWriter out(output, in->Format(), {input}, in->Encoding());
    std::int64_t clipped = 0;
    // Called by Pump with blocks of frames while the audio runs through; the count builds up
    // across blocks in the captured variable.
    Pump("gain", *in, *gain, out, [&](const void* frames, std::int64_t count) {
        clipped += process::CountClipped(in->Format(), frames, count, options.db);
    });
    // Comes before the notice, which would otherwise be printed onto the line the bar still
    // occupies.
    progress.Done();
    if (clipped > 0) {
        char buf[160];
        // Frames read times channels gives samples, the unit of the clip count: 1000 stereo frames
        // are 2000 samples. FramesRead is used because Frames can be negative when the input does
        // not state its length. The casts match %lld whatever type int64_t is.
        std::snprintf(buf, sizeof buf, "gain: %lld of %lld samples clip at full scale",
                      static_cast<long long>(clipped),
                      static_cast<long long>(in->FramesRead() * in->Format().channels));
        Notice(buf);
    }
    Status("gain: wrote %s (%.3f s)", out.Name().c_str(), out.Seconds());
}

void RunFade(const FadeOptions& options) {
    // A run that changes nothing is far more likely a missing option.
    if (options.inSeconds == 0.0 && options.outSeconds == 0.0)
        throw ToolError("fade: nothing to do; give --in S, --out S or both");
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    const int rate = in->Format().sampleRate;
    // Converts seconds to the nearest whole frame, so 0.5 s at 44100 Hz is 22050. A ramp longer
    // than the input is refused with the option's name in the message, but only when the length is
    // known. Each ramp is tested by itself, not the sum of both.
    auto framesOf = [&](double s, const char* what) {
        std::int64_t n = std::llround(s * rate);
        if (in->Frames() >= 0 && n > in->Frames()) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "fade: %s %.3f s is longer than %s (%.3f s)", what, s,
                          in->Name().c_str(), static_cast<double>(in->Frames()) / rate);
            throw ToolError(buf);
        }
        return n;
    };
    // The lengths are fixed before the progress bar and the processor exist, so a ramp that is too
    // long stops the run before either is created.
    process::FadeSettings settings;
    settings.inFrames = framesOf(options.inSeconds, "--in");
    settings.outFrames = framesOf(options.outSeconds, "--out");
    Progress progress("fade", in->Frames());
    std::unique_ptr<process::Processor> fade;
    Check(process::CreateFade(in->Format(), settings, ControlFor(progress), fade), "fade",
          in->Name());
    AudioWriter out(output, in->Format(), {input}, in->Encoding());
    Pump("fade", *in, *fade, out);
    progress.Done();
    Status("fade: wrote %s (%.3f s)", out.Name().c_str(), out.Seconds());
}

}  // namespace

CLI::App* RegisterGain(CLI::App& app, Run& run) {
    auto options = std::make_shared<GainOptions>();
    CLI::App* cmd = app.add_subcommand("gain", "Change the volume by a gain in dB");
    AddInOut(cmd, options->files);
    // Being required, the option needs no test for a missing value in RunGain. The level ratio is
    // 10^(dB/20), so -6 gives about 0.5 and the upper limit of 48 about 251.
    cmd->add_option("--db,-d", options->db, "gain in dB (-6 halves the level)")
        ->required()
        ->check(RealIn(-96.0, 48.0));
    cmd->footer("Example:\n  tarnolim gain voice.wav quiet.wav --db -6");
    cmd->callback([options, &run] { run = [options] { RunGain(*options); }; });
    return cmd;
}

CLI::App* RegisterFade(CLI::App& app, Run& run) {
    auto options = std::make_shared<FadeOptions>();
    CLI::App* cmd = app.add_subcommand("fade", "Fade in at the start and out at the end");
    AddInOut(cmd, options->files);
    // Neither ramp is required by itself, so the parser accepts a command with none, and RunFade
    // makes sure that at least one is above 0.
    cmd->add_option("--in", options->inSeconds, "fade-in length in seconds")
        ->check(RealIn(0.0, 3600.0));
    cmd->add_option("--out", options->outSeconds, "fade-out length in seconds")
        ->check(RealIn(0.0, 3600.0));
    cmd->footer("Example:\n  tarnolim fade voice.wav faded.wav --in 0.5 --out 1.5");
    // As with the gain command, parsing only stores the job; the captured pointer keeps the
    // options alive until it runs.
    cmd->callback([options, &run] { run = [options] { RunFade(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

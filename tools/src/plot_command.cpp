// plot: a picture of a take's pitch curve over a piano roll, the waveform
// beneath and, on request, the note spectrum as a heat map.
#include <tarnolim/tune.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "pitch_plot.hpp"
#include "whole_take.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// Option values as CLI11 parsed them. The size stays text here, and RunPlot splits and checks it.
struct PlotOptions {
    InOut files;
    bool spectrum = false;
    double hopMs = 10.0;
    std::string size = "1600x900";
};

void RunPlot(const PlotOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    // Names and size are settled before the input is opened, so a bad argument ends the run before
    // any audio is read or analysed.
    CheckOutputName(output, {input});
    if (!IsPictureName(output)) throw ToolError(output + ": a picture is .png, .svg or .pdf");
    int width = 0, height = 0;
    char x = 0;
    // A size passes only when all three conversions succeed and the middle character is 'x'.
    // "1600x900" gives 1600, 'x' and 900; "1600*900" also converts three items but stops at the
    // character test.
    if (std::sscanf(options.size.c_str(), "%d%c%d", &width, &x, &height) != 3 || x != 'x' ||
        width < 320 || height < 240 || width > 8000 || height > 8000)
        throw ToolError("plot: --size '" + options.size + "' is not WIDTHxHEIGHT within 320x240 ... 8000x8000");

    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    const process::Format format = in->Format();
    std::vector<std::uint8_t> take = ReadWhole(*in);
    const std::int64_t frames = static_cast<std::int64_t>(take.size()) / format.BytesPerFrame();

    // With the spectrum the take is worked through twice, so the bar's total doubles and the pitch
    // analysis fills its first half.
    Progress progress("plot", options.spectrum ? 2 * frames : frames);
    process::AnalysisSettings settings;
    settings.hopMs = options.hopMs;
    std::vector<process::PitchPoint> points;
    Check(process::AnalyseCurve(format, take.data(), frames, settings, ControlFor(progress), points),
          "plot", in->Name());
    PitchPicture picture;
    picture.width = width;
    picture.height = height;
    picture.title = in->Name() + ": pitch";
    picture.durationSeconds = static_cast<double>(frames) / format.sampleRate;
    picture.curves.push_back(CurveOf("pitch", kSungColour, points));
    process::NoteSpectrum spectrum;
    // Declared outside the branch because picture.spectrum keeps its address, which must stay
    // valid until WritePitchPicture and LayoutFor have run.
    PlotSpectrum heat;
    if (options.spectrum) {
        process::Control control = ControlFor(progress);
        // Shifts the second pass past the first. For 480000 frames the total is 960000, so a
        // report of 120000 here becomes 600000 and shows as 62%.
        control.progress = [&](std::int64_t done) { progress.Update(frames + done); };
        Check(process::AnalyseNoteSpectrum(format, take.data(), frames, settings, 4, control, spectrum),
              "plot", in->Name());
        heat.hopSeconds = spectrum.hopSeconds;
        heat.lowestNote = spectrum.lowestNote;
        heat.stepsPerSemitone = spectrum.stepsPerSemitone;
        heat.bins = spectrum.bins;
        // The columns are moved rather than copied, so spectrum.columns must not be read after
        // this.
        heat.columns = std::move(spectrum.columns);
        picture.spectrum = &heat;
        picture.title = in->Name() + ": pitch over the note spectrum";
    }
    SetWaveform(picture, take.data(), frames, format.channels, format.bitsPerSample);
    progress.Done();
    WritePitchPicture(output, picture);
    // The layout is worked out here for the note range in the status line. lowNote and highNote
    // count semitones while NoteName takes cents, hence the factor 100: note 57 is passed as 5700.
    PlotLayout layout = LayoutFor(picture);
    Status("plot: wrote %s (%dx%d, notes %s ... %s, %.3f s)", output.c_str(), width, height,
           process::NoteName(100 * layout.lowNote).c_str(),
           process::NoteName(100 * layout.highNote).c_str(), picture.durationSeconds);
}

}  // namespace

CLI::App* RegisterPlot(CLI::App& app, Run& run) {
    // CLI11 writes into these fields while parsing and RunPlot reads them later, so the callback
    // and the stored job share ownership.
    auto options = std::make_shared<PlotOptions>();
    CLI::App* cmd = app.add_subcommand(
        "plot", "Draw the pitch curve over a piano roll, with the waveform beneath (PNG, SVG "
                "or PDF by the extension of OUT)");
    AddInOut(cmd, options->files);
    cmd->add_flag("--spectrum", options->spectrum,
                  "add the note spectrum as a heat map behind the curve (quarter-semitone bins)");
    cmd->add_option("--hop", options->hopMs, "time between points in milliseconds")
        ->check(RealIn(1.0, 1000.0))
        ->capture_default_str();
    cmd->add_option("--size", options->size, "picture size in pixels")
        ->type_name("WxH")
        ->capture_default_str();
    cmd->footer("Example:\n  tarnolim plot voice.wav pitch.png --spectrum\n"
                "  tarnolim plot voice.wav pitch.pdf --size 2400x1000");
    // Parsing only stores the job in run, and nothing is drawn until that is called. run is
    // captured by reference and has to outlive the parse.
    cmd->callback([options, &run] { run = [options] { RunPlot(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

// tune: corrects the intonation of a whole take -- each held note moved to
// its target, vibrato and glides kept -- with a per-note report and a
// picture of the sung and the corrected curve on request.
#include <tarnolim/tune.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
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

// Key, grid offset, reference and strength are parsed straight into settings. Mode, scale, range
// and curve stay as text until RunTune resolves them into the same settings, which is why it takes
// the options by non-const reference.
struct TuneOptions {
    InOut files;
    process::CorrectionSettings settings;
    std::string mode = "chromatic";
    std::string scale = "equal";
    std::string range, curve, plot;
    bool report = false;
};

// Splits a line of a CSV or table file into fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // Every comma separates, with no quoting. An empty line gives no fields at all, and a comma at
    // the very end adds no empty field: "1.5, 6900," gives "1.5" and "6900".
    while (std::getline(in, field, ',')) {
        // Trimming '\r' along with blanks lets files with CRLF line ends parse, since getline
        // leaves that character on the last field.
        std::string::size_type a = field.find_first_not_of(" \t\r"), b = field.find_last_not_of(" \t\r");
        fields.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
    }
    return fields;
}

// Only a failed open throws here. An empty file comes back as an empty string, and the callers
// then refuse it in their own terms, for having no offsets or no curve.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ToolError(path + ": cannot read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Twelve cents offsets from equal temperament, tonic first, separated by
// spaces, commas or lines; '#' starts a comment.
process::DegreeTable ReadScale(const std::string& path) {
    std::string text = ReadText(path), clean;
    bool comment = false;
    for (char c : text) {
        if (c == '#') comment = true;
        // The comment ends before the newline itself is copied, so the newline survives as a
        // separator. Commas and comment text turn into blanks: "0,12 # x" followed by a line "4"
        // reads as 0, 12 and 4.
        if (c == '\n') comment = false;
        clean += comment || c == ',' ? ' ' : c;
    }
    std::istringstream in(clean);
    std::vector<int> values;
    std::string word;
    while (in >> word) {
        double v;
        // Comparing with floor refuses fractions, so 12.5 fails while 12.0 passes, and the cast to
        // int below loses nothing.
        if (!ParseReal(word, v) || v != std::floor(v) || v < -100 || v > 100)
            throw ToolError(path + ": '" + word + "' is not a whole number of cents in -100 ... 100");
        values.push_back(static_cast<int>(v));
    }
    // The exact count is what makes the fixed loop over twelve entries below stay within values.
    if (values.size() != 12)
        throw ToolError(path + ": a scale is 12 offsets in cents (tonic first), not " +
                        std::to_string(values.size()));
    process::DegreeTable table{};
    for (std::size_t i = 0; i < 12; ++i) table[i] = values[i];
    return table;
}

// (seconds, cents) rows: the first two columns, or the columns named time_s
// (or time) and cents (or tuned_cents, corrected_cents) in a header; rows
// marked voiced 0 are skipped, so a curve written by analyze --csv can be
// edited and fed back.
std::vector<std::pair<double, double>> ReadCurve(const std::string& path) {
    std::istringstream in(ReadText(path));
    std::string line;
    // Without a header these defaults hold: time first, cents second. npos for the voiced column
    // is never below a row's field count, so no row is skipped when that column is absent.
    std::size_t timeColumn = 0, centsColumn = 1, voicedColumn = std::string::npos;
    std::vector<std::pair<double, double>> curve;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, so the number in an error message is the line's
        // place in the file.
        ++lineNumber;
        std::vector<std::string> f = Fields(line);
        // Skips empty lines, lines of blanks only and comments. The tests for emptiness come first
        // because f[0] exists only when there is a field.
        if (f.empty() || (f.size() == 1 && f[0].empty()) || f[0][0] == '#') continue;
        double t, c;
        if (!ParseReal(f[0], t)) {
            if (!curve.empty() || lineNumber > 1)
                throw ToolError(path + ":" + std::to_string(lineNumber) + ": not a number: " + f[0]);
            // A tuned or corrected column, when there is one, is the curve to follow.
            bool edited = false;
            // Column order in the header does not matter. With "time_s,cents,tuned_cents" the
            // cents column is chosen first and then replaced by column 2; with
            // "time_s,tuned_cents,cents" edited is already true when "cents" comes up, so column 1
            // stays.
            for (std::size_t i = 0; i < f.size(); ++i) {
                if (f[i] == "time_s" || f[i] == "time" || f[i] == "seconds") timeColumn = i;
                if ((f[i] == "cents" && !edited) || f[i] == "tuned_cents" || f[i] == "corrected_cents") {
                    centsColumn = i;
                    edited = f[i] != "cents";
                }
                if (f[i] == "voiced") voicedColumn = i;
            }
            continue;
        }
        // Skipped before the numbers are parsed, so an unvoiced row may leave its cents blank, and
        // its time takes no part in the order check below.
        if (voicedColumn < f.size() && f[voicedColumn] == "0") continue;
        // The column positions come from the header or the defaults, so they are checked against
        // each row, which may be shorter.
        if (timeColumn >= f.size() || centsColumn >= f.size() || !ParseReal(f[timeColumn], t) ||
            !ParseReal(f[centsColumn], c))
            throw ToolError(path + ":" + std::to_string(lineNumber) + ": expected time and cents");
        // Times must rise strictly: a second row at 0.50 s is refused just like an earlier one.
        // Only rows that were kept are compared.
        if (!curve.empty() && t <= curve.back().first)
            throw ToolError(path + ":" + std::to_string(lineNumber) + ": times must rise");
        if (c < 0 || c > 13000)
            throw ToolError(path + ":" + std::to_string(lineNumber) + ": " + f[centsColumn] +
                            " cents is outside 0 ... 13000");
        curve.emplace_back(t, c);
    }
    // Also reached by a file with nothing but a header or unvoiced rows. RunTune can therefore
    // take an empty targetCurve to mean that no curve was given.
    if (curve.empty()) throw ToolError(path + ": holds no curve (time, cents)");
    return curve;
}

void ParseRange(const std::string& text, process::CorrectionSettings& s) {
    std::string::size_type colon = text.find(':');
    // An end of -1 stands for "to the end of the take": "1.5:" stores 1.5 and -1.
    double a = 0, b = -1;
    bool ok = colon != std::string::npos && ParseReal(text.substr(0, colon), a) &&
              (colon + 1 == text.size() || ParseReal(text.substr(colon + 1), b));
    // Testing ok first matters, because without a colon its position is npos and colon + 1 would
    // wrap to 0. The order of the two times is compared only when an end was written, so "2:1"
    // fails and "2:" passes.
    if (!ok || a < 0 || (colon + 1 < text.size() && b <= a))
        throw ToolError("tune: --range '" + text + "' is not START:END in seconds with START < END");
    s.rangeStart = a;
    s.rangeEnd = b;
}

// Gives the note name of the nearest whole cent, followed by the unrounded value to one decimal:
// 6912.4 is named as 6912 and printed as 6912.4.
std::string Cents(double cents) {
    char text[64];
    std::snprintf(text, sizeof text, "%s (%.1f)",
                  process::NoteName(static_cast<int>(std::lround(cents))).c_str(), cents);
    return text;
}

void RunTune(TuneOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    CheckAudioOutputName(output, {input});
    if (!options.plot.empty()) {
        // The picture is checked against the audio output as well as the input, since this run
        // names all three files.
        CheckOutputName(options.plot, {input, output});
        if (!IsPictureName(options.plot))
            throw ToolError(options.plot + ": a picture is .png, .svg or .pdf");
    }
    // All option text is resolved before the audio is opened, so a bad scale, range or curve file
    // fails before the take is read.
    process::CorrectionSettings& s = options.settings;
    s.mode = options.mode == "major"   ? process::ScaleMode::kMajor
             : options.mode == "minor" ? process::ScaleMode::kMinor
                                       : process::ScaleMode::kChromatic;
    // A negative keyClass means no key was given. Major, minor and any scale other than equal need
    // a tonic to count their degrees from.
    if (s.mode != process::ScaleMode::kChromatic && s.keyClass < 0)
        throw ToolError("tune: --mode " + options.mode + " needs --key");
    if (options.scale == "just") {
        if (s.keyClass < 0) throw ToolError("tune: --scale just needs --key");
        s.degrees = process::JustIntonation();
    } else if (options.scale != "equal") {
        if (s.keyClass < 0) throw ToolError("tune: a --scale table needs --key");
        s.degrees = ReadScale(options.scale);
    }
    if (!options.range.empty()) ParseRange(options.range, s);
    if (!options.curve.empty()) s.targetCurve = ReadCurve(options.curve);

    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    const process::Format format = in->Format();
    std::vector<std::uint8_t> take = ReadWhole(*in);
    const std::int64_t frames = static_cast<std::int64_t>(take.size()) / format.BytesPerFrame();

    Progress progress("tune", 2 * frames);
    process::Control control = ControlFor(progress);
    // Analysis reports the first half of the work, resynthesis the second.
    std::int64_t base = 0, last = 0;
    // A report that does not exceed the one before it marks the start of the second pass. With
    // 1000 frames, reports of 400, 1000 and 300 show as 400, 1000 and 1300 of 2000. This depends
    // on reports that start above 0 and rise within a pass, since a repeated value would move base
    // early.
    control.progress = [&](std::int64_t done) {
        if (done <= last) base = frames;
        last = done;
        progress.Update(base + done);
    };
    process::CorrectionResult result;
    std::vector<std::uint8_t> corrected;
    Check(process::CorrectPitch(format, take.data(), frames, s, control, corrected, &result), "tune",
          in->Name());
    // Created only once the correction has succeeded, so an error in CorrectPitch leaves the
    // function before the writer exists.
    AudioWriter out(output, format, {input});
    // Uses the input's frame count for the corrected buffer, relying on the correction to keep the
    // length unchanged.
    out.Write(corrected.data(), frames);
    out.Commit();
    progress.Done();

    // No notes can mean two things: a target curve replaced the search for notes, or none was
    // found in the take. The message tells them apart by targetCurve.
    if (options.report && result.notes.empty()) {
        Status("tune: no held notes%s", s.targetCurve.empty() ? "; the voiced points were pulled one by one"
                                                             : ": the edited curve was followed");
    } else if (options.report) {
        // The table goes to standard output while the status lines go to stderr, so the report can
        // be piped by itself.
        std::printf("%-15s %-18s %-8s %s\n", "time_s", "sung", "target", "correction_cents");
        for (const process::CorrectedNote& n : result.notes) {
            char span[32];
            std::snprintf(span, sizeof span, "%.2f-%.2f", n.start, n.end);
            std::printf("%-15s %-18s %-8s %+.1f\n", span, Cents(n.sungCents).c_str(),
                        process::NoteName(n.targetCents).c_str(), n.correctionCents);
        }
    }
    if (!options.plot.empty()) {
        PitchPicture picture;
        picture.title = in->Name() + ": sung and corrected pitch";
        picture.durationSeconds = static_cast<double>(frames) / format.sampleRate;
        picture.curves.push_back(CurveOf("sung", kSungColour, result.sung));
        // Built from the sung points to share their times, then given the corrected pitch. This
        // relies on correctedCents running point for point with the cents CurveOf took from
        // result.sung.
        PlotCurve after = CurveOf("corrected", kCorrectedColour, result.sung);
        after.cents = result.correctedCents;
        picture.curves.push_back(after);
        // Shows the waveform of the corrected audio, not of the take as read.
        SetWaveform(picture, corrected.data(), frames, format.channels, format.bitsPerSample);
        WritePitchPicture(options.plot, picture);
        Status("tune: drew %s", options.plot.c_str());
    }
    double moved = 0;
    // Sums sizes without sign so that corrections up and down do not cancel: +20 and -30 give a
    // mean of 25, not -5. The division below is skipped when there are no notes.
    for (const process::CorrectedNote& n : result.notes) moved += std::fabs(n.correctionCents);
    if (s.targetCurve.empty())
        Status("tune: wrote %s (%.3f s, %zu notes, mean correction %.1f cents)", output.c_str(),
               out.Seconds(), result.notes.size(),
               result.notes.empty() ? 0.0 : moved / static_cast<double>(result.notes.size()));
    else
        Status("tune: wrote %s (%.3f s, following %s)", output.c_str(), out.Seconds(),
               options.curve.c_str());
}

}  // namespace

CLI::App* RegisterTune(CLI::App& app, Run& run) {
    auto options = std::make_shared<TuneOptions>();
    CLI::App* cmd = app.add_subcommand(
        "tune", "Correct the intonation of a take: every held note moved to the nearest target "
                "note, its vibrato and glides kept, unvoiced sounds untouched, the length and "
                "timing exactly the input's");
    AddInOut(cmd, options->files);
    // The name is turned into a pitch class during parsing, so an unknown key is reported as a
    // usage error before RunTune starts.
    cmd->add_option_function<std::string>(
           "--key",
           [options](const std::string& name) {
               options->settings.keyClass = process::PitchClassOfName(name);
               if (options->settings.keyClass < 0)
                   throw CLI::ValidationError("--key", "'" + name + "' is not a note name");
           },
           "key K (C, C#, Db, ...): the tonic of --mode and --scale")
        ->type_name("K");
    cmd->add_option("--mode", options->mode,
                    "chromatic: every semitone is a target; major or minor: only the notes of "
                    "the key's scale (needs --key)")
        ->check(CLI::IsMember({"chromatic", "major", "minor"}))
        ->capture_default_str();
    // Has no list of allowed values because any other text may be a file path; RunTune decides
    // which it is.
    cmd->add_option("--scale", options->scale,
                    "tuning of the degrees: equal, just (5-limit just intonation), or a FILE of "
                    "12 offsets in cents from equal temperament, tonic first (needs --key)")
        ->type_name("equal|just|FILE")
        ->capture_default_str();
    cmd->add_option("--grid-offset", options->settings.gridOffset,
                    "shift every target by C cents")
        ->type_name("C")
        ->check(CLI::Range(-100, 100))
        ->capture_default_str();
    cmd->add_option("--reference", options->settings.referenceHz, "frequency of A4 in Hz")
        ->type_name("HZ")
        ->check(RealIn(400.0, 480.0))
        ->capture_default_str();
    cmd->add_option("--strength", options->settings.strength,
                    "share of each note's correction applied: 1 lands on the target, 0.5 goes "
                    "half way")
        ->check(RealIn(0.0, 1.0))
        ->capture_default_str();
    cmd->add_option("--range", options->range,
                    "correct only START ... END seconds (END may be left out: to the end); the "
                    "correction fades in and out over 0.1 s inside it")
        ->type_name("START:END");
    cmd->add_option("--curve", options->curve,
                    "follow a pitch curve edited elsewhere: CSV of time in seconds and cents "
                    "(analyze --csv writes one), instead of the nearest notes")
        ->type_name("FILE.csv");
    cmd->add_flag("--report", options->report,
                  "print every note: time, sung pitch, target and correction");
    cmd->add_option("--plot", options->plot,
                    "draw the sung and the corrected curve to FILE (.png, .svg or .pdf)")
        ->type_name("FILE");
    cmd->footer(
        "Example:\n  tarnolim tune take.wav tuned.wav --report --plot tuned.png\n"
        "  tarnolim tune take.wav tuned.wav --key A --mode minor --scale just --strength 0.8");
    // The job keeps the options alive after this function returns and hands RunTune the shared
    // object itself, which it modifies.
    cmd->callback([options, &run] { run = [options] { RunTune(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

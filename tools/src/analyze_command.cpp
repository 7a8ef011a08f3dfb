// analyze: the pitch curve of a file, optionally pulled toward the notes of
// a grid, as a table, a summary and a CSV file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// Filled by the command-line parser through the bindings in RegisterAnalyze, then read unchanged
// by RunAnalyze and AnalyzeOne. The same object serves a whole run, so settings that need
// adjusting for an input are copied first.
struct AnalyzeOptions {
    std::vector<std::string> inputs;
    bool json = false;
    double hopMs = 10.0;
    // Empty means no CSV output; the standard-output name sends the rows to stdout and turns the
    // table off.
    std::string csv;
    bool summaryOnly = false;
    bool tune = false;
    process::TuneSettings tuning;
    // Kept as the word the user typed; AnalyzeOne turns it into the minor flag of its own copy of
    // the tuning settings.
    std::string mode = "major";
};

// Two decimals, returned as text so that the same digits go into the table, the CSV row and the
// JSON object, where they stand unquoted as a number.
std::string Hz(int cents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", process::CentsToHz(cents));
    return buf;
}

// Takes its own copy, so the sort leaves the caller's order alone. An even count averages the
// middle pair: 100 and 201 give 150.5. The list must not be empty, because the even branch would
// then index before its start; AnalyzeOne checks that first.
double Median(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Pulls the whole input through one analyzer in blocks and collects the points as they become
// available, so the audio itself is not held in memory, just the curve. A failing step is reported
// by Check under the input's name.
std::vector<process::PitchPoint> Analyse(AudioReader& in, double hopMs) {
    process::AnalysisSettings settings;
    settings.hopMs = hopMs;
    Progress progress("analyze", in.Frames());
    std::unique_ptr<process::PitchAnalyzer> analyzer;
    Check(process::CreatePitchAnalyzer(in.Format(), settings, ControlFor(progress), analyzer),
          "analyze", in.Name());
    std::vector<process::PitchPoint> points;
    // Grows the list by what is available, then lets the analyzer fill the new tail: with 10
    // points held and 3 available, the list becomes 13 long and the new ones land at index 10. The
    // resize has to come before the pointer is taken, since it may move the storage.
    auto drain = [&] {
        std::size_t at = points.size();
        points.resize(at + analyzer->Available());
        analyzer->Retrieve(points.data() + at, points.size() - at);
    };
    // Sized in bytes for 65536 frames; 16-bit stereo has 4 bytes a frame, which makes 262144
    // bytes.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(65536 * in.Format().BytesPerFrame()));
    // Read may return fewer frames than asked near the end, so the count it returns is what gets
    // processed; zero ends the loop.
    while (std::int64_t n = in.Read(block.data(), 65536)) {
        Check(analyzer->Process(block.data(), n), "analyze", in.Name());
        drain();
    }
    // Points that become available once the input is declared complete are fetched by a second
    // drain; without it the end of the curve could be lost.
    Check(analyzer->Finish(), "analyze", in.Name());
    drain();
    progress.Done();
    return points;
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// One input's curve: the table (or JSON) on stdout, the CSV to its file. With
// the data itself on stdout (--json, --csv -), the summary goes to stderr.
void AnalyzeOne(const AnalyzeOptions& options, const std::string& input, bool first) {
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    // The hop in frames is milliseconds times 0.001 times the rate: 10 ms at 44100 Hz is 441
    // frames. Less than one frame could not move the analysis forward.
    if (options.hopMs * 0.001 * in->Format().sampleRate < 1.0)
        throw ToolError("analyze: --hop is shorter than one frame");
    std::vector<process::PitchPoint> points = Analyse(*in, options.hopMs);

    std::vector<int> tuned;
    if (options.tune) {
        // The options are shared by the inputs of the run, so the mode is applied to a copy.
        process::TuneSettings tuning = options.tuning;
        tuning.minor = options.mode == "minor";
        Check(process::TuneCurve(points, tuning, tuned), "analyze", in->Name());
    }

    // Opened after analysis and tuning have succeeded, so a failure in either leaves no temporary
    // output behind.
    std::unique_ptr<TextWriter> csv;
    if (!options.csv.empty()) {
        csv = std::make_unique<TextWriter>(options.csv, options.inputs);
        csv->Write(options.tune ? "time_s,cents,note,hz,peak_level,harmonic_level,voiced,"
                                  "tuned_cents,tuned_note,tuned_hz\n"
                                : "time_s,cents,note,hz,peak_level,harmonic_level,voiced\n");
    }
    char line[256];
    // JSON or CSV on stdout has to stay parseable, so neither the table nor the summary may mix
    // with it. --summary turns off the table but not the JSON.
    const bool dataOnStdout = options.json || options.csv == kStdioName;
    const bool table = !options.summaryOnly && !dataOnStdout;
    std::string json;
    if (options.json) {
        // Objects after the first start with a comma; the surrounding brackets come from
        // RunAnalyze. The object is built in memory and printed after the loop, so an error while
        // writing rows does not leave half of it on stdout.
        std::snprintf(line, sizeof line, "%s{\"file\": %s, \"hop_ms\": %g, \"points\": [", first ? "" : ",\n",
                      JsonString(in->Name()).c_str(), options.hopMs);
        json = line;
    }
    if (table) {
        std::printf("%8s %7s %-8s %9s %6s %8s", "time_s", "cents", "note", "Hz", "peak",
                    "harmonic");
        if (options.tune) std::printf(" %7s %-8s %9s", "tuned", "note", "Hz");
        std::printf("\n");
    }
    std::vector<int> voiced;
    long long correction = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const process::PitchPoint& p = points[i];
        // The tuned list is indexed in step with the points, so it must hold one value for each of
        // them. Without tuning the pitch stands in for itself.
        const int t = options.tune ? tuned[i] : p.cents;
        // The point's text is left without its closing brace, because the tuned field, if wanted,
        // still has to follow; the branch below closes it either way.
        if (options.json) {
            if (p.voiced)
                std::snprintf(line, sizeof line,
                              "%s\n  {\"time_s\": %.4f, \"voiced\": true, \"cents\": %d, \"note\": %s, "
                              "\"hz\": %s, \"peak_level\": %d, \"harmonic_level\": %d",
                              i ? "," : "", p.seconds, p.cents, JsonString(process::NoteName(p.cents)).c_str(),
                              Hz(p.cents).c_str(), p.peak, p.harmonic);
            else
                std::snprintf(line, sizeof line,
                              "%s\n  {\"time_s\": %.4f, \"voiced\": false, \"cents\": null, \"note\": null, "
                              "\"hz\": null, \"peak_level\": %d, \"harmonic_level\": %d",
                              i ? "," : "", p.seconds, p.peak, p.harmonic);
            json += line;
            if (options.tune) {
                if (p.voiced) std::snprintf(line, sizeof line, ", \"tuned_cents\": %d}", t);
                else std::snprintf(line, sizeof line, ", \"tuned_cents\": null}");
                json += line;
            } else {
                json += "}";
            }
        }
        if (table) {
            if (p.voiced)
                std::printf("%8.3f %7d %-8s %9s %6d %8d", p.seconds, p.cents,
                            process::NoteName(p.cents).c_str(), Hz(p.cents).c_str(), p.peak,
                            p.harmonic);
            else
                std::printf("%8.3f %7s %-8s %9s %6d %8d", p.seconds, "-", "-", "-", p.peak,
                            p.harmonic);
            if (options.tune) {
                if (p.voiced)
                    std::printf(" %7d %-8s %9s", t, process::NoteName(t).c_str(), Hz(t).c_str());
                else
                    std::printf(" %7s %-8s %9s", "-", "-", "-");
            }
            std::printf("\n");
        }
        if (csv) {
            // An unvoiced point has no pitch: its pitch fields stay empty.
            if (p.voiced)
                std::snprintf(line, sizeof line, "%.4f,%d,%s,%s,%d,%d,1", p.seconds, p.cents,
                              process::NoteName(p.cents).c_str(), Hz(p.cents).c_str(), p.peak,
                              p.harmonic);
            else
                std::snprintf(line, sizeof line, "%.4f,,,,%d,%d,0", p.seconds, p.peak,
                              p.harmonic);
            // Copied out because the line buffer is reused for the tuned fields, whose empty form
            // keeps three commas so that the column count matches the header.
            std::string row = line;
            if (options.tune) {
                if (p.voiced)
                    std::snprintf(line, sizeof line, ",%d,%s,%s", t, process::NoteName(t).c_str(),
                                  Hz(t).c_str());
                else
                    std::snprintf(line, sizeof line, ",,,");
                row += line;
            }
            csv->Write(row + "\n");
        }
        // Unvoiced points stay out of the statistics. Corrections are summed as distances, so that
        // +10 and -4 cents count as 14, a mean of 7.0, and do not partly cancel.
        if (p.voiced) {
            voiced.push_back(p.cents);
            correction += std::llabs(static_cast<long long>(t) - p.cents);
        }
    }

    std::snprintf(line, sizeof line, "%s: %zu points every %g ms, %zu voiced", in->Name().c_str(),
                  points.size(), options.hopMs, voiced.size());
    std::string summary = line;
    // A curve without a voiced point has no median, range or mean; skipping them also keeps Median
    // and the division from meeting an empty list.
    if (!voiced.empty()) {
        int median = static_cast<int>(std::lround(Median(voiced)));
        auto [lo, hi] = std::minmax_element(voiced.begin(), voiced.end());
        std::snprintf(line, sizeof line, "; median pitch %s Hz (%s), range %s ... %s Hz (%s ... %s)",
                      Hz(median).c_str(), process::NoteName(median).c_str(), Hz(*lo).c_str(),
                      Hz(*hi).c_str(), process::NoteName(*lo).c_str(), process::NoteName(*hi).c_str());
        summary += line;
        if (options.tune) {
            std::snprintf(line, sizeof line, "; mean correction %.1f cents",
                          static_cast<double>(correction) / static_cast<double>(voiced.size()));
            summary += line;
        }
    }
    if (options.json) {
        std::snprintf(line, sizeof line, "\n], \"voiced_points\": %zu}", voiced.size());
        std::fputs((json + line).c_str(), stdout);
    }
    if (dataOnStdout) Status(summary);
    else std::printf("%s\n", summary.c_str());
    // Committed after the rows and the summary are done. If an exception leaves earlier, the
    // writer is destroyed uncommitted and an existing file of that name keeps its content.
    if (csv) {
        csv->Commit();
        if (options.csv != kStdioName) Status("analyze: wrote %s", options.csv.c_str());
    }
}

// Refuses bad combinations before the first input is opened, then handles the inputs in the order
// given. An error in one of them ends the run.
void RunAnalyze(const AnalyzeOptions& options) {
    if (options.inputs.empty())
        throw ToolError("analyze: no input file given (@clip is the embedded speech clip)");
    if (!options.csv.empty() && options.inputs.size() > 1)
        throw ToolError(options.csv + ": --csv takes the curve of one input; give one input, or use --json");
    // TextWriter makes the same check later; doing it here spares the user a long analysis that
    // ends in a refused name.
    if (!options.csv.empty()) CheckOutputName(options.csv, options.inputs);
    // Several objects become an array, a single one stands alone: two inputs print an opening
    // bracket, the first object, a comma, the second object and the closing bracket.
    if (options.json && options.inputs.size() > 1) std::fputs("[\n", stdout);
    for (std::size_t k = 0; k < options.inputs.size(); ++k) AnalyzeOne(options, options.inputs[k], k == 0);
    if (options.json) std::fputs(options.inputs.size() > 1 ? "\n]\n" : "\n", stdout);
}

}  // namespace

// Parsing just fills the options and stores the job in run; the caller starts it afterwards. The
// lambdas share ownership of the options, which therefore outlive this call, while run is held by
// reference and must exist until parsing is over.
CLI::App* RegisterAnalyze(CLI::App& app, Run& run) {
    auto options = std::make_shared<AnalyzeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "analyze", "Pitch curve: time, cents, note, Hz, peak level and harmonic level; pitches "
                   "from C2 to B5 (65 ... 988 Hz) are searched");
    cmd->add_option("IN", options->inputs, "input files (@clip is the embedded speech clip, - standard input)")
        ->required();
    cmd->add_flag("--json", options->json, "print the curve as JSON (one object per input) instead of the table");
    cmd->add_option("--hop", options->hopMs, "time between points in milliseconds")
        ->check(RealIn(1.0, 1000.0))
        ->capture_default_str();
    cmd->add_option("--csv", options->csv, "also write the curve to a CSV file (- for standard output)")
        ->type_name("FILE");
    cmd->add_flag("--summary", options->summaryOnly, "print the summary only");
    CLI::Option* tune = cmd->add_flag(
        "--tune", options->tune, "print the curve corrected toward the nearest notes beside it");
    cmd->add_option("--grid-offset", options->tuning.gridOffset,
                    "with --tune: shift the grid of target notes by C cents")
        ->type_name("C")
        ->check(CLI::Range(-100, 100))
        ->needs(tune);
    // A function option, because the name has to be converted: a negative pitch class means the
    // name was not recognised and is turned into a parser error.
    CLI::Option* key =
        cmd->add_option_function<std::string>(
               "--key",
               [options](const std::string& name) {
                   options->tuning.keyClass = process::PitchClassOfName(name);
                   if (options->tuning.keyClass < 0)
                       throw CLI::ValidationError("--key", "'" + name + "' is not a note name");
               },
               "with --tune: bend the targets to just intonation in key K (C, C#, Db, ...)")
            ->type_name("K")
            ->needs(tune);
    cmd->add_option("--mode", options->mode, "with --key: major or minor")
        ->check(CLI::IsMember({"major", "minor"}))
        ->needs(key)
        ->capture_default_str();
    cmd->footer(
        "Example:\n  tarnolim analyze voice.wav --summary\n"
        "  tarnolim analyze take1.wav take2.wav --json > curves.json\n"
        "  tarnolim analyze voice.wav --tune --key A --mode minor");
    cmd->callback([options, &run] { run = [options] { RunAnalyze(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

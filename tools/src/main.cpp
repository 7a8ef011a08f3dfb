// tarnolim: the library's routines on audio files, from the command line.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <tarnolim.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {
namespace {

bool ParseReal(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

std::string Format(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A finite number within [lo, hi]; NaN and infinities are refused.
CLI::Validator RealIn(double lo, double hi) {
    std::string range = Format(lo) + " ... " + Format(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            double v;
            if (!ParseReal(text, v)) return "'" + text + "' is not a number";
            if (v < lo || v > hi) return "'" + text + "' is outside " + range;
            return "";
        },
        "NUMBER in " + range);
}

// "HZ:DB", both finite; the frequency is checked against the file's rate later.
CLI::Validator BandSpec() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string::size_type colon = text.find(':');
            double hz, db;
            if (colon == std::string::npos || !ParseReal(text.substr(0, colon), hz) ||
                !ParseReal(text.substr(colon + 1), db))
                return "'" + text + "' is not HZ:DB (for example 1000:-6)";
            if (hz <= 0.0) return "'" + text + "': the frequency must be above 0 Hz";
            if (db < -48.0 || db > 24.0)
                return "'" + text + "': the gain must lie in -48 ... 24 dB";
            return "";
        },
        "");
}

int PitchClassOfName(const std::string& name) {
    static constexpr const char* kNames[] = {"c", "c#", "d", "d#", "e", "f",
                                             "f#", "g", "g#", "a", "a#", "b"};
    static constexpr const char* kFlats[] = {"", "db", "", "eb", "", "",
                                             "gb", "", "ab", "", "bb", ""};
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 12; ++i)
        if (lower == kNames[i] || lower == kFlats[i]) return i;
    return -1;
}

// With one name the input is the embedded clip and the name is the output. A
// name that already exists is far more likely a forgotten output than a file
// to replace with the processed clip, so it is refused.
void SplitInOut(const std::vector<std::string>& paths, std::string& in, std::string& out) {
    if (paths.size() == 1) {
        struct stat st {};
        if (lstat(paths[0].c_str(), &st) == 0)
            throw ToolError(paths[0] + ": exists; with one file name it would be the output for "
                            "the embedded speech clip. Give IN and OUT to process it, or "
                            "remove it to write the clip's result there");
        in.clear();
        out = paths[0];
    } else {
        in = paths[0];
        out = paths[1];
    }
}

// Shows "[IN] OUT" for the input-output pair in usage and help, where the
// stock layout would show the option's name and a count.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        return IsInOut(opt, positional) ? opt->get_type_name()
                                        : CLI::Formatter::make_option_name(opt, positional);
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        return IsInOut(opt, true) ? "" : CLI::Formatter::make_option_opts(opt);
    }
    std::string make_option_usage(const CLI::Option* opt) const override {
        return IsInOut(opt, true) ? opt->get_type_name()
                                  : CLI::Formatter::make_option_usage(opt);
    }

private:
    static bool IsInOut(const CLI::Option* opt, bool positional) {
        return positional && opt->get_positional() && opt->get_type_name() == "[IN] OUT";
    }
};

CLI::Option* AddInOut(CLI::App* sub, std::vector<std::string>& paths) {
    return sub
        ->add_option("OUT", paths,
                     "IN OUT: the input and output files; with OUT alone the input is the "
                     "embedded speech clip")
        ->expected(1, 2)
        ->required()
        ->type_name("[IN] OUT");
}

int Main(int argc, char** argv) {
    CLI::App app{
        "tarnolim: time stretch, pitch shift, formant shift, pitch analysis, equaliser and "
        "levels on audio files (WAV, AIFF, FLAC, Ogg, ...). 8- and 16-bit files are processed "
        "as they are; other sample formats are converted to 16-bit. Outputs are written to a "
        "temporary file and renamed into place; errors exit with status 2.",
        "tarnolim"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.failure_message([](const CLI::App* top, const CLI::Error& e) {
        std::vector<CLI::App*> subs = top->get_subcommands();
        std::string help = "tarnolim " + (subs.empty() ? std::string() : subs[0]->get_name() + " ");
        return "tarnolim: error: " + std::string(e.what()) + "\nRun '" + help +
               "--help' for more information.\n";
    });
    app.require_subcommand(1);
    app.set_version_flag("--version", "tarnolim tool, library " + std::to_string(ZQ_GetDllVer()) +
                                          " (" + std::to_string(GetDllVer()) + ")");
    std::function<void()> run;

    InfoOptions info;
    auto* infoCmd = app.add_subcommand(
        "info", "Format, rate, channels, duration, and peak and range of each channel");
    infoCmd->add_option("IN", info.input, "input file (default: the embedded speech clip)");
    infoCmd->callback([&] { run = [&] {
        RunInfo(info);
    }; });

    std::vector<std::string> stretchPaths;
    StretchOptions stretch;
    std::string splice = "similar", fade;
    auto* stretchCmd = app.add_subcommand(
        "stretch", "Change the duration by a factor while keeping the pitch");
    AddInOut(stretchCmd, stretchPaths);
    stretchCmd->add_option("--factor,-f", stretch.factor, "duration x F (1.25 is 25% longer)")
        ->required()
        ->check(RealIn(0.25, 4.0));
    auto* streamFlag = stretchCmd->add_flag(
        "--stream", stretch.stream,
        "block-wise streaming form (0.5 s blocks of 50 ms segments) instead of one-shot "
        "overlap-add segments");
    stretchCmd->add_option("--splice", splice, "streaming splice alignment")
        ->check(CLI::IsMember({"none", "zero", "similar"}))
        ->needs(streamFlag)
        ->capture_default_str();
    stretchCmd->add_option("--fade", fade,
                           "streaming crossfade shape (default: linear after an alignment, "
                           "whose two sides are in phase; power with --splice none)")
        ->check(CLI::IsMember({"power", "linear", "mean"}))
        ->needs(streamFlag);
    stretchCmd->callback([&] { run = [&] {
        SplitInOut(stretchPaths, stretch.input, stretch.output);
        stretch.splice = splice == "none"   ? SpliceMode::kNone
                         : splice == "zero" ? SpliceMode::kZeroCrossing
                                            : SpliceMode::kSimilarity;
        if (fade.empty()) fade = splice == "none" ? "power" : "linear";
        stretch.fade = fade == "power"    ? FadeShape::kPower
                       : fade == "linear" ? FadeShape::kLinear
                                          : FadeShape::kMean;
        RunStretch(stretch);
    }; });

    std::vector<std::string> pitchPaths;
    PitchOptions pitch;
    auto* pitchCmd = app.add_subcommand(
        "pitch", "Shift the pitch by semitones, keeping the duration (or not, with --varispeed)");
    AddInOut(pitchCmd, pitchPaths);
    pitchCmd->add_option("--semitones,-s", pitch.semitones, "shift in semitones (+12 an octave up)")
        ->required()
        ->check(RealIn(-24.0, 24.0));
    auto* varispeedFlag = pitchCmd->add_flag(
        "--varispeed", pitch.varispeed,
        "plain resampling: pitch and duration change together, like a tape played faster");
    auto* glideOpt = pitchCmd->add_option("--glide-to", pitch.glideTo,
                                          "with --varispeed: the shift glides linearly from "
                                          "--semitones at the start to S2 at the end")
                         ->type_name("S2")
                         ->check(RealIn(-24.0, 24.0))
                         ->needs(varispeedFlag);
    pitchCmd->callback([&] { run = [&] {
        SplitInOut(pitchPaths, pitch.input, pitch.output);
        pitch.glide = glideOpt->count() > 0;
        RunPitch(pitch);
    }; });

    std::vector<std::string> formantPaths;
    FormantOptions formant;
    auto* formantCmd = app.add_subcommand(
        "formant", "Move the formants by a ratio while the pitch stays");
    AddInOut(formantCmd, formantPaths);
    formantCmd->add_option("--ratio,-r", formant.ratio,
                           "formant ratio: above 1 moves them up (a smaller voice), below 1 down")
        ->required()
        ->check(RealIn(0.25, 4.0));
    formantCmd->callback([&] { run = [&] {
        SplitInOut(formantPaths, formant.input, formant.output);
        RunFormant(formant);
    }; });

    std::vector<std::string> eqPaths, bandTexts;
    EqOptions eq;
    auto* eqCmd = app.add_subcommand(
        "eq", "Ten-band equaliser of peaking filters, then volume and stereo balance");
    AddInOut(eqCmd, eqPaths);
    eqCmd->add_option("--band,-b", bandTexts, "a band: centre frequency and gain (up to 10)")
        ->check(BandSpec())
        ->type_name("HZ:DB");
    eqCmd->add_option("--sharpness", eq.sharpness,
                      "narrowness of every band (Q = sharpness / 4)")
        ->check(RealIn(0.1, 100.0))
        ->capture_default_str();
    eqCmd->add_option("--volume", eq.volume, "linear volume factor after the filters")
        ->check(RealIn(0.0, 16.0))
        ->capture_default_str();
    eqCmd->add_option("--balance", eq.balance,
                      "stereo balance: above 0 lowers the left channel, below 0 the right")
        ->check(RealIn(-1.0, 1.0))
        ->capture_default_str();
    eqCmd->callback([&] { run = [&] {
        if (bandTexts.empty() && eq.volume == 1.0 && eq.balance == 0.0)
            throw ToolError("eq: nothing to do; give --band HZ:DB, --volume or --balance");
        SplitInOut(eqPaths, eq.input, eq.output);
        if (bandTexts.size() > 10) throw ToolError("eq: at most 10 bands");
        for (const std::string& band : bandTexts) {
            std::string::size_type colon = band.find(':');
            double hz = 0.0, db = 0.0;
            ParseReal(band.substr(0, colon), hz);
            ParseReal(band.substr(colon + 1), db);
            eq.bands.emplace_back(hz, db);
        }
        RunEq(eq);
    }; });

    std::vector<std::string> gainPaths;
    GainOptions gain;
    auto* gainCmd = app.add_subcommand("gain", "Change the volume by a gain in dB");
    AddInOut(gainCmd, gainPaths);
    gainCmd->add_option("--db,-d", gain.db, "gain in dB (-6 halves the level)")
        ->required()
        ->check(RealIn(-96.0, 48.0));
    gainCmd->callback([&] { run = [&] {
        SplitInOut(gainPaths, gain.input, gain.output);
        RunGain(gain);
    }; });

    std::vector<std::string> fadePaths;
    FadeOptions fadeOpts;
    auto* fadeCmd = app.add_subcommand("fade", "Fade in at the start and out at the end");
    AddInOut(fadeCmd, fadePaths);
    fadeCmd->add_option("--in", fadeOpts.inSeconds, "fade-in length in seconds")
        ->check(RealIn(0.0, 3600.0));
    fadeCmd->add_option("--out", fadeOpts.outSeconds, "fade-out length in seconds")
        ->check(RealIn(0.0, 3600.0));
    fadeCmd->callback([&] { run = [&] {
        // A run that changes nothing is far more likely a missing option.
        if (fadeOpts.inSeconds == 0.0 && fadeOpts.outSeconds == 0.0)
            throw ToolError("fade: nothing to do; give --in S, --out S or both");
        SplitInOut(fadePaths, fadeOpts.input, fadeOpts.output);
        RunFade(fadeOpts);
    }; });

    MixOptions mix;
    auto* mixCmd = app.add_subcommand(
        "mix", "Mix B into A, sample by sample with saturation (a mono file joins a stereo "
               "one in both channels)");
    mixCmd->add_option("A", mix.first, "first input")->required();
    mixCmd->add_option("B", mix.second, "second input")->required();
    mixCmd->add_option("OUT", mix.output, "output file")->required();
    mixCmd->callback([&] { run = [&] {
        RunMix(mix);
    }; });

    std::vector<std::string> channelsPaths;
    ChannelsOptions channels;
    std::string channelMode;
    auto* channelsCmd = app.add_subcommand(
        "channels", "Channel matrix: diff, mean, left or right into both channels of a stereo "
                    "file, or a mono file to stereo");
    AddInOut(channelsCmd, channelsPaths);
    channelsCmd->add_option("--mode,-m", channelMode,
                            "diff: half the difference (removes what both share); mean; left "
                            "or right to both; stereo: mono to two channels")
        ->required()
        ->check(CLI::IsMember({"diff", "mean", "left", "right", "stereo"}));
    channelsCmd->callback([&] { run = [&] {
        SplitInOut(channelsPaths, channels.input, channels.output);
        static const std::map<std::string, ChannelMode> kModes = {
            {"diff", ChannelMode::kDiff}, {"mean", ChannelMode::kMean},
            {"left", ChannelMode::kLeft}, {"right", ChannelMode::kRight},
            {"stereo", ChannelMode::kStereo}};
        channels.mode = kModes.at(channelMode);
        RunChannels(channels);
    }; });

    AnalyzeOptions analyze;
    std::string key, mode = "major";
    auto* analyzeCmd = app.add_subcommand(
        "analyze", "Pitch curve: time, cents, note, Hz, peak level and harmonic level; pitches "
                   "from C2 to B5 (65 ... 988 Hz) are searched");
    analyzeCmd->add_option("IN", analyze.input, "input file (default: the embedded speech clip)");
    analyzeCmd->add_option("--hop", analyze.hopMs, "time between points in milliseconds")
        ->check(RealIn(1.0, 1000.0))
        ->capture_default_str();
    analyzeCmd->add_option("--csv", analyze.csv, "also write the curve to a CSV file")
        ->type_name("FILE");
    analyzeCmd->add_flag("--summary", analyze.summaryOnly, "print the summary only");
    auto* tuneFlag = analyzeCmd->add_flag(
        "--tune", analyze.tune, "print the curve corrected toward the nearest notes beside it");
    analyzeCmd->add_option("--grid-offset", analyze.gridOffset,
                           "with --tune: shift the grid of target notes by C cents")
        ->type_name("C")
        ->check(CLI::Range(-100, 100))
        ->needs(tuneFlag);
    auto* keyOpt = analyzeCmd->add_option(
                       "--key", key,
                       "with --tune: bend the targets to just intonation in key K (C, C#, Db, ...)")
                       ->type_name("K")
                       ->check(CLI::Validator(
                           [](std::string& k) -> std::string {
                               return PitchClassOfName(k) < 0 ? "'" + k + "' is not a note name"
                                                              : "";
                           },
                           ""))
                       ->needs(tuneFlag);
    analyzeCmd->add_option("--mode", mode, "with --key: major or minor")
        ->check(CLI::IsMember({"major", "minor"}))
        ->needs(keyOpt)
        ->capture_default_str();
    analyzeCmd->callback([&] { run = [&] {
        analyze.keyClass = key.empty() ? -1 : PitchClassOfName(key);
        analyze.minor = mode == "minor";
        RunAnalyze(analyze);
    }; });

    std::string clipOut;
    auto* clipCmd = app.add_subcommand("clip", "Write the embedded speech clip to a file");
    clipCmd->add_option("OUT", clipOut, "output file")->required();
    clipCmd->callback([&] { run = [&] { RunClip(clipOut); }; });

    static constexpr const char* kExamples[][2] = {
        {"info", "tarnolim info voice.wav"},
        {"stretch", "tarnolim stretch voice.wav slow.wav --factor 1.25\n"
                    "  tarnolim stretch voice.wav fast.wav --factor 0.8 --stream --splice zero"},
        {"pitch", "tarnolim pitch voice.wav up.wav --semitones 3\n"
                  "  tarnolim pitch voice.wav bend.wav --semitones 0 --varispeed --glide-to 12"},
        {"formant", "tarnolim formant voice.wav small.wav --ratio 1.2"},
        {"eq", "tarnolim eq voice.wav eq.wav --band 120:-6 --band 3000:4 --volume 0.9"},
        {"gain", "tarnolim gain voice.wav quiet.wav --db -6"},
        {"fade", "tarnolim fade voice.wav faded.wav --in 0.5 --out 1.5"},
        {"mix", "tarnolim mix voice.wav music.wav mixed.wav"},
        {"channels", "tarnolim channels stereo.wav karaoke.wav --mode diff"},
        {"analyze", "tarnolim analyze voice.wav --summary\n"
                    "  tarnolim analyze voice.wav --tune --key A --mode minor"},
        {"clip", "tarnolim clip speech.wav"}};
    for (const auto& example : kExamples)
        app.get_subcommand(example[0])->footer(std::string("Example:\n  ") + example[1]);

    // The stock messages for a missing or mistyped command do not list the commands.
    if (argc == 1 || argv[1][0] != '-') {
        std::string names;
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
            known = known || (argc > 1 && sub->check_name(argv[1]));
        }
        if (!known) {
            std::string what = argc == 1 ? std::string("no command given")
                                         : "'" + std::string(argv[1]) + "' is not a command";
            std::fprintf(stderr,
                         "tarnolim: error: %s; the commands are %s\n"
                         "Run 'tarnolim --help' or 'tarnolim COMMAND --help' for more.\n",
                         what.c_str(), names.c_str());
            return kExitFailure;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitFailure;
    }
    try {
        if (run) run();
    } catch (const ToolError& e) {
        std::fprintf(stderr, "tarnolim: error: %s\n", e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tarnolim: error: out of memory\n");
        return kExitFailure;
    }
    return 0;
}

}  // namespace
}  // namespace tarnolim::tool

int main(int argc, char** argv) { return tarnolim::tool::Main(argc, argv); }

// eq: the ten-band equaliser, volume and balance.
#include <cstdio>
#include <memory>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// RegisterEq binds its options straight to the fields of settings, so the defaults shown in help
// are the ones EqualizerSettings starts with.
struct EqOptions {
    InOut files;
    process::EqualizerSettings settings;
};

// "HZ:DB", both finite; the frequency is checked against the file's rate later.
std::string ParseBand(const std::string& text, process::EqualizerBand& band) {
    // Returns an empty string on success and the message otherwise. The split is at the first
    // colon: "1000:-6" gives 1000 and -6, while "1000:6:2" leaves "6:2", which ParseReal refuses.
    // On failure band may be partly filled, so the caller must drop it.
    std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || !ParseReal(text.substr(0, colon), band.centreHz) ||
        !ParseReal(text.substr(colon + 1), band.gainDb))
        return "'" + text + "' is not HZ:DB (for example 1000:-6)";
    // Only the lower limit can be tested while parsing, since the upper one depends on the input's
    // sample rate.
    if (band.centreHz <= 0.0) return "'" + text + "': the frequency must be above 0 Hz";
    if (band.gainDb < -48.0 || band.gainDb > 24.0)
        return "'" + text + "': the gain must lie in -48 ... 24 dB";
    return "";
}

void RunEq(EqOptions& options) {
    process::EqualizerSettings& settings = options.settings;
    // Exact comparison works because 1 and 0 are represented exactly. Sharpness is left out of the
    // test: it only shapes bands, so giving it alone changes nothing.
    if (settings.bands.empty() && settings.volume == 1.0 && settings.balance == 0.0)
        throw ToolError("eq: nothing to do; give --band HZ:DB, --volume or --balance");
    CheckInOut(options.files);
    // The option itself sets no limit on how many bands it collects, so the count is checked here,
    // before any file is opened.
    if (settings.bands.size() > 10) throw ToolError("eq: at most 10 bands");
    const std::string input = options.files.Input(), output = options.files.Output();
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    const int rate = in->Format().sampleRate;
    // A centre exactly at half the rate is refused too: at 8000 Hz a band at 4000 is an error and
    // one at 3999 passes.
    for (const process::EqualizerBand& band : settings.bands)
        if (band.centreHz >= rate * 0.5)
            throw ToolError("eq: band at " + FormatNumber(band.centreHz) +
                            " Hz does not lie below half the sample rate of " + in->Name() +
                            " (" + std::to_string(rate / 2) + " Hz)");
    // Only a notice, because the bands and the volume still apply to a mono file.
    if (in->Format().channels == 1 && settings.balance != 0.0)
        Notice(in->Name() + ": mono, so --balance has no effect");
    Progress progress("eq", in->Frames());
    std::unique_ptr<process::Processor> eq;
    // The processor is made for the input's format, and the writer below is given the same format,
    // so rate, channels and width carry over.
    Check(process::CreateEqualizer(in->Format(), settings, ControlFor(progress), eq), "eq",
          in->Name());
    // Opened after the band checks, so a band that doesn't fit the file leaves no temporary file.
    AudioWriter out(output, in->Format(), {input}, in->Encoding());
    Pump("eq", *in, *eq, out);
    progress.Done();
    Status("eq: wrote %s (%.3f s)", out.Name().c_str(), out.Seconds());
}

}  // namespace

CLI::App* RegisterEq(CLI::App& app, Run& run) {
    auto options = std::make_shared<EqOptions>();
    CLI::App* cmd = app.add_subcommand(
        "eq", "Ten-band equaliser of peaking filters, then volume and stereo balance");
    AddInOut(cmd, options->files);
    // A function option instead of a bound variable, because each text has to be turned into a
    // band. It runs during parsing, so a malformed band is reported as a usage error before the
    // command starts.
    cmd->add_option_function<std::vector<std::string>>(
           "--band,-b",
           [options](const std::vector<std::string>& texts) {
               for (const std::string& text : texts) {
                   process::EqualizerBand band;
                   if (std::string error = ParseBand(text, band); !error.empty())
                       throw CLI::ValidationError("--band", error);
                   // Bands are added in the order given, and two with the same centre are both
                   // kept.
                   options->settings.bands.push_back(band);
               }
           },
           "a band: centre frequency and gain (up to 10)")
        ->type_name("HZ:DB");
    // The limits correspond to a Q of 0.025 up to 25.
    cmd->add_option("--sharpness", options->settings.sharpness,
                    "narrowness of every band (Q = sharpness / 4)")
        ->check(RealIn(0.1, 100.0))
        ->capture_default_str();
    // A factor, not decibels: 0 is allowed, 0.5 is about -6 dB and 16 about +24 dB.
    cmd->add_option("--volume", options->settings.volume, "linear volume factor after the filters")
        ->check(RealIn(0.0, 16.0))
        ->capture_default_str();
    cmd->add_option("--balance", options->settings.balance,
                    "stereo balance: above 0 lowers the left channel, below 0 the right")
        ->check(RealIn(-1.0, 1.0))
        ->capture_default_str();
    cmd->footer("Example:\n  tarnolim eq voice.wav eq.wav --band 120:-6 --band 3000:4 --volume 0.9");
    // The lambdas share ownership of the options, since the run starts only after this function
    // has returned.
    cmd->callback([options, &run] { run = [options] { RunEq(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

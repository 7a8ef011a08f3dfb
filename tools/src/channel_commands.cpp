// mix and channels: mixing two files and rewriting channels.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "audio_io.hpp"
#include "commands.hpp"
#include "pipeline.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

// Names as typed on the command line. The callback in RegisterMix keeps this struct alive through
// a shared pointer until the run reads it.
struct MixOptions {
    std::string first, second, output;
};

// The mode stays a plain string here and becomes a ChannelMode only in RunChannels.
struct ChannelsOptions {
    InOut files;
    std::string mode;
};

// Frames taken from each input per pass. Memory use depends on this and the frame size, not on how
// long the files are: at 4 bytes a frame one block is 262144 bytes.
constexpr std::int64_t kMixBlockFrames = 65536;

// Reads up to count frames of `in` and brings them to the mixed format;
// frames past the end of the input stay silent.
std::int64_t ReadMixed(AudioReader& in, const process::Format& mixed, std::vector<std::uint8_t>& raw,
                       std::uint8_t* dest, std::int64_t count) {
    // raw holds frames in this input's own layout, so it is resized on every call. RunMix shares
    // one buffer between two inputs whose frame sizes may differ.
    raw.resize(static_cast<std::size_t>(count * in.Format().BytesPerFrame()));
    std::int64_t n = in.Read(raw.data(), count);
    process::ConvertFrames(in.Format(), raw.data(), mixed, dest, n);
    // Silence is the byte 128 for unsigned 8-bit samples and 0 for signed 16-bit ones. With n
    // equal to count the range is empty; with n at 0 the whole block is silenced, which clears
    // what the previous pass left in dest.
    std::fill(dest + n * mixed.BytesPerFrame(), dest + count * mixed.BytesPerFrame(),
              mixed.bitsPerSample == 8 ? 128 : 0);
    return n;
}

// Checks names and formats first, then adds B onto A block by block until both inputs are at their
// end. The result is as long as the longer input.
void RunMix(const MixOptions& options) {
    std::vector<std::string> inputs = {options.first, options.second};
    CheckAudioOutputName(options.output, inputs);
    std::unique_ptr<AudioReader> a = OpenForProcessing(options.first);
    std::unique_ptr<AudioReader> b = OpenForProcessing(options.second);
    process::Format mixed;
    // MixFormat also fills in the common format that the reads, the sum and the writer below all
    // use. Rates are not converted, so inputs at different rates end the command here.
    if (process::MixFormat(a->Format(), b->Format(), mixed) != process::Status::kOk)
        throw ToolError("mix: " + options.first + " is at " +
                        std::to_string(a->Format().sampleRate) + " Hz but " + options.second +
                        " at " + std::to_string(b->Format().sampleRate) +
                        " Hz; both need the same rate");
    // When the widths differ, one input is 8-bit and the notice names that one. Two 8-bit inputs
    // give no notice.
    if (a->Format().bitsPerSample != b->Format().bitsPerSample)
        Notice("mix: " + (a->Format().bitsPerSample == 8 ? options.first : options.second) +
               " is 8-bit; mixed as 16-bit");

    // The larger length is the length of the mix. It is -1 only when neither input states its
    // length.
    Progress progress("mix", std::max(a->Frames(), b->Frames()));
    // Created after the format check, so inputs that don't match never lead to a temporary file.
    // Of the two encodings, A's is the one passed on.
    AudioWriter out(options.output, mixed, inputs, a->Encoding());
    const std::size_t bytes = static_cast<std::size_t>(kMixBlockFrames * mixed.BytesPerFrame());
    std::vector<std::uint8_t> raw, sum(bytes), other(bytes);
    for (;;) {
        // After an input has ended its reads return 0 and give a silent block, so the loop can
        // keep calling both readers until the longer one is done.
        std::int64_t na = ReadMixed(*a, mixed, raw, sum.data(), kMixBlockFrames);
        std::int64_t nb = ReadMixed(*b, mixed, raw, other.data(), kMixBlockFrames);
        std::int64_t n = std::max(na, nb);
        if (n == 0) break;
        // Adding nb frames is enough in both cases. If A gave 100 frames and B 300, frames 100 to
        // 299 of sum are silence and take B's samples; if A gave 300 and B 100, frames 100 to 299
        // stay as A's.
        process::MixFrames(mixed, sum.data(), other.data(), nb);
        out.Write(sum.data(), n);
        progress.Update(out.Frames());
    }
    // Reached only when every block was written. An exception before this point leaves the
    // destination as it was.
    out.Commit();
    progress.Done();
    Status("mix: wrote %s (%.3f s)", out.Name().c_str(), out.Seconds());
}

void RunChannels(const ChannelsOptions& options) {
    CheckInOut(options.files);
    const std::string input = options.files.Input(), output = options.files.Output();
    // These names must match the IsMember list in RegisterChannels. A name accepted there but
    // absent here would make at() throw std::out_of_range instead of a ToolError.
    static const std::map<std::string, process::ChannelMode> kModes = {
        {"diff", process::ChannelMode::kDiff},   {"mean", process::ChannelMode::kMean},
        {"left", process::ChannelMode::kLeft},   {"right", process::ChannelMode::kRight},
        {"stereo", process::ChannelMode::kStereo}};
    const process::ChannelMode mode = kModes.at(options.mode);
    CheckAudioOutputName(output, {input});
    std::unique_ptr<AudioReader> in = OpenForProcessing(input);
    // The stereo mode takes mono input and the four others take two channels, so the two tests
    // below split the modes between them.
    if (mode == process::ChannelMode::kStereo && in->Format().channels == 2)
        throw ToolError(in->Name() + ": already stereo");
    if (mode != process::ChannelMode::kStereo && in->Format().channels != 2)
        throw ToolError(in->Name() + ": mono; this mode needs a stereo file (--mode stereo "
                                     "makes one)");
    // Declared before the processor that receives a control made from it, so it is destroyed after
    // that processor.
    Progress progress("channels", in->Frames());
    std::unique_ptr<process::Processor> channels;
    Check(process::CreateChannels(in->Format(), mode, ControlFor(progress), channels), "channels",
          in->Name());
    // The format comes from the processor and not from the input, because the stereo mode changes
    // the channel count. The processor therefore has to exist before the writer.
    AudioWriter out(output, channels->OutputFormat(), {input}, in->Encoding());
    Pump("channels", *in, *channels, out);
    progress.Done();
    Status("channels: wrote %s (%.3f s)", out.Name().c_str(), out.Seconds());
}

}  // namespace

CLI::App* RegisterMix(CLI::App& app, Run& run) {
    auto options = std::make_shared<MixOptions>();
    CLI::App* cmd = app.add_subcommand(
        "mix", "Mix B into A, sample by sample with saturation (a mono file joins a stereo "
               "one in both channels)");
    cmd->add_option("A", options->first, "first input")->required();
    cmd->add_option("B", options->second, "second input")->required();
    cmd->add_option("OUT", options->output, "output file")->required();
    cmd->footer("Example:\n  tarnolim mix voice.wav music.wav mixed.wav");
    // Parsing only stores the work in run; the caller starts it later. The lambdas copy the shared
    // pointer, so the options outlive this function, while run is held by reference and must still
    // exist when parsing happens.
    cmd->callback([options, &run] { run = [options] { RunMix(*options); }; });
    return cmd;
}

CLI::App* RegisterChannels(CLI::App& app, Run& run) {
    auto options = std::make_shared<ChannelsOptions>();
    CLI::App* cmd = app.add_subcommand(
        "channels", "Channel matrix: diff, mean, left or right into both channels of a stereo "
                    "file, or a mono file to stereo");
    AddInOut(cmd, options->files);
    cmd->add_option("--mode,-m", options->mode,
                    "diff: half the difference (removes what both share); mean; left "
                    "or right to both; stereo: mono to two channels")
        ->required()
        ->check(CLI::IsMember({"diff", "mean", "left", "right", "stereo"}));
    cmd->footer("Example:\n  tarnolim channels stereo.wav karaoke.wav --mode diff");
    cmd->callback([options, &run] { run = [options] { RunChannels(*options); }; });
    return cmd;
}

}  // namespace tarnolim::tool

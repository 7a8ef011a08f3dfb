// clip: the embedded speech clip written to a file.
#include <cstdio>
#include <memory>
#include <vector>

#include "audio_io.hpp"
#include "commands.hpp"

namespace tarnolim::tool {

namespace {

void RunClip(const std::string& output) {
    CheckAudioOutputName(output, {});
    AudioReader clip("");
    AudioWriter out(output, clip.Format(), {});
    std::vector<std::uint8_t> block(static_cast<std::size_t>(65536 * clip.Format().BytesPerFrame()));
    while (std::int64_t n = clip.Read(block.data(), 65536)) out.Write(block.data(), n);
    out.Commit();
    std::printf("wrote the embedded speech clip to %s\n", output.c_str());
}

}  // namespace

CLI::App* RegisterClip(CLI::App& app, Run& run) {
    auto output = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("clip", "Write the embedded speech clip to a file");
    cmd->add_option("OUT", *output, "output file")->required();
    cmd->footer("Example:\n  tarnolim clip speech.wav");
    cmd->callback([output, &run] { run = [output] { RunClip(*output); }; });
    return cmd;
}

}  // namespace tarnolim::tool

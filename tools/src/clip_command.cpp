// clip: the embedded speech clip written to a file.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "audio_io.hpp"
#include "commands.hpp"
#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {

void RunClip(const std::string& output) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so even a link to nothing counts as existing and is
    // refused. Character devices, pipes and standard output hold no file to lose and pass.
    if (output != kStdioName && lstat(output.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        throw ToolError(output + ": exists; the clip is never written over a file, choose another name");
    CheckAudioOutputName(output, {});
    AudioReader clip(kClipName);
    // The clip's encoding is not passed, so the samples are written at the width they are
    // processed at.
    AudioWriter out(output, clip.Format(), {});
    // Sized for the same 65536 frames that each Read below asks for; change them together. The
    // loop ends when Read returns 0.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(65536 * clip.Format().BytesPerFrame()));
    while (std::int64_t n = clip.Read(block.data(), 65536)) out.Write(block.data(), n);
    out.Commit();
    Status("wrote the embedded speech clip to " + output);
}

}  // namespace

CLI::App* RegisterClip(CLI::App& app, Run& run) {
    auto output = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("clip", "Write the embedded speech clip to a file");
    cmd->add_option("OUT", *output, "output file")->required();
    cmd->footer("The clip is also the input @clip of every command.\nExample:\n  tarnolim clip speech.wav");
    // The shared pointer keeps the name alive from parsing until the stored run uses it.
    cmd->callback([output, &run] { run = [output] { RunClip(*output); }; });
    return cmd;
}

}  // namespace tarnolim::tool

/*
 * Reads a file in blocks of up to 65536 frames, passes them through a processor and empties it
 * after each block, so output does not pile up. The writer is committed last, so an error on the
 * way leaves it uncommitted.
 */
#include "pipeline.hpp"

#include <vector>

#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {
constexpr std::int64_t kBlockFrames = 65536;
}  // namespace

process::Control ControlFor(Progress& progress) {
    process::Control control;
    // The callback holds a reference, so the Progress must outlive the processor given this
    // control.
    control.progress = [&progress](std::int64_t done) { progress.Update(done); };
    control.threads = 0;
    return control;
}

void Pump(const std::string& command, AudioReader& in, process::Processor& processor,
          AudioWriter& out, const BlockWatcher& watch) {
    std::vector<std::uint8_t> input(static_cast<std::size_t>(kBlockFrames * in.Format().BytesPerFrame()));
    std::vector<std::uint8_t> output;
    const std::int64_t outBpf = processor.OutputFormat().BytesPerFrame();
    auto drain = [&] {
        while (std::int64_t n = processor.Available()) {
            n = std::min(n, kBlockFrames);
            output.resize(static_cast<std::size_t>(n * outBpf));
            n = processor.Retrieve(output.data(), n);
            out.Write(output.data(), n);
        }
    };
    while (std::int64_t n = in.Read(input.data(), kBlockFrames)) {
        if (watch) watch(input.data(), n);
        Check(processor.Process(input.data(), n), command, in.Name());
        drain();
    }
    // Finishing can release frames the processor held back, hence one more drain before the
    // commit.
    Check(processor.Finish(), command, in.Name());
    drain();
    out.Commit();
}

}  // namespace tarnolim::tool

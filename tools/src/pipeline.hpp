// Running a processor over a file: blocks read, processed and written in
// turn, so memory stays that of the blocks and the processor's own span.
#pragma once

#include <tarnolim/process.hpp>

#include <functional>
#include <string>

#include "audio_io.hpp"
#include "progress.hpp"

namespace tarnolim::tool {

// The progress bar as the processor's progress callback.
process::Control ControlFor(Progress& progress);

// Streams the rest of `in` through `processor` into `out` (which it then
// commits). Statuses become errors naming the command and the input.
// `watch`, when given, sees every input block before the processor does.
using BlockWatcher = std::function<void(const void* frames, std::int64_t count)>;
void Pump(const std::string& command, AudioReader& in, process::Processor& processor,
          AudioWriter& out, const BlockWatcher& watch = nullptr);

}  // namespace tarnolim::tool

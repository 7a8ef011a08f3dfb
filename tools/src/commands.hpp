// The tool's commands, in the order help lists them. Each file defines the
// registration of its subcommand: options, checks and the run.
#pragma once

#include "cli.hpp"

namespace tarnolim::tool {

CLI::App* RegisterInfo(CLI::App& app, Run& run);
CLI::App* RegisterStretch(CLI::App& app, Run& run);
CLI::App* RegisterPitch(CLI::App& app, Run& run);
CLI::App* RegisterFormant(CLI::App& app, Run& run);
CLI::App* RegisterEq(CLI::App& app, Run& run);
CLI::App* RegisterGain(CLI::App& app, Run& run);
CLI::App* RegisterFade(CLI::App& app, Run& run);
CLI::App* RegisterMix(CLI::App& app, Run& run);
CLI::App* RegisterChannels(CLI::App& app, Run& run);
CLI::App* RegisterAnalyze(CLI::App& app, Run& run);
CLI::App* RegisterClip(CLI::App& app, Run& run);
CLI::App* RegisterTune(CLI::App& app, Run& run);
CLI::App* RegisterPlot(CLI::App& app, Run& run);

inline constexpr Registration kCommands[] = {
    RegisterInfo, RegisterStretch, RegisterPitch,    RegisterFormant, RegisterEq,   RegisterGain,
    RegisterFade, RegisterMix,     RegisterChannels, RegisterAnalyze, RegisterTune,
    RegisterPlot, RegisterClip,
};

}  // namespace tarnolim::tool

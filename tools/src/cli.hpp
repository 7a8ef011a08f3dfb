// What the commands share on the command line: the registration signature,
// number and path options, and the one way numbers are written.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tarnolim::tool {

// A command's registration adds its subcommand to the app; when that
// subcommand is the one parsed, its callback leaves the run in `run`.
using Run = std::function<void()>;
using Registration = CLI::App* (*)(CLI::App& app, Run& run);

// A number as a person writes it: 20000, 0.5, 1e+06.
std::string FormatNumber(double v);

// A finite decimal number and nothing else.
bool ParseReal(const std::string& text, double& value);

// A finite number within [lo, hi]; NaN and infinities are refused.
CLI::Validator RealIn(double lo, double hi);

// The input-output pair "IN OUT" of a processing command.
struct InOut {
    std::vector<std::string> paths;
    std::string Input() const;
    std::string Output() const;
};
CLI::Option* AddInOut(CLI::App* command, InOut& inOut);

// Refuses a lone name that exists; called when the command runs.
void CheckInOut(const InOut& inOut);

// Usage and help that show "IN OUT" for the input-output pair.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool positional) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
    std::string make_option_usage(const CLI::Option* opt) const override;
};

}  // namespace tarnolim::tool

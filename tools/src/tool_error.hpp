// Failures the tool reports to the user: the message names the file or the
// argument and says what is wrong; main prints it and exits with status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnolim::tool {

inline constexpr int kExitFailure = 2;

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Prints "tarnolim: notice: ..." on stderr.
void Notice(const std::string& message);

}  // namespace tarnolim::tool

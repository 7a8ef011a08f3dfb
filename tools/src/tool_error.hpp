// Failures the tool reports to the user: the message names the file or the
// argument and says what is wrong; main prints it and exits with status 2.
#pragma once

#include <tarnolim/process.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tarnolim::tool {

inline constexpr int kExitFailure = 2;

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Prints "tarnolim: notice: ..." on stderr.
inline void Notice(const std::string& message) {
    std::fprintf(stderr, "tarnolim: notice: %s\n", message.c_str());
}

// Throws "command: what: status text" unless status is kOk.
inline void Check(process::Status status, const std::string& command, const std::string& what) {
    if (status != process::Status::kOk)
        throw ToolError(command + ": " + what + ": " + process::StatusText(status));
}

}  // namespace tarnolim::tool

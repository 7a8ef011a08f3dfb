// Failures the tool reports to the user: the message names the file or the
// argument and says what is wrong; main prints it and exits with status 2.
#pragma once

#include <tarnolim/process.hpp>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace tarnolim::tool {

inline constexpr int kExitFailure = 2;

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Set once by --quiet: notices, status lines and the progress bar are left
// out; errors never are.
inline bool g_quiet = false;

// Prints "tarnolim: notice: ..." on stderr.
inline void Notice(const std::string& message) {
    if (!g_quiet) std::fprintf(stderr, "tarnolim: notice: %s\n", message.c_str());
}

// A status line ("stretch: wrote ..."), on stderr: standard output carries
// only results, so it can be piped.
__attribute__((format(printf, 1, 2))) inline void Status(const char* format, ...) {
    if (g_quiet) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
inline void Status(const std::string& line) { Status("%s", line.c_str()); }

// Throws "command: what: status text" unless status is kOk.
inline void Check(process::Status status, const std::string& command, const std::string& what) {
    if (status != process::Status::kOk)
        throw ToolError(command + ": " + what + ": " + process::StatusText(status));
}

}  // namespace tarnolim::tool

// Running the tool as a program from the tool tests: shell quoting, the
// command line run with its output caught in files, and those files read.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnolim::tool_test {

struct RunResult {
    int status;  // the exit status, -1 when the shell did not exit normally
    std::string out, err;
};

// s in single quotes for the shell, its own single quotes escaped.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell line with no input, its standard output and error written to
// the files out and err, and returns its status and what it wrote.
inline RunResult RunShell(const std::string& line, const std::filesystem::path& out,
                          const std::filesystem::path& err) {
    const std::string cmd = line + " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

// Runs the tool with the arguments, as RunShell does.
inline RunResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& out,
                         const std::filesystem::path& err) {
    std::string line = Quote(TARNOLIM_TOOL_PATH);
    for (const std::string& a : args) line += " " + Quote(a);
    return RunShell(line, out, err);
}

}  // namespace tarnolim::tool_test

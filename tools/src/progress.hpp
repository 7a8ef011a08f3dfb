// A progress bar on stderr for long work, drawn only when stderr is a
// terminal and only once the work has run for a moment, so short runs and
// redirected output stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnolim::tool {

class Progress {
public:
    Progress(std::string label, std::int64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::int64_t done);
    // Clears the bar; call before printing the result so it starts on a clean line.
    void Done();

private:
    std::string label_;
    std::int64_t total_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace tarnolim::tool

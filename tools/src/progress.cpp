/*
 * Draws a bar on stderr by rewriting one line in place after a carriage return. Update takes the
 * work done so far and returns without drawing until a first delay has passed, then limits how
 * often it redraws. Done wipes the line and switches the object off, so later updates draw
 * nothing; the destructor calls it too, which clears the bar when an exception ends the work.
 */
#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tool_error.hpp"

namespace tarnolim::tool {

namespace {
constexpr auto kDelay = std::chrono::milliseconds(40);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kWidth = 30;
}  // namespace

Progress::Progress(std::string label, std::int64_t total)
    : label_(std::move(label)),
      total_(total),
      terminal_(isatty(STDERR_FILENO) == 1 && !g_quiet),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { Done(); }

void Progress::Done() {
    // Beyond label and bar, Update prints eight characters (space, brackets, space, "100%"), so 10
    // blanks them all with two to spare.
    if (drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kWidth + 10, "");
    std::fflush(stderr);
    drawn_ = false;
    terminal_ = false;
}

void Progress::Update(std::int64_t done) {
    // A total of zero or less, such as an input of unknown length, gives no bar and avoids
    // dividing by it.
    if (!terminal_ || total_ <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - start_ < kDelay || (drawn_ && now - lastDraw_ < kRedraw)) return;
    lastDraw_ = now;
    drawn_ = true;
    double part = std::clamp(static_cast<double>(done) / static_cast<double>(total_), 0.0, 1.0);
    int filled = static_cast<int>(part * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(),
                 static_cast<int>(part * 100.0));
    std::fflush(stderr);
}

}  // namespace tarnolim::tool

#include "cli/cli_window.h"

#include <algorithm>
#include <atomic>
#include <csignal>

namespace tolvane::cli {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }
}  // namespace

void CliWindow::log(const std::string& line) {
    lines_.push_back(line);
    if (!quiet_) {
        // The bar and the log may share one terminal: a line goes on a clean row.
        if (bar_) bar_->clear();
        std::fprintf(logTo_, "%s\n", line.c_str());
        std::fflush(logTo_);
    }
}

void CliWindow::progress(std::int64_t value) {
    progress_ = std::clamp<std::int64_t>(value, 0, 100);
    if (bar_) bar_->update(progress_);
}

bool CliWindow::stopRequested() const { return gInterrupted != 0; }

// A new run starts with no stop pending; a Ctrl-C from before it stays
// recorded in interrupted() so that a batch ends.
void CliWindow::clearStop() {}

std::vector<std::string> CliWindow::takeLines() {
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
}

void CliWindow::installInterruptHandler() { std::signal(SIGINT, onInterrupt); }

bool CliWindow::interrupted() { return gInterrupted != 0; }

}  // namespace tolvane::cli

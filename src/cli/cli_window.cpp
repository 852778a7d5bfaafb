#include "cli/cli_window.h"

#include <algorithm>

#include "cli/output.h"
#include "core/stop_signals.h"

namespace tolvane::cli {

void CliWindow::log(const std::string& line) {
    lines_.push_back(line);
    // Once a write failed (the reader of a pipe has gone), nothing more is
    // printed there; the runs go on.
    if (!quiet_ && !std::ferror(logTo_)) {
        // The bar and the log may share one terminal: a line goes on a clean row.
        if (bar_) bar_->clear();
        writeText(logTo_, line + "\n");
        std::fflush(logTo_);
    }
}

void CliWindow::progress(std::int64_t value) {
    progress_ = std::clamp<std::int64_t>(value, 0, 100);
    if (bar_) bar_->update(progress_);
}

bool CliWindow::stopRequested() const { return StopSignals::received() != 0; }

// A signal that came before a run stays noted, so that the batch ends.
void CliWindow::clearStop() {}

std::vector<std::string> CliWindow::takeLines() {
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
}

}  // namespace tolvane::cli

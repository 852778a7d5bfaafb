// The window operations for a terminal: the labels and buttons are kept as
// state (so that "inspect" prints what the window would show), log lines go
// to standard output, and Ctrl-C (or SIGTERM, SIGHUP) is the stop button.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "core/window_ops.h"

namespace tolvane::cli {

class CliWindow : public WindowOps {
public:
    explicit CliWindow(std::FILE* logTo = stdout) : logTo_(logTo) {}

    void showFormat(const std::string& text) override { format_ = text; }
    void showLength(const std::string& text) override { length_ = text; }
    void enableRepair(bool enabled) override { repairEnabled_ = enabled; }
    void enableStop(bool enabled) override { stopEnabled_ = enabled; }
    void log(const std::string& line) override;
    void progress(std::int64_t value) override;
    void pumpEvents() override {}
    bool stopRequested() const override;
    void clearStop() override;

    const std::string& format() const { return format_; }
    const std::string& length() const { return length_; }
    bool repairEnabled() const { return repairEnabled_; }
    std::int64_t progressValue() const { return progress_; }
    // The lines logged since the last call, for reports.
    std::vector<std::string> takeLines();
    // Stop printing log lines (the JSON form prints them in its document).
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // Shows the gauge as a bar (nullptr: no bar). Not owned.
    void setProgressBar(ProgressBar* bar) { bar_ = bar; }

private:
    std::FILE* logTo_;
    std::string format_ = "未知";
    std::string length_ = "0:0:0";
    bool repairEnabled_ = false;
    bool stopEnabled_ = false;
    bool quiet_ = false;
    ProgressBar* bar_ = nullptr;
    std::int64_t progress_ = 0;
    std::vector<std::string> lines_;
};

}  // namespace tolvane::cli

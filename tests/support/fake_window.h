// A window for the tests: it records what the logic does to it (log lines,
// gauge values, label captions, button states) and lets a test press the
// stop button after a given number of event pumps, or run its own code at
// each pump (as a click handler would run between two chunks of a scan).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/window_ops.h"

namespace tolvane::test {

class FakeWindow : public WindowOps {
public:
    explicit FakeWindow(std::string fileName = {}) : fileName_(std::move(fileName)) {
        // As after an inspection that found a video stream at 25 frames a
        // second: the repair button is enabled, the stop button is not.
        vscale = 1;
        vrate = 25;
    }

    // The file a test runs the logic on (the window's name box).
    void setFileName(std::string name) { fileName_ = std::move(name); }
    std::string fileName() const { return fileName_; }
    std::filesystem::path path() const { return pathFromUtf8(fileName_); }
    void showFormat(const std::string& text) override { format = text; }
    void showLength(const std::string& text) override { length = text; }
    void enableRepair(bool enabled) override { repairEnabled = enabled; }
    void enableStop(bool enabled) override { stopEnabled = enabled; }
    void log(const std::string& line) override { lines.push_back(line); }
    void progress(std::int64_t value) override { gauge.push_back(value); }
    void pumpEvents() override {
        ++pumps;
        if (stopAtPump && pumps >= *stopAtPump) stopFlag = true;
        if (onPump) onPump(*this);
    }
    bool stopRequested() const override { return stopFlag; }
    void clearStop() override {
        stopFlag = false;
        ++clearStops;
    }

    // The last gauge value, as the gauge would show it (clamped to 0..100);
    // nullopt if the gauge was never set.
    std::optional<std::int64_t> shownGauge() const {
        if (gauge.empty()) return std::nullopt;
        const std::int64_t v = gauge.back();
        return v < 0 ? 0 : (v > 100 ? 100 : v);
    }

    // Press the stop button during the n-th pump (1-based).
    void stopAfterPumps(unsigned n) { stopAtPump = n; }

    std::string format = "未知";
    std::string length = "0:0:0";
    bool repairEnabled = true;
    bool stopEnabled = false;
    bool stopFlag = false;
    unsigned pumps = 0;
    unsigned clearStops = 0;
    std::optional<unsigned> stopAtPump;
    std::function<void(FakeWindow&)> onPump;
    std::vector<std::string> lines;
    std::vector<std::int64_t> gauge;

private:
    std::string fileName_;
};

}  // namespace tolvane::test

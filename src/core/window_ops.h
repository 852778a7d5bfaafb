// The operations a front end offers to the inspection and the repair.
//
// The logic never touches a widget or a terminal: it is given the path it
// works on, and reports back through this interface only: it updates two
// labels and two buttons, appends log lines, moves the gauge, lets the front
// end process its pending events, and asks whether the user wants the
// running repair stopped. The window (src/app) and the command line
// (src/cli) each implement this interface.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Caption of the format label ("未知", "AVI文件").
    virtual void showFormat(const std::string& text) = 0;
    // Why the format label says "未知" (the window shows it as the label's
    // tooltip); empty once it names a format. A front end without a place
    // for it leaves it.
    virtual void showFormatReason(const std::string& why) { (void)why; }
    // Caption of the length label ("0:0:0", "1:32:5").
    virtual void showLength(const std::string& text) = 0;
    virtual void enableRepair(bool enabled) = 0;
    virtual void enableStop(bool enabled) = 0;
    // Appends one line to the log and scrolls it into view.
    virtual void log(const std::string& line) = 0;
    // Gauge value; the gauge clamps to 0..100.
    virtual void progress(std::int64_t value) = 0;
    // Processes every pending event (the stop button among them), then returns.
    virtual void pumpEvents() = 0;
    virtual bool stopRequested() const = 0;
    // Clears the stop request at the start of a run.
    virtual void clearStop() = 0;

    // dwScale and dwRate of the video stream of the last inspection that
    // found one; 0 until then.
    std::uint32_t vscale = 0;
    std::uint32_t vrate = 0;
};

}  // namespace tolvane

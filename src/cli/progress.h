// A progress bar for a terminal: percentage, speed and time left on one line
// of standard error, redrawn a few times a second at most. The line is never
// as wide as the terminal (a line that reaches the last column wraps, and
// every redraw would then leave a row behind): the bar shrinks, then the
// speed and the time left go.
//
// The repair reports its progress as a whole percentage once per chunk, which
// can be a million times for a long recording; drawing each of them would cost
// more than the scan. The bar therefore looks at the clock only when the
// percentage moves (or every few thousand calls) and redraws at most every
// kRedrawInterval.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tolvane::cli {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRedrawInterval{250};

    // totalBytes: the size of the file being scanned, for the speed.
    ProgressBar(std::FILE* to, std::uint64_t totalBytes, std::function<Clock::time_point()> now = Clock::now);

    // The scan reached `percent` (0..100).
    void update(std::int64_t percent);
    // Erases the bar, so that a log line or the next file starts on a clean line.
    void clear();
    bool visible() const { return drawnWidth_ > 0; }
    int redraws() const { return redraws_; }

    // One line of the bar, e.g. "[#######.............]  35%  48.2 MB/s  0:07 left",
    // at most maxWidth characters.
    static std::string render(std::int64_t percent, double elapsedSeconds, std::uint64_t totalBytes,
                              std::size_t maxWidth = kUnlimited);

    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

private:
    // The longest line the terminal shows without wrapping: one column less
    // than it is wide (a line that reaches the last column wraps on many).
    std::size_t lineLimit() const;

    std::FILE* to_;
    std::uint64_t totalBytes_;
    std::function<Clock::time_point()> now_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    std::int64_t lastPercent_ = -1;
    unsigned callsSinceClock_ = 0;
    std::size_t drawnWidth_ = 0;
    int redraws_ = 0;
};

// The width of the terminal on this stream in columns; 0 if it cannot tell.
std::size_t terminalColumns(std::FILE* stream);

// Files at least this large get a progress bar; smaller ones are scanned
// before a bar would be worth seeing.
inline constexpr std::uint64_t kProgressMinBytes = 4ull << 20;

}  // namespace tolvane::cli

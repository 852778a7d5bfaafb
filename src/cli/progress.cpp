#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tolvane::cli {

namespace {
constexpr int kBarWidth = 30;
// Look at the clock at least this often even when the percentage stands still
// (a long stretch of damaged data), so that the time shown keeps moving.
constexpr unsigned kCallsPerClockCheck = 4096;

std::string clockText(double seconds) {
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    return buf;
}
}  // namespace

ProgressBar::ProgressBar(std::FILE* to, std::uint64_t totalBytes, std::function<Clock::time_point()> now)
    : to_(to), totalBytes_(totalBytes), now_(std::move(now)), start_(now_()), lastDraw_(start_) {}

std::string ProgressBar::render(std::int64_t percent, double elapsedSeconds, std::uint64_t totalBytes) {
    percent = std::clamp<std::int64_t>(percent, 0, 100);
    const int filled = static_cast<int>(percent * kBarWidth / 100);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
    char buf[96];
    std::snprintf(buf, sizeof buf, " %3d%%", static_cast<int>(percent));
    line += buf;
    if (percent > 0 && elapsedSeconds > 0) {
        const double done = static_cast<double>(totalBytes) * static_cast<double>(percent) / 100.0;
        std::snprintf(buf, sizeof buf, "  %.1f MB/s", done / elapsedSeconds / 1e6);
        line += buf;
        const double left =
            elapsedSeconds * static_cast<double>(100 - percent) / static_cast<double>(percent);
        line += "  " + clockText(left) + " left";
    } else {
        line += "  -- MB/s  --:-- left";
    }
    return line;
}

void ProgressBar::update(std::int64_t percent) {
    const bool moved = percent != lastPercent_;
    if (!moved && ++callsSinceClock_ < kCallsPerClockCheck) return;
    callsSinceClock_ = 0;
    lastPercent_ = percent;
    const auto now = now_();
    // The first call draws at once, so that a long scan shows it has begun.
    if (redraws_ > 0 && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line = render(percent, elapsed, totalBytes_);
    // Pad over a longer previous line instead of relying on terminal escapes.
    const std::size_t width = line.size();
    if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
    std::fprintf(to_, "\r%s", line.c_str());
    std::fflush(to_);
    drawnWidth_ = std::max(drawnWidth_, width);
    ++redraws_;
}

void ProgressBar::clear() {
    if (drawnWidth_ == 0) return;
    std::fprintf(to_, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
    std::fflush(to_);
    drawnWidth_ = 0;
}

bool isTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace tolvane::cli

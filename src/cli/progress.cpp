#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#include "cli/messages.h"
#include "cli/output.h"

namespace tolvane::cli {

namespace {
constexpr int kBarWidth = 30;
// Narrower than this, the bar gives way to the figures beside it.
constexpr int kMinBarWidth = 10;
// A terminal that does not tell its width is taken to be this wide.
constexpr std::size_t kAssumedColumns = 80;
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

std::string ProgressBar::render(std::int64_t percent, double elapsedSeconds, std::uint64_t totalBytes,
                                std::size_t maxWidth) {
    percent = std::clamp<std::int64_t>(percent, 0, 100);
    char buf[96];
    std::snprintf(buf, sizeof buf, " %3d%%", static_cast<int>(percent));
    const std::string share = buf;
    std::string speed = "  -- MB/s";
    std::string left = "  " + texts::fill(msg::tr(msg::kProgressLeft), {std::string("--:--")});
    if (percent > 0 && elapsedSeconds > 0) {
        const double done = static_cast<double>(totalBytes) * static_cast<double>(percent) / 100.0;
        std::snprintf(buf, sizeof buf, "  %.1f MB/s", done / elapsedSeconds / 1e6);
        speed = buf;
        const double remaining =
            elapsedSeconds * static_cast<double>(100 - percent) / static_cast<double>(percent);
        left = "  " + texts::fill(msg::tr(msg::kProgressLeft), {clockText(remaining)});
    }
    // The widest that fits: the whole line, then without the speed, then
    // the bar and the percentage alone, each with a bar of at least
    // kMinBarWidth; on a terminal narrower still, the percentage only.
    for (const std::string& figures : {share + speed + left, share + left, share}) {
        const std::size_t room = maxWidth > figures.size() + 2 ? maxWidth - figures.size() - 2 : 0;
        const int width = static_cast<int>(std::min<std::size_t>(kBarWidth, room));
        if (width < kMinBarWidth) continue;
        const int filled = static_cast<int>(percent * width / 100);
        return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + figures;
    }
    return share.substr(0, std::min(share.size(), maxWidth));
}

std::size_t ProgressBar::lineLimit() const {
    const std::size_t columns = terminalColumns(to_);
    return (columns > 0 ? columns : kAssumedColumns) - 1;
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
    const std::size_t limit = lineLimit();
    std::string line = render(percent, elapsed, totalBytes_, limit);
    // Pad over a longer previous line instead of relying on terminal escapes
    // (within the line's limit: the terminal may have become narrower).
    const std::size_t width = line.size();
    if (width < drawnWidth_) line.append(std::min(drawnWidth_, limit) - width, ' ');
    writeText(to_, "\r" + line);
    std::fflush(to_);
    drawnWidth_ = line.size();
    ++redraws_;
}

void ProgressBar::clear() {
    if (drawnWidth_ == 0) return;
    writeText(to_, "\r" + std::string(std::min(drawnWidth_, lineLimit()), ' ') + "\r");
    std::fflush(to_);
    drawnWidth_ = 0;
}

}  // namespace tolvane::cli

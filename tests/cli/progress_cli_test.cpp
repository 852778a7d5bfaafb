// The progress bar: on a terminal only, for large files only, and throttled.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/cli_process.h"
#include "cli/progress.h"
#include "support/avi_builder.h"

namespace tolvane::test {
namespace {

using cli::ProgressBar;
using cliproc::runCli;
using cliproc::runCliOnTerminal;
using namespace std::chrono_literals;

// A file of `megabytes` MB in 64 KiB video chunks, index lost.
Bytes largeFile(int megabytes) {
    AviBuilder b;
    b.stream(StreamSpec{});
    for (int i = 0; i < megabytes * 16; ++i) b.chunk("00dc", 65536 - 8);
    return b.build();
}

std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// A clock that the test moves by hand.
struct FakeClock {
    ProgressBar::Clock::time_point t{};
    ProgressBar::Clock::time_point operator()() const { return t; }
};

TEST(ProgressBarThrottle, AFewRedrawsASecondHoweverManyUpdates) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FakeClock clock;
    ProgressBar bar(f, 1000000000, [&] { return clock(); });
    // One million chunks over ten seconds, the percentage rising throughout.
    for (int i = 0; i < 1000000; ++i) {
        clock.t += 10us;
        bar.update(i / 10000);
    }
    EXPECT_GE(bar.redraws(), 30);
    EXPECT_LE(bar.redraws(), 41);  // 10 s at one redraw per 250 ms, plus the first
    fclose(f);
}

TEST(ProgressBarThrottle, StandingPercentageStillRefreshesTheTime) {
    std::FILE* f = std::tmpfile();
    FakeClock clock;
    ProgressBar bar(f, 1000000000, [&] { return clock(); });
    // A long damaged stretch: 3 seconds at 40% without the percentage moving.
    for (int i = 0; i < 300000; ++i) {
        clock.t += 10us;
        bar.update(40);
    }
    EXPECT_GE(bar.redraws(), 5);
    EXPECT_LE(bar.redraws(), 13);
    fclose(f);
}

TEST(ProgressBarRender, ShowsPercentSpeedAndTimeLeft) {
    struct Row {
        std::int64_t percent;
        double seconds;
        std::uint64_t total;
        const char* expected[3];
    };
    const Row rows[] = {
        {50, 2.0, 100000000, {" 50%", "25.0 MB/s", "0:02 left"}},
        {10, 60.0, 600000000, {" 10%", "1.0 MB/s", "9:00 left"}},
        {1, 100.0, 1000000, {"  1%", "0.0 MB/s", "2:45:00 left"}},
        {0, 5.0, 1000000, {"  0%", "-- MB/s", "--:-- left"}},
        {250, 1.0, 1000000, {"100%", "[##############################]", "0:00 left"}},
    };
    for (const Row& r : rows) {
        const std::string line = ProgressBar::render(r.percent, r.seconds, r.total);
        for (const char* part : r.expected)
            EXPECT_NE(line.find(part), std::string::npos) << line << " / " << part;
    }
}

TEST(ProgressBarClear, LeavesAnEmptyLine) {
    std::FILE* f = std::tmpfile();
    FakeClock clock;
    ProgressBar bar(f, 100, [&] { return clock(); });
    bar.update(3);
    ASSERT_TRUE(bar.visible());
    bar.clear();
    EXPECT_FALSE(bar.visible());
    const std::string s = contents(f);
    const std::size_t drawn = s.find('\r', 1);
    ASSERT_NE(drawn, std::string::npos);
    // "\r<bar>" then "\r<as many spaces>\r".
    EXPECT_EQ(s.substr(drawn), "\r" + std::string(drawn - 1, ' ') + "\r");
    fclose(f);
}

TEST(ProgressCli, NothingOnStandardErrorThatIsNotATerminal) {
    TempDir dir;
    writeFile(dir / "big.avi", largeFile(6));
    const auto r = runCli({"repair", "big.avi"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(ProgressCli, BarOnATerminalForLargeFilesOnly) {
    TempDir dir;
    writeFile(dir / "big.avi", largeFile(6));
    writeFile(dir / "small.avi", largeFile(1));
    bool available = false;
    const auto big = runCliOnTerminal({"check", "big.avi"}, dir.path(), available);
    if (!available) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(big.status, 0);
    EXPECT_NE(big.err.find("%"), std::string::npos) << big.err;
    EXPECT_NE(big.err.find("MB/s"), std::string::npos) << big.err;
    EXPECT_NE(big.err.find(" left"), std::string::npos) << big.err;
    // The bar is wiped before the program ends: the terminal's last line is blank.
    ASSERT_GE(big.err.size(), 2u);
    EXPECT_EQ(big.err.back(), '\r');
    EXPECT_EQ(big.err.find_first_not_of(" \r", big.err.rfind('\r', big.err.size() - 2) + 1),
              std::string::npos);

    const auto small = runCliOnTerminal({"check", "small.avi"}, dir.path(), available);
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(small.err, "");
}

}  // namespace
}  // namespace tolvane::test

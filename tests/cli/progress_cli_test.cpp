// The progress bar: on a terminal only, for large files only, and throttled.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "cli/progress.h"
#include "support/avi_builder.h"

namespace tolvane::test {
namespace {

using cli::ProgressBar;
using cliproc::runCli;
using namespace std::chrono_literals;

// A file of `megabytes` MB in 64 KiB video chunks, index lost.
Bytes largeFile(int megabytes) {
    AviBuilder b;
    b.stream(StreamSpec{});
    // Each chunk is 65528 bytes of data plus its 8-byte header, 65536 in all, so 16 chunks make
    // one MiB and largeFile(6) about 6 MiB.
    for (int i = 0; i < megabytes * 16; ++i) b.chunk("00dc", 65536 - 8);
    return b.build();
}

// Reads back all that was written to a temporary stream: it flushes the buffer, rewinds to the
// start and appends 4 KiB pieces until fread returns 0, so it leaves the position at the end.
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
    // Starts at the clock's epoch; a test moves it by adding durations to t, and the bar reads it
    // through the lambda given to its constructor.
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
        // 1,000,000 steps of 10 µs cover 10 s, while i / 10000 raises the value from 0 to 99, one
        // point every 10000 steps (0.1 s); the bar must still redraw only a few times a second.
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
        // 300000 steps of 10 µs make 3 s at a fixed 40, so every redraw comes from time passing;
        // 13 is 3 s at one per 250 ms plus the first.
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
    // Worked rows: 50% of 100000000 in 2 s is 50 MB, so 25.0 MB/s and 50 MB more take 2 s; 10% of
    // 600000000 in 60 s is 1.0 MB/s, and 540 MB more take 9:00; 1% in 100 s leaves 99 points at
    // 100 s each, 9900 s, shown as 2:45:00; 0% gives no speed, so dashes; 250 is held to 100% with
    // a full bar.
    const Row rows[] = {
        {50, 2.0, 100000000, {" 50%", "25.0 MB/s", "0:02 left"}},
        {10, 60.0, 600000000, {" 10%", "1.0 MB/s", "9:00 left"}},
        {1, 100.0, 1000000, {"  1%", "0.0 MB/s", "2:45:00 left"}},
        {0, 5.0, 1000000, {"  0%", "-- MB/s", "--:-- left"}},
        {250, 1.0, 1000000, {"100%", "[##############################]", "0:00 left"}},
    };
    for (const Row& r : rows) {
        // render is static, so its text is checked without a stream or a clock: the percentage,
        // the seconds so far and the total.
        const std::string line = ProgressBar::render(r.percent, r.seconds, r.total);
        for (const char* part : r.expected)
            EXPECT_NE(line.find(part), std::string::npos) << line << " / " << part;
    }
}

// However narrow the terminal, the line fits one column short of its width;
// the bar gives way first, then the speed, then the time left.
TEST(ProgressBarRender, FitsTheWidthItIsGiven) {
    struct Row {
        std::size_t width;
        std::vector<const char*> shown;
        std::vector<const char*> dropped;
    };
    const Row rows[] = {
        {ProgressBar::kUnlimited, {"[##########....................]", " 35%", "MB/s", " left"}, {}},
        {79, {"[##########....................]", " 35%", "MB/s", " left"}, {}},
        {39, {"[", " 35%", "MB/s", " left"}, {}},
        {30, {"[", " 35%", " left"}, {"MB/s"}},
        {17, {"[", " 35%"}, {"MB/s", " left"}},
        {8, {"35%"}, {"[", "MB/s", " left"}},
        {2, {}, {"[", "%"}},
    };
    for (const Row& r : rows) {
        const std::string line = ProgressBar::render(35, 7.0, 100000000, r.width);
        EXPECT_LE(line.size(), r.width) << line;
        for (const char* part : r.shown) EXPECT_NE(line.find(part), std::string::npos) << line << " / " << part;
        for (const char* part : r.dropped) EXPECT_EQ(line.find(part), std::string::npos) << line << " / " << part;
    }
}

TEST(ProgressBarClear, LeavesAnEmptyLine) {
    std::FILE* f = std::tmpfile();
    FakeClock clock;
    ProgressBar bar(f, 100, [&] { return clock(); });
    // One update with nothing drawn before makes the bar visible, as the first redraw is not held
    // back.
    bar.update(3);
    ASSERT_TRUE(bar.visible());
    bar.clear();
    EXPECT_FALSE(bar.visible());
    const std::string s = contents(f);
    // Searching from index 1 skips the '\r' that opens the drawing, so drawn is the '\r' that
    // starts the clearing and drawn - 1 is the drawn line's length.
    const std::size_t drawn = s.find('\r', 1);
    ASSERT_NE(drawn, std::string::npos);
    // "\r<bar>" then "\r<as many spaces>\r".
    EXPECT_EQ(s.substr(drawn), "\r" + std::string(drawn - 1, ' ') + "\r");
    fclose(f);
}

TEST(ProgressCli, NothingOnStandardErrorThatIsNotATerminal) {
    TempDir dir;
    writeFile(dir / "big.avi", largeFile(6));
    // Standard error here is not a terminal, so even a 6 MiB repair must print nothing there.
    const auto r = runCli({"repair", "big.avi"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(ProgressCli, BarOnATerminalForLargeFilesOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "a console keeps only its screen, from which the bar is wiped before the program ends";
#endif
    if (const auto why = cliproc::terminalUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    writeFile(dir / "big.avi", largeFile(6));
    writeFile(dir / "small.avi", largeFile(1));
    cliproc::Options options;
    options.cwd = dir.path();
    // Only standard error is given a terminal; big.terminal holds the bytes written to it.
    options.err = cliproc::Stream::Terminal;
    const auto big = runCli({"check", "big.avi"}, options);
    EXPECT_EQ(big.status, 0);
    const std::string& bar = big.terminal;
    EXPECT_NE(bar.find("%"), std::string::npos) << bar;
    EXPECT_NE(bar.find("MB/s"), std::string::npos) << bar;
    EXPECT_NE(bar.find(" left"), std::string::npos) << bar;
    // The bar is wiped before the program ends: the terminal's last line is blank.
    ASSERT_GE(bar.size(), 2u);
    EXPECT_EQ(bar.back(), '\r');
    // rfind from size() - 2 finds the '\r' before the final one; all after it must be spaces or
    // '\r', the line that wipes the bar.
    EXPECT_EQ(bar.find_first_not_of(" \r", bar.rfind('\r', bar.size() - 2) + 1), std::string::npos);

    // The 1 MiB file draws nothing even on a terminal, while the 6 MiB file does.
    const auto small = runCli({"check", "small.avi"}, options);
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(small.terminal, "");
}

// What a terminal `columns` wide shows after receiving `bytes`: its rows,
// and whether a character was written into the last column (where many
// terminals wrap at once, so that every redraw of the bar leaves a row).
struct Screen {
    std::vector<std::string> rows{std::string()};
    bool reachedLastColumn = false;
};

// Models a terminal that wraps the moment a character lands in the last column: '\r' returns to
// column 0, '\n' moves down without resetting the column, any other byte overwrites its cell,
// padding the row with spaces. With 4 columns, "abcd" sets reachedLastColumn and moves to an empty
// row 1.
Screen replay(const std::string& bytes, std::size_t columns) {
    Screen s;
    std::size_t row = 0, col = 0;
    for (const char ch : bytes) {
        if (ch == '\r') {
            col = 0;
        } else if (ch == '\n') {
            if (++row == s.rows.size()) s.rows.emplace_back();
        } else {
            if (col == columns - 1) s.reachedLastColumn = true;
            std::string& line = s.rows[row];
            if (line.size() <= col) line.resize(col + 1, ' ');
            line[col] = ch;
            if (++col == columns) {
                col = 0;
                if (++row == s.rows.size()) s.rows.emplace_back();
            }
        }
    }
    return s;
}

class ProgressCliWidth : public testing::TestWithParam<unsigned short> {};

TEST_P(ProgressCliWidth, FitsTheTerminalAndLeavesNothingBehind) {
#if defined(_WIN32)
    GTEST_SKIP() << "a console keeps only its screen, and its width is its own";
#endif
    if (const auto why = cliproc::terminalUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const unsigned short columns = GetParam();
    TempDir dir;
    writeFile(dir / "big.avi", largeFile(6));
    cliproc::Options options;
    options.cwd = dir.path();
    options.err = cliproc::Stream::Terminal;
    // columns is the width the terminal reports to the program.
    options.columns = columns;
    const auto r = runCli({"repair", "big.avi"}, options);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.terminal.find('%'), std::string::npos) << "no bar was drawn: " << r.terminal;
    // A single row of nothing but spaces means the bar never wrapped and the final clearing
    // covered every character it drew.
    const Screen screen = replay(r.terminal, columns);
    EXPECT_FALSE(screen.reachedLastColumn) << r.terminal;
    EXPECT_EQ(screen.rows.size(), 1u) << "the bar wrapped onto another row";
    for (const std::string& row : screen.rows)
        EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << "left behind: '" << row << "'";
}

// Widths 40, 24 and 80; the name generator turns them into test names such as 40_columns.
INSTANTIATE_TEST_SUITE_P(Columns, ProgressCliWidth, testing::Values(40, 24, 80),
                         [](const auto& info) { return std::to_string(info.param) + "_columns"; });

}  // namespace
}  // namespace tolvane::test

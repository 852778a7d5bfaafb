// `tolvane-cli repair FILE...` as a user runs it: a child process started in
// a fresh directory (where it keeps its temporary index), its standard output
// read back line by line, its exit status checked. Ctrl-C is a SIGINT sent
// while the child cannot have finished: it is held writing its first log line
// into a pipe that the test has filled, so the signal always arrives during
// the run, before the first chunk is scanned.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/file_record.h"
#include "core/paths.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"
#include "support/log_lines.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

struct CliResult {
    int status = -1;
    std::vector<std::string> lines;
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the command line in `cwd`, standard error discarded. With
// `interrupt`, the child gets that signal while it writes its first line.
CliResult runCli(const std::vector<std::string>& args, const fs::path& cwd, int interrupt = 0) {
    cliproc::Options options;
    options.cwd = cwd;
    options.err = cliproc::Stream::Discarded;
    options.stopSignal = interrupt;
    const auto run = cliproc::runCli(args, options);
    return {run.status, splitLines(run.out)};
}

// A file whose index is missing: 4 video and 4 audio chunks.
AviBuilder unindexed() {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < 4; ++i) b.chunk("00dc", static_cast<std::uint32_t>(40 + i)).chunk("01wb", 64);
    return b;
}

Bytes notAnAvi() {
    Bytes f = unindexed().build();
    std::memcpy(f.data() + 8, "AVIX", 4);
    return f;
}

class RepairCli : public testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "good.avi", unindexed().build());
        writeFile(dir / "bad.avi", notAnAvi());
    }
    bool repaired(const std::string& name) {
        const Bytes f = readFile(dir.path() / pathFromUtf8(name));
        return f.size() > unindexed().movieEnd() + 8 && readIndex(f, unindexed().movieEnd()).size() == 8;
    }
    TempDir dir;
};

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
    std::vector<std::string> repairedFiles;
};

const ExitCase kExitCases[] = {
    {"one_file_completed", {"repair", "good.avi"}, 0, {kStart, kDone}, {"good.avi"}},
    {"one_of_two_failed",
     {"repair", "good.avi", "bad.avi"},
     1,
     {"good.avi:", kStart, kDone, "bad.avi:", "文件格式错误",
      "2 files: 1 repaired, 0 already whole, 1 failed, 0 refused"},
     {"good.avi"}},
    {"a_failure_does_not_end_the_batch",
     {"repair", "bad.avi", "good.avi"},
     1,
     {"bad.avi:", "文件格式错误", "good.avi:", kStart, kDone,
      "2 files: 1 repaired, 0 already whole, 1 failed, 0 refused"},
     {"good.avi"}},
    // The second time the file is whole: nothing written, and said so.
    {"repaired_then_already_whole",
     {"repair", "good.avi", "good.avi", "missing.avi"},
     1,
     {"good.avi:", kStart, kDone, "good.avi:", kStart, kWhole, kDone, "missing.avi:", "无法打开文件",
      "3 files: 1 repaired, 1 already whole, 1 failed, 0 refused"},
     {"good.avi"}},
    // The run's one line; why, on standard error.
    {"missing_file", {"repair", "missing.avi"}, 1, {"无法打开文件"}, {}},
    {"no_file_named", {"repair"}, 2, {}, {}},
    {"no_command", {}, 2, {}, {}},
    {"unknown_command", {"mend", "good.avi"}, 2, {}, {}},
};

class RepairCliExit : public RepairCli, public testing::WithParamInterface<ExitCase> {};

TEST_P(RepairCliExit, PrintsTheLogAndExitsWithItsStatus) {
    const ExitCase& c = GetParam();
    const Bytes goodBefore = readFile(dir / "good.avi");
    const Bytes badBefore = readFile(dir / "bad.avi");
    const CliResult r = runCli(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.lines, c.lines);
    const bool goodRepaired =
        std::find(c.repairedFiles.begin(), c.repairedFiles.end(), "good.avi") != c.repairedFiles.end();
    EXPECT_EQ(repaired("good.avi"), goodRepaired);
    if (!goodRepaired) {
        EXPECT_EQ(readFile(dir / "good.avi"), goodBefore);
    }
    EXPECT_EQ(readFile(dir / "bad.avi"), badBefore);
    // The temporary index lives in the working directory, and is gone
    // after every run, a format error included.
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairCliExit, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// Ctrl-C, and the signals a closing terminal or a shutdown sends, stop the
// scan: the file is left as it was, the batch ends, and the exit status
// names the signal.
struct StopSignal {
    const char* name;
    int signal;
    int status;
};

#if defined(SIGHUP)
const StopSignal kStopSignals[] = {
    {"ctrl_c", SIGINT, 130},
    {"terminate", SIGTERM, 143},
    {"hang_up", SIGHUP, 129},
};
#else
const StopSignal kStopSignals[] = {
    {"ctrl_c", SIGINT, 130},
    {"terminate", SIGTERM, 143},
};
#endif

class RepairCliSignal : public RepairCli, public testing::WithParamInterface<StopSignal> {};

TEST_P(RepairCliSignal, LeavesTheFileUnchangedAndEndsTheBatch) {
    if (const auto why = cliproc::stopSignalUnavailable(); !why.empty()) GTEST_SKIP() << why;
    writeFile(dir / "second.avi", unindexed().build());
    const Bytes before = readFile(dir / "good.avi");
    const CliResult r = runCli({"repair", "good.avi", "second.avi"}, dir.path(), GetParam().signal);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"good.avi:", kStart, "用户中断了文件修复",
                                                 "2 files: 0 repaired, 0 already whole, 0 failed, 0 refused, "
                                                 "1 stopped, 1 not reached"}));
    EXPECT_EQ(readFile(dir / "good.avi"), before);
    EXPECT_EQ(readFile(dir / "second.avi"), before);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

INSTANTIATE_TEST_SUITE_P(Signals, RepairCliSignal, testing::ValuesIn(kStopSignals),
                         [](const testing::TestParamInfo<StopSignal>& info) { return info.param.name; });

TEST_F(RepairCli, CtrlCOnOneFileLeavesItUnchanged) {
    if (const auto why = cliproc::stopSignalUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const Bytes before = readFile(dir / "good.avi");
    const CliResult r = runCli({"repair", "good.avi"}, dir.path(), SIGINT);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.lines, (std::vector<std::string>{kStart, "用户中断了文件修复"}));
    EXPECT_EQ(readFile(dir / "good.avi"), before);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

// The last line of a batch counts every way a file can end.
TEST(BatchSummary, CountsEachOutcome) {
    using repair::Result;
    auto record = [](Result result, bool changed) {
        cli::FileRecord r;
        r.report = repair::Report{};
        r.report->result = result;
        r.report->changed = changed;
        return r;
    };
    const std::vector<cli::FileRecord> done = {
        record(Result::Completed, true), record(Result::Completed, true), record(Result::Completed, false),
        record(Result::Failed, false),   record(Result::Refused, false),  record(Result::Refused, false),
        record(Result::Failed, false),
    };
    EXPECT_EQ(cli::batchSummary(cli::Command::Repair, done, done.size()),
              "7 files: 2 repaired, 1 already whole, 2 failed, 2 refused");
    EXPECT_EQ(cli::batchSummary(cli::Command::Check, done, done.size()),
              "7 files: 2 to repair, 1 already whole, 2 failed, 2 refused");
    // A record without a report (nothing came back from the run) counts as failed.
    const cli::FileRecord missing;
    const std::vector<cli::FileRecord> stopped = {record(Result::Completed, false), missing,
                                                  record(Result::Stopped, false)};
    EXPECT_EQ(cli::batchSummary(cli::Command::Repair, stopped, 5),
              "5 files: 0 repaired, 1 already whole, 1 failed, 0 refused, 1 stopped, 2 not reached");
}

// File names beyond ASCII, as users name their recordings: the program gets
// them intact (on Windows from the UTF-16 command line, not from the ANSI
// code page, where they turn into question marks), repairs the files and
// names them in its output as given, in UTF-8.
const std::vector<std::string> kWideNames = {
    "修复 测试 文件.avi",  // Chinese, with spaces
    "Überwachung 03.avi",  // a Latin letter outside ASCII
    "片段 🎬.avi",          // beyond 16 bits: a surrogate pair in UTF-16
};

TEST_F(RepairCli, NamesBeyondAsciiArriveIntact) {
    std::vector<std::string> args = {"repair"};
    std::vector<std::string> lines;
    for (const auto& name : kWideNames) {
        writeFile(dir.path() / pathFromUtf8(name), unindexed().build());
        args.push_back(name);
        lines.insert(lines.end(), {name + ":", kStart, kDone});
    }
    lines.push_back("3 files: 3 repaired, 0 already whole, 0 failed, 0 refused");
    const CliResult r = runCli(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, lines);
    for (const auto& name : kWideNames) EXPECT_TRUE(repaired(name)) << name;

    std::vector<std::string> inspect = {"--json", "inspect"};
    inspect.insert(inspect.end(), kWideNames.begin(), kWideNames.end());
    const auto doc = cliproc::runCli(inspect, dir.path());
    EXPECT_EQ(doc.status, 0) << doc.err;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(doc.out)) << doc.out;
    ASSERT_EQ(parsed.size(), kWideNames.size());
    for (std::size_t i = 0; i < kWideNames.size(); ++i) {
        EXPECT_EQ(parsed[i].at("path"), kWideNames[i]);
        EXPECT_EQ(parsed[i].at("result"), "shown");
    }
}

// On a terminal (on Windows, a console) the log shows the characters
// themselves, whatever code page the console is set to, and each line
// starts at the left edge.
TEST_F(RepairCli, LogOnATerminalShowsTheCharacters) {
    if (const auto why = cliproc::terminalUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string& chinese = kWideNames[0];
    writeFile(dir.path() / pathFromUtf8(chinese), unindexed().build());
    cliproc::Options options;
    options.cwd = dir.path();
    options.out = cliproc::Stream::Terminal;
    options.err = cliproc::Stream::Discarded;
    const auto r = cliproc::runCli({"repair", "good.avi", chinese}, options);
    EXPECT_EQ(r.status, 0);
    std::string shown = r.terminal;
    std::erase(shown, '\r');  // a terminal moves to the left edge for each new line
    EXPECT_EQ(splitLines(shown),
              (std::vector<std::string>{"good.avi:", kStart, kDone, chinese + ":", kStart, kDone,
                                        "2 files: 2 repaired, 0 already whole, 0 failed, 0 refused"}))
        << r.terminal;
    EXPECT_TRUE(repaired(chinese));
}

}  // namespace
}  // namespace tolvane::test

// `tolvane-cli repair FILE...` as a user runs it: a child process started in
// a fresh directory (where it keeps its temporary index), its standard output
// read back line by line, its exit status checked. Ctrl-C is a SIGINT sent
// while the child cannot have finished: it is held writing its first log line
// into a pipe that the test has filled, so the signal always arrives during
// the run, before the first chunk is scanned.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/file_record.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"
#include "support/log_lines.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;


struct CliResult {
    int status = -1;  // exit status, or -1 if the child did not exit normally
    std::vector<std::string> lines;
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Fills the pipe's write end until a write would block; returns the bytes put in.
std::size_t fillPipe(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t total = 0;
    const std::string block(4096, '#');
    for (std::size_t size : {std::size_t{4096}, std::size_t{1}}) {
        for (;;) {
            const ssize_t n = write(fd, block.data(), size);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }
    fcntl(fd, F_SETFL, flags);
    return total;
}

// True once the child sleeps in write(1, ...); false if it is gone.
bool waitUntilBlockedOnStdout(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string blocked = std::to_string(SYS_write) + " 0x1 ";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(path);
        if (!in) {
            // No way to look: give the child ample time to get there.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return true;
        }
        std::string line;
        std::getline(in, line);
        if (line.rfind(blocked, 0) == 0) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs the command line in `cwd`. With `interrupt`, the child gets that
// signal while it writes its first line.
CliResult runCli(const std::vector<std::string>& args, const fs::path& cwd, int interrupt = 0) {
    int out[2];
    if (pipe(out) != 0) return {};
    const std::size_t filler = interrupt ? fillPipe(out[1]) : 0;

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        cliproc::execCliIn(args, cwd);
    }
    close(out[1]);

    CliResult result;
    bool delivered = true;
    if (interrupt) {
        delivered = waitUntilBlockedOnStdout(pid);
        if (delivered) kill(pid, interrupt);
    }
    std::string text = readAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!delivered) ADD_FAILURE() << "the child never blocked on its output";
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.lines = splitLines(text.substr(std::min(filler, text.size())));
    return result;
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
        const Bytes f = readFile(dir / name);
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
     {"good.avi:", kStart, kDone, "bad.avi:", "文件格式错误", "2 files: 1 repaired, 0 already whole, 1 failed, 0 refused"},
     {"good.avi"}},
    {"a_failure_does_not_end_the_batch",
     {"repair", "bad.avi", "good.avi"},
     1,
     {"bad.avi:", "文件格式错误", "good.avi:", kStart, kDone, "2 files: 1 repaired, 0 already whole, 1 failed, 0 refused"},
     {"good.avi"}},
    // The second time the file is whole: nothing written, and said so.
    {"repaired_then_already_whole",
     {"repair", "good.avi", "good.avi", "missing.avi"},
     1,
     {"good.avi:", kStart, kDone, "good.avi:", kStart, kWhole, kDone,
      "3 files: 1 repaired, 1 already whole, 1 failed, 0 refused"},
     {"good.avi"}},
    // Said on standard error, before any run starts.
    {"missing_file", {"repair", "missing.avi"}, 1, {}, {}},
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

const StopSignal kStopSignals[] = {
    {"ctrl_c", SIGINT, 130},
    {"terminate", SIGTERM, 143},
    {"hang_up", SIGHUP, 129},
};

class RepairCliSignal : public RepairCli, public testing::WithParamInterface<StopSignal> {};

TEST_P(RepairCliSignal, LeavesTheFileUnchangedAndEndsTheBatch) {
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
    const Bytes before = readFile(dir / "good.avi");
    const CliResult r = runCli({"repair", "good.avi"}, dir.path(), SIGINT);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.lines, (std::vector<std::string>{kStart, "用户中断了文件修复"}));
    EXPECT_EQ(readFile(dir / "good.avi"), before);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

// The last line of a batch counts every way a file can end.
TEST(BatchSummary, CountsEachOutcome) {
    auto record = [](const char* result, bool changed) {
        cli::FileRecord r;
        r.result = result;
        r.report = repair::Report{};
        r.report->changed = changed;
        return r;
    };
    const std::vector<cli::FileRecord> done = {
        record("completed", true),  record("completed", true), record("completed", false),
        record("failed", false),    record("refused", false),  record("refused", false),
        record("failed", false),
    };
    EXPECT_EQ(cli::batchSummary(cli::Command::Repair, done, done.size()),
              "7 files: 2 repaired, 1 already whole, 2 failed, 2 refused");
    EXPECT_EQ(cli::batchSummary(cli::Command::Check, done, done.size()),
              "7 files: 2 to repair, 1 already whole, 2 failed, 2 refused");
    // A file that could not even be handed to the repair has no report.
    cli::FileRecord missing;
    missing.result = "failed";
    const std::vector<cli::FileRecord> stopped = {record("completed", false), missing, record("stopped", false)};
    EXPECT_EQ(cli::batchSummary(cli::Command::Repair, stopped, 5),
              "5 files: 0 repaired, 1 already whole, 1 failed, 0 refused, 1 stopped, 2 not reached");
}

}  // namespace
}  // namespace tolvane::test

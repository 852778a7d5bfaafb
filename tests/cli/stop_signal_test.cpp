// SIGINT, SIGTERM and SIGHUP during a repair from the command line: before
// the write-back they stop the run as the stop button does, with the file
// as it was; once the write-back has started they wait until it has ended,
// so that no signal leaves a file half written. The signal is raised from
// inside the file layer, at a chosen operation of the run. On Windows it is
// Ctrl-C, sent to the test's own console.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_window.h"
#include "core/paths.h"
#include "core/stop_signals.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/cli_process.h"
#include "support/faulty_fs.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

Bytes unindexed() {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < 8; ++i) b.chunk("00dc", static_cast<std::uint32_t>(30 + i)).chunk("01wb", 48);
    b.raw({'?', '?', '?', '?'});
    return b.build();
}

// Delivers `sig` as the system would; returns once the program has noted it.
void deliver(int sig) {
#if defined(_WIN32)
    // The system runs the console's handlers on a thread of its own. One
    // Ctrl-C at a time: another, sent while this one is on its way, could
    // arrive once the run is over.
    (void)sig;
    if (StopSignals::received() != 0) return;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    for (int i = 0; i < 3000 && StopSignals::received() == 0; ++i) Sleep(10);
#else
    std::raise(sig);
#endif
}

struct Outcome {
    repair::Result result = repair::Result::Failed;
    Bytes after;
    int received = 0;
};

class StopSignalDuringARun : public testing::TestWithParam<int> {
protected:
    // Repairs a fresh copy; `at` says before which operation the signal comes.
    Outcome repairWith(const std::function<bool(std::uint64_t k, FsOp op, const fs::path& file)>& at) {
        writeFile(avi, original);
        FaultyFileSystem files;
        files.setSyncToDisk(false);
        files.beforeOperation = [&](std::uint64_t k, FsOp op, const fs::path& file) {
            if (at(k, op, file)) deliver(GetParam());
        };
        repair::Options options;
        options.tempPath = dir / "~temp.idx";
        options.fileSystem = &files;
        const StopSignals signals;
        cli::CliWindow window(stdout);
        window.setQuiet(true);
        Outcome run;
        run.result = repair::run(window, avi, options).result;
        run.received = StopSignals::received();
        run.after = readFile(avi);
        return run;
    }

    TempDir dir;
    fs::path avi = dir / "movie.avi";
    const Bytes original = unindexed();
};

TEST_P(StopSignalDuringARun, StopsTheScanAndWaitsForTheWriteBack) {
#if defined(_WIN32)
    // The test's own console, to send Ctrl-C in.
    if (const auto why = test::cliproc::terminalUnavailable(); !why.empty()) GTEST_SKIP() << why;
#endif
    const Outcome clean = repairWith([](std::uint64_t, FsOp, const fs::path&) { return false; });
    ASSERT_EQ(clean.result, repair::Result::Completed);
    ASSERT_EQ(clean.received, 0);

    // During the scan: stopped, the file as it was.
    const Outcome scan = repairWith(
        [&](std::uint64_t, FsOp op, const fs::path& file) { return op == FsOp::Read && file == avi; });
    EXPECT_EQ(scan.result, repair::Result::Stopped);
    EXPECT_EQ(scan.received, GetParam());
    EXPECT_EQ(scan.after, original);

    // Before each write to the movie: the write-back goes on to the end.
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE("signal before write " + std::to_string(nth) + " to the movie");
        unsigned writes = 0;
        bool raised = false;
        const Outcome late = repairWith([&](std::uint64_t, FsOp op, const fs::path& file) {
            if (op != FsOp::Write || file != avi || ++writes != nth) return false;
            return raised = true;
        });
        if (!raised) {
            ASSERT_GT(nth, 3u) << "the write-back wrote too little to try";
            break;
        }
        EXPECT_EQ(late.result, repair::Result::Completed);
        EXPECT_EQ(late.received, GetParam());
        EXPECT_EQ(late.after, clean.after) << "the write-back was cut short";
    }
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

#if defined(_WIN32)
// A program can send its own console only Ctrl-C.
const int kStopSignals[] = {SIGINT};
#else
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalDuringARun, testing::ValuesIn(kStopSignals),
                         [](const testing::TestParamInfo<int>& info) {
                             return "signal_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tolvane::test

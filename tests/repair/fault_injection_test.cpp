// What the repair does when the disk fails under it.
//
// A repair changes the file in place, so a failure half way must never be
// reported as success and must never touch the movie data in front of the
// place where the new index goes. The file layer below the repair is
// replaced by one that fails its k-th operation, for every k a clean run
// issues; and two real faults (a full disk, a read-only file) are shown on
// the real file system.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "avi/endian.h"
#include "core/texts.h"
#include "core/window_ops.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"
#include "support/hostile_dirs.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

bool logged(const FakeWindow& w, const char* text) {
    return std::find(w.lines.begin(), w.lines.end(), text) != w.lines.end();
}

// The lines that end a run without success.
const char* const kFailureLines[] = {
    texts::kCannotOpen, texts::kWriteProtected, texts::kFormatError, texts::kWriteFailed,
    texts::kReadFailed, texts::kNoMovieList,    texts::kFileChanged,
};

Bytes interleaved(AviBuilder& b, int pairs, int damageAfter) {
    b.stream({.type = "vids", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    for (int i = 0; i < pairs; ++i) {
        b.chunk("00dc", static_cast<std::uint32_t>(40 + 7 * i), i % 5 == 0 ? 0x00 : 0x40);
        b.chunk("01wb", static_cast<std::uint32_t>(32 + 4 * i), 0x11);
        if (i == damageAfter) {
            // A destroyed stretch the scan must resynchronise past.
            b.raw({'#', 0xFF, 0x13, 0x00, 'x', 'y', 'z', 0x80, 0x81, 0x82, 0x00, 0x00, 0x07});
            b.junk(20);
        }
    }
    return b.build();
}

struct Fixture {
    const char* name;
    Bytes bytes;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    {
        // Damage in the middle, the old index still at the end.
        AviBuilder b;
        b.withIndex();
        out.push_back({"damaged_with_old_index", interleaved(b, 12, 5)});
    }
    {
        // Damage in the middle, and the recording ended inside its last
        // chunk: the new index goes beyond the old end of the file.
        AviBuilder b;
        Bytes bytes = interleaved(b, 12, 7);
        bytes.resize(bytes.size() - 25);
        out.push_back({"damaged_and_cut_off", bytes});
    }
    return out;
}

struct RunResult {
    repair::Report report;
    FakeWindow window;
    Bytes after;
    bool tempLeft = false;
    std::uintmax_t tempSize = 0;
};

RunResult runOnCopy(const TempDir& dir, const Bytes& input, avi::FileSystem* fileSystem) {
    const fs::path avi = dir / "movie.avi";
    const fs::path temp = dir / "~temp.idx";
    // Where the temporary index goes when a failure makes its place refuse it.
    const fs::path privateRoot = dir / "private";
    fs::remove(temp);
    fs::create_directories(privateRoot);
    writeFile(avi, input);
    RunResult r{repair::Report{}, FakeWindow(utf8FromPath(avi)), Bytes{}};
    repair::Options options;
    options.tempPath = temp;
    options.privateRoots = {privateRoot};
    options.fileSystem = fileSystem;
    r.report = repair::run(r.window, r.window.path(), options);
    r.after = readFile(avi);
    r.tempLeft = fs::exists(temp) || !fs::is_empty(privateRoot);
    if (fs::exists(temp)) r.tempSize = fs::file_size(temp);
    return r;
}

const char* outcomeOf(const RunResult& r) {
    if (logged(r.window, texts::kCompleted)) return texts::kCompleted;
    for (const char* f : kFailureLines)
        if (logged(r.window, f)) return f;
    return "(no outcome line)";
}

class FaultInjection : public ::testing::TestWithParam<Fixture> {};

// Every operation of a clean run is made to fail in turn. Each run either
// completes with exactly the bytes of the clean run, or says why it failed,
// never claims completion, leaves every byte either as it was or as the
// clean run wrote it (so the movie data stays as it was), removes the
// temporary index, and leaves a file that a second, healthy run repairs to
// the clean result.
TEST_P(FaultInjection, EveryFailingOperationIsReportedAndHarmless) {
    const Bytes& original = GetParam().bytes;
    TempDir dir;
    // Hundreds of runs on scratch files: counting the flushes to the disk
    // tells as much as doing them, and costs nothing.
    FaultyFileSystem faulty;
    faulty.setTracing(true);
    faulty.setSyncToDisk(false);
    FaultyFileSystem healthy;
    healthy.setSyncToDisk(false);

    const RunResult clean = runOnCopy(dir, original, &faulty);
    const std::uint64_t operations = faulty.operations();
    const std::vector<FsOp> trace = faulty.trace();
    ASSERT_EQ(clean.report.result, repair::Result::Completed);
    ASSERT_TRUE(logged(clean.window, texts::kCompleted));
    ASSERT_TRUE(clean.report.indexOffset.has_value());
    ASSERT_FALSE(clean.tempLeft);
    const std::uint64_t indexAt = *clean.report.indexOffset;
    ASSERT_EQ(clean.after.size(), std::max<std::uint64_t>(original.size(), indexAt + 8 + 16 * clean.report.entries));
    ASSERT_EQ(std::memcmp(clean.after.data() + indexAt, "idx1", 4), 0);
    ASSERT_GT(operations, 20u);

    std::map<std::string, std::map<std::string, int>> table;  // op kind -> outcome -> runs
    for (std::uint64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("failing operation " + std::to_string(k) + " (" + fsOpName(trace[k - 1]) + ")");
        faulty.reset();
        faulty.failAt(k);
        const RunResult r = runOnCopy(dir, original, &faulty);
        faulty.failAt(0);
        ASSERT_TRUE(faulty.failedOp().has_value()) << "the run issued fewer operations than the clean one";
        const std::string outcome = outcomeOf(r);
        ++table[fsOpName(*faulty.failedOp())][outcome];

        if (r.report.result == repair::Result::Completed) {
            EXPECT_TRUE(logged(r.window, texts::kCompleted));
            EXPECT_EQ(r.after, clean.after) << "completed, but the file differs from a clean run's";
            EXPECT_FALSE(r.tempLeft);
            continue;
        }
        EXPECT_EQ(r.report.result, repair::Result::Failed);
        EXPECT_FALSE(logged(r.window, texts::kCompleted)) << "failure reported as success";
        const auto failures = std::count_if(std::begin(kFailureLines), std::end(kFailureLines),
                                            [&](const char* f) { return logged(r.window, f); });
        ASSERT_EQ(failures, 1) << "the run must say once why it failed";
        EXPECT_NE(r.report.reason, repair::Reason::None);
        // Whenever it failed, the file is still there to be tried again.
        EXPECT_TRUE(r.window.repairEnabled) << outcome;
        EXPECT_FALSE(r.window.stopEnabled) << outcome;
        EXPECT_FALSE(r.tempLeft) << outcome;

        // Byte by byte: as it was, or as the clean run left it; never
        // anything else, and never longer than the clean result.
        ASSERT_LE(r.after.size(), clean.after.size());
        std::size_t strayBytes = 0;
        for (std::size_t i = 0; i < r.after.size(); ++i) {
            const std::uint8_t before = i < original.size() ? original[i] : 0;
            if (r.after[i] != before && r.after[i] != clean.after[i]) ++strayBytes;
        }
        EXPECT_EQ(strayBytes, 0u);

        // The user frees the disk and tries again.
        const RunResult retry = runOnCopy(dir, r.after, &healthy);
        EXPECT_EQ(retry.report.result, repair::Result::Completed);
        EXPECT_EQ(retry.after, clean.after) << "a second run after the failure gives another result";
    }

    // The figures for the record: which operation failed, what the run said.
    std::cout << "[ fault injection ] " << GetParam().name << ": " << operations << " operations\n";
    for (const auto& [op, outcomes] : table) {
        std::cout << "    " << op << ":";
        for (const auto& [outcome, runs] : outcomes) std::cout << "  " << outcome << " x" << runs;
        std::cout << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FaultInjection, ::testing::ValuesIn(fixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(__linux__)
// The movie data checked byte for byte against the original: everything in
// front of the movie list's size field, the size field aside, and the movie
// list up to where the new index goes.
void expectMovieDataUntouched(const Bytes& original, const Bytes& after, std::uint32_t sizeField,
                              std::uint64_t indexAt) {
    ASSERT_GE(after.size(), indexAt);
    for (std::size_t i = sizeField + 4; i < indexAt; ++i) {
        ASSERT_EQ(after[i], original[i]) << "movie data changed at " << i;
    }
}

// A real disk that fills up: the index does not fit behind the movie data.
TEST(RealFaults, FullDiskReportsWriteFailure) {
    TempDir dir;
    const TinyDisk disk(dir / "tiny");
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    const fs::path& mnt = disk.path();

    // Several hundred chunks and no index: the new index is thousands of
    // bytes behind the end of the file, more than the last page has room for.
    AviBuilder b;
    b.stream({.type = "vids"});
    for (int i = 0; i < 400; ++i) b.chunk("00dc", 30 + i % 3, 0);
    const Bytes original = b.build();
    const fs::path avi = mnt / "full.avi";
    writeFile(avi, original);

    // Fill what is left of the disk.
    ASSERT_TRUE(disk.fill());

    FakeWindow window(utf8FromPath(avi));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";  // the temporary index lives on a disk with room
    const repair::Report report = repair::run(window, window.path(), options);

    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_TRUE(logged(window, texts::kWriteFailed));
    EXPECT_FALSE(logged(window, texts::kCompleted));
    EXPECT_TRUE(window.repairEnabled);
    EXPECT_FALSE(window.stopEnabled);
    EXPECT_FALSE(fs::exists(options.tempPath));
    ASSERT_TRUE(report.indexOffset.has_value());
    EXPECT_EQ(*report.indexOffset, b.movieEnd());
    expectMovieDataUntouched(original, readFile(avi), b.movieBase() - 8, *report.indexOffset);
}

// The disk under the temporary index fills up in the middle of the scan
// (the current directory is on a small, busy disk): the index moves, with
// the entries it holds, to a private directory, and the repair completes.
TEST(RealFaults, FullDiskUnderTheTemporaryIndexMovesIt) {
    TempDir dir;
    const TinyDisk disk(dir / "tiny");
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    const fs::path& mnt = disk.path();

    // Enough chunks that the entries reach the disk in several batches.
    AviBuilder b;
    b.stream({.type = "vids"});
    for (int i = 0; i < 10000; ++i) b.chunk("00dc", 16, 0);
    writeFile(dir / "movie.avi", b.build());
    const fs::path privateRoot = dir / "private";
    fs::create_directories(privateRoot);

    FakeWindow window(utf8FromPath(dir / "movie.avi"));
    window.onPump = [&](FakeWindow& w) {
        // After the first batch of entries: nothing more fits on the disk.
        if (w.pumps != 6000) return;
        disk.fill();
    };
    repair::Options options;
    options.tempPath = mnt / "~temp.idx";
    options.privateRoots = {privateRoot};
    const repair::Report report = repair::run(window, window.path(), options);

    ASSERT_EQ(report.result, repair::Result::Completed) << testing::PrintToString(window.lines);
    const std::string moved = texts::fill(texts::kTempMoved, {utf8FromPath(privateRoot)});
    ASSERT_EQ(window.lines.size(), 3u);
    EXPECT_EQ(window.lines[1].rfind(moved, 0), 0u) << window.lines[1];
    EXPECT_EQ(readIndex(readFile(dir / "movie.avi"), b.movieEnd()), rowsOf(b.chunks()));
    EXPECT_FALSE(fs::exists(options.tempPath));
    EXPECT_TRUE(fs::is_empty(privateRoot));
}

// A file the user marked read-only is not repaired, not even by root.
TEST(RealFaults, ReadOnlyFileIsLeftAlone) {
    TempDir dir;
    AviBuilder b;
    b.stream({.type = "vids"});
    for (int i = 0; i < 6; ++i) b.chunk("00dc", 20, 0);
    b.raw({'?', '?', '?', '?'});
    const Bytes original = b.build();
    const fs::path avi = dir / "locked.avi";
    writeFile(avi, original);
    fs::permissions(avi, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    FakeWindow window(utf8FromPath(avi));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    const repair::Report report = repair::run(window, window.path(), options);

    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_EQ(report.reason, repair::Reason::WriteProtected);
    EXPECT_EQ(window.lines, std::vector<std::string>{texts::kWriteProtected});
    EXPECT_TRUE(window.repairEnabled);
    EXPECT_FALSE(window.stopEnabled);
    EXPECT_FALSE(fs::exists(options.tempPath));
    EXPECT_EQ(readFile(avi), original);
    EXPECT_EQ(fs::status(avi).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
#endif

}  // namespace
}  // namespace tolvane::test

// A repair killed in the middle of its write-back (a power cut aside: the
// machine goes on, the process does not). The write-back changes the file
// in place, so the process is killed right after each single write of a
// clean run in turn, in a child process with SIGKILL. Whatever the kill
// left behind (half the new index, the headers not yet corrected, a stale
// "~temp.idx"), a second run must end with exactly what an uninterrupted
// run gives. A repair with an undo file, killed after any write, is rolled
// back by undo to the original; so is one whose undo was killed in turn.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "repair/undo.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"
#include "support/odml_builder.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

struct Recording {
    const char* name;
    std::function<Bytes()> build;
};

// Damage in the middle, the old index still at the end of the file.
Bytes ordinaryWithOldIndex() {
    AviBuilder b;
    b.withIndex();
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .handler = "", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1});
    for (int i = 0; i < 12; ++i) {
        b.chunk("00dc", static_cast<std::uint32_t>(40 + 7 * i), i % 5 == 0 ? 0x00 : 0x40);
        b.chunk("01wb", static_cast<std::uint32_t>(32 + 4 * i));
        if (i == 5) b.raw({'#', 0xFF, 0x13, 0x00, 'x', 'y', 'z', 0x80, 0x81, 0x82, 0x00, 0x00, 0x07});
    }
    return b.build();
}

// Cut off inside its last chunk: the new index goes beyond the old end.
Bytes ordinaryCutOff() {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < 20; ++i) b.chunk("00dc", static_cast<std::uint32_t>(60 + i), i % 4 == 0 ? 0 : 0x40);
    Bytes file = b.build();
    file.resize(file.size() - 30);
    return file;
}

// An AVI 2.0 file of three segments cut off in the last: standard indexes
// appended and rewritten, super indexes, "idx1", sizes and frame counts.
Bytes odmlCutOff() {
    OdmlBuilder b(
        {{.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25},
         {.type = "auds", .handler = "", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1}});
    b.superIndexes(false);
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 9; ++i)
            b.chunk("00dc", 100 + 7 * i + 31 * s, i % 3 == 0 ? 0 : 0x40).chunk("01wb", 400);
    }
    Bytes file = b.build().flat();
    file.resize(file.size() - 300);
    return file;
}

const Recording kRecordings[] = {
    {"ordinary_with_old_index", ordinaryWithOldIndex},
    {"ordinary_cut_off", ordinaryCutOff},
    {"avi_2_0_cut_off", odmlCutOff},
};

class KilledAfterAWrite : public testing::TestWithParam<Recording> {
protected:
    // Repairs the file; with `killAfter`, the process is killed right after
    // its killAfter-th write. Returns the number of writes of a run that was
    // not killed.
    std::uint64_t repairOnce(std::uint64_t killAfter, std::optional<fs::path> undoPath = std::nullopt) {
        FaultyFileSystem files;
        files.setSyncToDisk(false);
        std::uint64_t writes = 0;
        files.afterWrite = [&](std::uint64_t) {
            if (++writes == killAfter) std::raise(SIGKILL);
        };
        repair::Options options;
        options.tempPath = temp;
        options.fileSystem = &files;
        options.undoPath = undoPath;
        FakeWindow w(utf8FromPath(avi));
        const repair::Result result = repair::run(w, w.path(), options).result;
        EXPECT_EQ(result, repair::Result::Completed) << testing::PrintToString(w.lines);
        return writes;
    }

    // Undoes the repair; with `killAfter`, the process is killed right
    // after the undo's killAfter-th write or truncation. Returns the number
    // of those of an undo that was not killed.
    std::uint64_t undoOnce(std::uint64_t killAfter) {
        FaultyFileSystem files;
        files.setSyncToDisk(false);
        std::uint64_t writes = 0;
        files.afterWrite = [&](std::uint64_t) {
            if (++writes == killAfter) std::raise(SIGKILL);
        };
        const repair::UndoReport report = repair::undo(files, avi, undo);
        EXPECT_EQ(report.result, repair::UndoResult::Restored) << report.detail;
        return writes;
    }

    // Runs `body` in a child process that must die of SIGKILL.
    static void inAChildThatIsKilled(const std::function<void()>& body) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            body();
            ::_exit(0);  // not reached: the k-th write is always made
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
    }

    TempDir dir;
    fs::path avi = dir / "movie.avi";
    fs::path temp = dir / "~temp.idx";
    fs::path undo = dir / "movie.avi.tolvane-undo";
};

TEST_P(KilledAfterAWrite, ASecondRunEndsAsAnUninterruptedOne) {
    const Bytes original = GetParam().build();
    writeFile(avi, original);
    const std::uint64_t writes = repairOnce(0);
    const Bytes clean = readFile(avi);
    ASSERT_NE(clean, original);
    // At least the temporary index, the new index and a header field (the
    // write-back writes only what differs from the file).
    ASSERT_GE(writes, 4u);
    std::cout << "[ crash ] " << GetParam().name << ": killed after each of " << writes << " writes\n";

    for (std::uint64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("killed after write " + std::to_string(k) + " of " + std::to_string(writes));
        writeFile(avi, original);
        fs::remove(temp);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            repairOnce(k);
            ::_exit(0);  // not reached: the k-th write is always made
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";

        // The user runs the repair again; what the kill left is the input.
        repairOnce(0);
        EXPECT_EQ(readFile(avi), clean) << "a second run after the kill gives another result";
        EXPECT_FALSE(fs::exists(temp));
    }
}

TEST_P(KilledAfterAWrite, UndoAfterTheKillGivesBackTheOriginal) {
    const Bytes original = GetParam().build();
    writeFile(avi, original);
    const std::uint64_t writes = repairOnce(0, undo);
    ASSERT_TRUE(fs::exists(undo));
    ASSERT_NE(readFile(avi), original);

    unsigned restored = 0, neverWritten = 0;
    for (std::uint64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("killed after write " + std::to_string(k) + " of " + std::to_string(writes));
        writeFile(avi, original);
        fs::remove(temp);
        fs::remove(undo);
        inAChildThatIsKilled([&] { repairOnce(k, undo); });

        const repair::UndoReport report = repair::undo(avi::FileSystem::real(), avi, undo);
        if (report.result == repair::UndoResult::Restored) {
            ++restored;
            EXPECT_FALSE(fs::exists(undo));
        } else {
            // Killed before its undo file was complete, so before its first
            // write to the file: there is nothing to undo, and undo says the
            // undo file is cut short (or there is none yet).
            ++neverWritten;
            EXPECT_TRUE(report.reason == repair::UndoReason::UndoTruncated ||
                        report.reason == repair::UndoReason::NoUndoFile)
                << static_cast<int>(report.reason) << " " << report.detail;
        }
        EXPECT_EQ(readFile(avi), original);
    }
    std::cout << "[ crash ] " << GetParam().name << ": " << restored << " kills undone, " << neverWritten
              << " before the undo file was complete\n";
    EXPECT_GT(restored, 0u);
    EXPECT_GT(neverWritten, 0u);
}

TEST_P(KilledAfterAWrite, AnUndoKilledAfterAWriteIsRunAgain) {
    const Bytes original = GetParam().build();
    writeFile(avi, original);
    repairOnce(0, undo);
    const Bytes repaired = readFile(avi);
    const Bytes undoBytes = readFile(undo);
    const std::uint64_t writes = undoOnce(0);
    ASSERT_EQ(readFile(avi), original);
    ASSERT_GE(writes, 2u);

    for (std::uint64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("undo killed after write " + std::to_string(k) + " of " + std::to_string(writes));
        writeFile(avi, repaired);
        writeFile(undo, undoBytes);
        inAChildThatIsKilled([&] { undoOnce(k); });
        undoOnce(0);
        EXPECT_EQ(readFile(avi), original);
        EXPECT_FALSE(fs::exists(undo));
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, KilledAfterAWrite, testing::ValuesIn(kRecordings),
                         [](const testing::TestParamInfo<Recording>& info) { return info.param.name; });

#endif

}  // namespace
}  // namespace tolvane::test

// A repair into a new file: the original is only read, and the new file is
// either the repaired copy, byte for byte what a repair in place of a copy
// gives, or not there at all. The copy itself is made by the file layer
// (a reflink, the kernel's copy, or a plain one); the disk failing under
// it is shown with a file system that fails each operation in turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "core/paths.h"
#include "core/texts.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// An interleaved recording with a destroyed stretch and no index.
Bytes damagedRecording() {
    AviBuilder b;
    b.stream({.type = "vids", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    for (int i = 0; i < 10; ++i) {
        b.chunk("00dc", static_cast<std::uint32_t>(40 + 7 * i), i % 4 == 0 ? 0x00 : 0x40);
        b.chunk("01wb", static_cast<std::uint32_t>(32 + 4 * i), 0x11);
        if (i == 4) b.raw({'#', 0xFF, 0x13, 0x00, 'x', 'y', 'z', 0x80, 0x81}).junk(20);
    }
    return b.build();
}

// What a repair in place of a copy of `original` gives.
Bytes repairedInPlace(const TempDir& dir, const Bytes& original) {
    const fs::path copy = dir / "in-place.avi";
    writeFile(copy, original);
    FakeWindow window(utf8FromPath(copy));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    EXPECT_EQ(repair::run(window, copy, options).result, repair::Result::Completed);
    return readFile(copy);
}

TEST(NewFile, HoldsWhatARepairInPlaceGivesAndLeavesTheOriginal) {
    TempDir dir;
    const Bytes original = damagedRecording();
    const Bytes expected = repairedInPlace(dir, original);
    ASSERT_NE(expected, original);

    const fs::path file = dir / "movie.avi";
    const fs::path out = dir / "fixed.avi";
    writeFile(file, original);
    // Read-only, as on a write-protected card: only read, never opened to write.
    fs::permissions(file, fs::perms::owner_read);
    FakeWindow window(utf8FromPath(file));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    const repair::Report report = repair::runToNewFile(window, file, out, options);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(report.result, repair::Result::Completed);
    ASSERT_TRUE(report.output);
    EXPECT_EQ(*report.output, out);
    EXPECT_EQ(readFile(out), expected);
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(window.lines.front(), texts::fill(texts::kToNewFile, {utf8FromPath(out)}));
    EXPECT_EQ(window.lines.back(), texts::kCompleted);
}

// Whatever the new file's name leads to, nothing is written and what is
// there stays as it was.
TEST(NewFile, NothingUnderTheNewNameIsEverWrittenOrFollowed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& out, const fs::path& elsewhere)> make;
    };
    const Case cases[] = {
        {"a_file",
         [](const fs::path&, const fs::path& out, const fs::path&) {
             writeFile(out, {'k', 'e', 'e', 'p'});
         }},
        {"the_file_itself_by_a_hard_link",
         [](const fs::path& file, const fs::path& out, const fs::path&) { fs::create_hard_link(file, out); }},
#if !defined(_WIN32)  // symbolic links need privileges there
        {"a_link_to_a_file",
         [](const fs::path&, const fs::path& out, const fs::path& elsewhere) {
             writeFile(elsewhere, {'k', 'e', 'e', 'p'});
             fs::create_symlink(elsewhere, out);
         }},
        {"a_dangling_link", [](const fs::path&, const fs::path& out,
                               const fs::path& elsewhere) { fs::create_symlink(elsewhere, out); }},
#endif
        {"a_directory",
         [](const fs::path&, const fs::path& out, const fs::path&) { fs::create_directory(out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes original = damagedRecording();
        const fs::path file = dir / "movie.avi";
        const fs::path out = dir / "fixed.avi";
        const fs::path elsewhere = dir / "elsewhere.avi";
        writeFile(file, original);
        c.make(file, out, elsewhere);
        const bool elsewhereWas = fs::exists(elsewhere);
        const Bytes elsewhereBytes = elsewhereWas ? readFile(elsewhere) : Bytes{};
        const fs::file_status outWas = fs::symlink_status(out);
        const Bytes outBytes = fs::is_regular_file(outWas) ? readFile(out) : Bytes{};

        FakeWindow window(utf8FromPath(file));
        repair::Options options;
        options.tempPath = dir / "~temp.idx";
        const repair::Report report = repair::runToNewFile(window, file, out, options);

        EXPECT_EQ(report.result, repair::Result::Refused);
        EXPECT_EQ(report.reason, repair::Reason::OutputExists);
        EXPECT_FALSE(report.output);
        EXPECT_EQ(readFile(file), original);
        EXPECT_EQ(fs::symlink_status(out).type(), outWas.type());
        if (fs::is_regular_file(outWas)) {
            EXPECT_EQ(readFile(out), outBytes);
        }
        EXPECT_EQ(fs::exists(elsewhere), elsewhereWas);
        if (elsewhereWas) {
            EXPECT_EQ(readFile(elsewhere), elsewhereBytes);
        }
        EXPECT_EQ(window.lines.back(), texts::fill(texts::kOutputExists, {utf8FromPath(out)}));
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    }
}

// A run that does not complete takes its new file away: a file that is no
// AVI file, a missing one, and a stop asked for during the copy.
TEST(NewFile, ARunThatDoesNotCompleteLeavesNoNewFile) {
    TempDir dir;
    const fs::path out = dir / "fixed.avi";
    repair::Options options;
    options.tempPath = dir / "~temp.idx";

    Bytes notAvi = damagedRecording();
    std::copy_n("WAVE", 4, notAvi.begin() + 8);
    writeFile(dir / "wave.avi", notAvi);
    FakeWindow w1(utf8FromPath(dir / "wave.avi"));
    const repair::Report formatError = repair::runToNewFile(w1, dir / "wave.avi", out, options);
    EXPECT_EQ(formatError.result, repair::Result::Failed);
    EXPECT_EQ(formatError.reason, repair::Reason::FormatError);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_EQ(w1.lines.back(), texts::fill(texts::kOutputRemoved, {utf8FromPath(out)}));
    EXPECT_EQ(readFile(dir / "wave.avi"), notAvi);

    FakeWindow w2(utf8FromPath(dir / "missing.avi"));
    const repair::Report missing = repair::runToNewFile(w2, dir / "missing.avi", out, options);
    EXPECT_EQ(missing.reason, repair::Reason::NotFound);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));

    writeFile(dir / "movie.avi", damagedRecording());
    FakeWindow w3(utf8FromPath(dir / "movie.avi"));
    w3.stopAfterPumps(1);
    const repair::Report stopped = repair::runToNewFile(w3, dir / "movie.avi", out, options);
    EXPECT_EQ(stopped.result, repair::Result::Stopped);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    EXPECT_EQ(w3.lines.back(), texts::kUserStopped);
}

// Each operation of a clean run, the copy's own included, fails in turn:
// the run either completes with exactly the clean result, or fails and
// leaves no new file; the original never changes.
TEST(NewFile, EveryFailingOperationLeavesTheCleanResultOrNoNewFile) {
    TempDir dir;
    const Bytes original = damagedRecording();
    const Bytes expected = repairedInPlace(dir, original);
    const fs::path file = dir / "movie.avi";
    const fs::path out = dir / "fixed.avi";
    writeFile(file, original);

    FaultyFileSystem faulty;
    faulty.setSyncToDisk(false);
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    options.fileSystem = &faulty;
    {
        FakeWindow window(utf8FromPath(file));
        ASSERT_EQ(repair::runToNewFile(window, file, out, options).result, repair::Result::Completed);
        ASSERT_EQ(readFile(out), expected);
        fs::remove(out);
    }
    const std::uint64_t operations = faulty.operations();
    ASSERT_GT(operations, 5u);
    for (std::uint64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("failing operation " + std::to_string(k));
        faulty.reset();
        faulty.failAt(k);
        FakeWindow window(utf8FromPath(file));
        const repair::Report report = repair::runToNewFile(window, file, out, options);
        if (report.result == repair::Result::Completed) {
            EXPECT_EQ(readFile(out), expected);
            fs::remove(out);
        } else {
            EXPECT_EQ(report.result, repair::Result::Failed);
            EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
            EXPECT_NE(window.lines.back(), texts::kCompleted);
        }
        EXPECT_EQ(readFile(file), original);
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    }
}

}  // namespace
}  // namespace tolvane::test

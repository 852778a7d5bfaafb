// `tolvane-cli repair --output OUT FILE...`: the repaired file goes to a new
// file and FILE is only read. What a user sees: the new file equal to what
// a repair in place of a copy gives, the JSON's "output", the refusals when
// something is there under the new name, no new file after a run that did
// not complete, and the usage errors.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/cli_process.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An unindexed recording with a destroyed stretch in its middle.
Bytes damaged(int chunks) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < chunks; ++i) {
        b.chunk("00dc", static_cast<std::uint32_t>(40 + i), i % 3 == 0 ? 0x00 : 0x40).chunk("01wb", 64);
        if (i == chunks / 2) b.raw({'0', '0', 'd', 0xFF, 0x13, 0x00, 'x', 0x80}).junk(12);
    }
    return b.build();
}

// What `tolvane-cli repair` in place gives for a copy of `bytes`.
Bytes repairedInPlace(const TempDir& dir, const Bytes& bytes) {
    writeFile(dir / "in-place.avi", bytes);
    EXPECT_EQ(cliproc::runCli({"repair", "in-place.avi"}, dir.path()).status, 0);
    const Bytes out = readFile(dir / "in-place.avi");
    fs::remove(dir / "in-place.avi");
    return out;
}

TEST(OutputCli, TheNewFileIsTheInPlaceRepairOfACopy) {
    TempDir dir;
    const Bytes original = damaged(12);
    const Bytes expected = repairedInPlace(dir, original);
    ASSERT_NE(expected, original);
    writeFile(dir / "movie.avi", original);
    fs::permissions(dir / "movie.avi", fs::perms::owner_read);

    const auto run = cliproc::runCli({"--json", "repair", "--output", "fixed.avi", "movie.avi"}, dir.path());
    fs::permissions(dir / "movie.avi", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "fixed.avi"), expected);
    EXPECT_EQ(readFile(dir / "movie.avi"), original);
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["result"], "completed");
    EXPECT_EQ(doc[0]["output"], "fixed.avi");
    EXPECT_EQ(doc[0]["changed"], true);
    EXPECT_EQ(doc[0]["log"].back(), "文件修复完成");
}

// With a directory, each file's repaired copy goes there under its own
// name; one that fails leaves nothing there and does not end the batch.
TEST(OutputCli, ADirectoryTakesEachFileUnderItsName) {
    TempDir dir;
    const Bytes a = damaged(8), b = damaged(15);
    const Bytes expectedA = repairedInPlace(dir, a), expectedB = repairedInPlace(dir, b);
    fs::create_directory(dir / "fixed");
    fs::create_directory(dir / "in");
    writeFile(dir / "in/a.avi", a);
    writeFile(dir / "in/b.avi", b);
    Bytes wave = a;
    std::copy_n("WAVE", 4, wave.begin() + 8);
    writeFile(dir / "in/wave.avi", wave);

    const auto run = cliproc::runCli(
        {"--json", "repair", "--output=fixed", "in/a.avi", "in/wave.avi", "in/b.avi"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFile(dir / "fixed/a.avi"), expectedA);
    EXPECT_EQ(readFile(dir / "fixed/b.avi"), expectedB);
    EXPECT_FALSE(fs::exists(dir / "fixed/wave.avi"));
    EXPECT_EQ(readFile(dir / "in/a.avi"), a);
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["output"], (fs::path("fixed") / "a.avi").string());
    EXPECT_EQ(doc[1]["output"], nullptr);
    EXPECT_EQ(doc[1]["reason"], "not-avi");
    EXPECT_EQ(doc[2]["output"], (fs::path("fixed") / "b.avi").string());
}

TEST(OutputCli, ANameThatIsTakenIsRefusedAndLeftAsItIs) {
    TempDir dir;
    const Bytes original = damaged(10);
    writeFile(dir / "movie.avi", original);
    writeFile(dir / "taken.avi", {'m', 'i', 'n', 'e'});
    std::vector<const char*> taken = {"taken.avi", "movie.avi", "fixed"};
#if !defined(_WIN32)  // symbolic links need privileges there
    fs::create_symlink("nowhere.avi", dir / "dangling.avi");
    taken.push_back("dangling.avi");
#endif
    fs::create_directory(dir / "fixed");
    writeFile(dir / "fixed/movie.avi", {'m', 'i', 'n', 'e'});

    for (const char* out : taken) {
        SCOPED_TRACE(out);
        const auto run = cliproc::runCli({"--json", "repair", "--output", out, "movie.avi"}, dir.path());
        EXPECT_EQ(run.status, 1);
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc[0]["result"], "refused");
        EXPECT_EQ(doc[0]["reason"], "output-exists");
        EXPECT_EQ(doc[0]["output"], nullptr);
        EXPECT_NE(run.err.find("already there"), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(dir / "movie.avi"), original);
    EXPECT_EQ(readFile(dir / "taken.avi"), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(readFile(dir / "fixed/movie.avi"), (Bytes{'m', 'i', 'n', 'e'}));
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.avi"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.avi"));
#endif
}

TEST(OutputCli, UsageErrorsCreateNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"check", "--output", "new.avi", "movie.avi"},
        {"repair", "--undo", "--output", "new.avi", "movie.avi"},
        {"repair", "--output", "new.avi", "--undo-file", ".", "movie.avi"},
        {"undo", "--output", "new.avi", "movie.avi"},
        {"repair", "--output", "new.avi", "movie.avi", "movie.avi"},  // several files, OUT no directory
        {"repair", "movie.avi", "--output"},
        {"repair", "--output=", "movie.avi"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        TempDir dir;
        const Bytes original = damaged(6);
        writeFile(dir / "movie.avi", original);
        const auto run = cliproc::runCli(args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(fs::exists(dir / "new.avi"));
        EXPECT_EQ(readFile(dir / "movie.avi"), original);
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
}

#if !defined(_WIN32)
TEST(OutputCli, StoppedByASignalLeavesNoNewFile) {
    if (const std::string why = cliproc::stopSignalUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const Bytes original = damaged(10);
    writeFile(dir / "movie.avi", original);
    cliproc::Options options;
    options.cwd = dir.path();
    options.stopSignal = SIGINT;
    const auto run = cliproc::runCli({"repair", "--output", "fixed.avi", "movie.avi"}, options);
    EXPECT_EQ(run.status, 130);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "fixed.avi")));
    EXPECT_EQ(readFile(dir / "movie.avi"), original);
}
#endif

}  // namespace
}  // namespace tolvane::test

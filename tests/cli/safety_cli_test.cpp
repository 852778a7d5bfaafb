// `tolvane-cli` where the environment is unkind: a reader of its output
// that goes away, a current directory that cannot hold the temporary index,
// and failures whose reason the fixed log lines do not tell.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"
#include "support/hostile_dirs.h"
#include "support/log_lines.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

AviBuilder unindexed() {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < 5; ++i) b.chunk("00dc", static_cast<std::uint32_t>(30 + i)).chunk("01wb", 48);
    return b;
}

bool repaired(const fs::path& p) {
    const Bytes f = readFile(p);
    const AviBuilder b = unindexed();
    return f.size() > b.movieEnd() + 8 && readIndex(f, b.movieEnd()).size() == b.chunks().size();
}

Bytes notAnAvi() {
    Bytes f = unindexed().build();
    std::copy_n("WAVE", 4, f.begin() + 8);
    return f;
}

// ---------------------------------------------------------------------------
// A reader that has gone: `tolvane-cli repair a.avi b.avi | head -n 1`. The
// writes fail; the batch goes on and the exit status still counts every
// file.

struct GoneReader {
    const char* name;
    std::vector<std::string> args;
    int closed;  // the stream whose reader is gone: 1 or 2
    int status;
    std::vector<std::string> repairedFiles;
};

const GoneReader kGoneReaders[] = {
    {"stdout_of_a_repair", {"repair", "a.avi", "b.avi"}, 1, 0, {"a.avi", "b.avi"}},
    {"stdout_of_a_json_repair", {"--json", "repair", "a.avi", "b.avi"}, 1, 0, {"a.avi", "b.avi"}},
    {"stdout_of_a_check", {"check", "a.avi", "b.avi"}, 1, 0, {}},
    // The first file's reason goes to standard error, which nobody reads.
    {"stderr_with_a_failure", {"repair", "bad.avi", "a.avi"}, 2, 1, {"a.avi"}},
};

class CliReaderGone : public testing::TestWithParam<GoneReader> {};

TEST_P(CliReaderGone, EveryFileIsStillDone) {
    const GoneReader& c = GetParam();
    TempDir dir;
    writeFile(dir / "a.avi", unindexed().build());
    writeFile(dir / "b.avi", unindexed().build());
    writeFile(dir / "bad.avi", notAnAvi());

    // The reader is gone before the first line; the other stream goes nowhere.
    cliproc::Options options;
    options.cwd = dir.path();
    options.out = c.closed == 1 ? cliproc::Stream::ReaderGone : cliproc::Stream::Discarded;
    options.err = c.closed == 2 ? cliproc::Stream::ReaderGone : cliproc::Stream::Discarded;
    const auto run = cliproc::runCli(c.args, options);
    EXPECT_EQ(run.status, c.status) << "(128 and more: killed by a signal)";
    for (const char* name : {"a.avi", "b.avi"}) {
        const bool expected =
            std::find(c.repairedFiles.begin(), c.repairedFiles.end(), name) != c.repairedFiles.end();
        EXPECT_EQ(repaired(dir / name), expected) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliReaderGone, testing::ValuesIn(kGoneReaders),
                         [](const testing::TestParamInfo<GoneReader>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Each failure: the log line as the window shows it on standard output, and
// on standard error the file and the reason in words; in the JSON, the
// reason as a name.

struct FailureCase {
    const char* name;
    std::function<void(const fs::path& dir)> setUp;  // the file is "x.avi" in dir
    std::string logLine;
    std::string reasonWords;
    std::string reasonName;
    std::string result;
    std::function<std::string()> skipWhy = [] { return std::string(); };  // "" where the case can be made
};

// Why a file whose permissions forbid reading can be read all the same
// here, "" if it cannot.
std::string readableAnyway() {
#if defined(_WIN32)
    return "permission bits cannot forbid reading on Windows (only an access list can)";
#else
    return runsAsRoot() ? "root can read the file anyway" : "";
#endif
}

const FailureCase kFailures[] = {
    // The file cannot be opened at all: the repair says so in the log, and
    // why on standard error.
    {"missing", [](const fs::path&) {}, "无法打开文件", "no such file", "not-found", "failed"},
    {"folder", [](const fs::path& d) { fs::create_directory(d / "x.avi"); }, "无法打开文件", "is a directory",
     "directory", "failed"},
    {"unreadable",
     [](const fs::path& d) {
         writeFile(d / "x.avi", unindexed().build());
         fs::permissions(d / "x.avi", fs::perms::none);
     },
     "无法打开文件", "cannot be read (permission denied)", "no-read-permission", "failed", readableAnyway},
#if !defined(_WIN32)
    {"named_pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "x.avi").c_str(), 0600), 0); },
     "无法打开文件", "not a regular file", "not-regular-file", "failed"},
#endif
    {"not_an_avi", [](const fs::path& d) { writeFile(d / "x.avi", notAnAvi()); }, "文件格式错误",
     "not an AVI file", "not-avi", "failed"},
    {"write_protected",
     [](const fs::path& d) {
         writeFile(d / "x.avi", unindexed().build());
         fs::permissions(d / "x.avi", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     "文件是写保护的", "can be read but not written", "write-protected", "failed"},
    {"temporary_index_linked_to_another_file",
     [](const fs::path& d) {
         writeFile(d / "x.avi", unindexed().build());
         writeFile(d / "keep.txt", Bytes{'k'});
         fs::create_hard_link(d / "keep.txt", d / "~temp.idx");
     },
     "临时文件~temp.idx另有硬链接,未写入任何数据", "the temporary index ~temp.idx has other hard links",
     "temp-hard-linked", "refused"},
    {"temporary_index_is_the_file",
     [](const fs::path& d) {
         writeFile(d / "x.avi", unindexed().build());
         fs::create_hard_link(d / "x.avi", d / "~temp.idx");
     },
     "临时文件~temp.idx就是要修复的文件,未写入任何数据",
     "the temporary index ~temp.idx is the file being repaired", "temp-is-the-file", "refused"},
};

class CliFailureReason : public testing::TestWithParam<FailureCase> {};

TEST_P(CliFailureReason, NamesTheFileAndTheReason) {
    const FailureCase& c = GetParam();
    if (const std::string why = c.skipWhy(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    c.setUp(dir.path());

    const auto text = cliproc::runCli({"repair", "x.avi"}, dir.path());
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, c.logLine.empty() ? "" : c.logLine + "\n");
    EXPECT_EQ(text.err.rfind("tolvane-cli: x.avi: " + c.reasonWords, 0), 0u) << text.err;

    const auto doc = cliproc::runCli({"--json", "repair", "x.avi"}, dir.path());
    EXPECT_EQ(doc.status, 1);
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(doc.out)) << doc.out;
    EXPECT_EQ(parsed.at(0).at("result"), c.result);
    EXPECT_EQ(parsed.at(0).at("reason"), c.reasonName);
    EXPECT_EQ(doc.err, text.err) << "standard error says the same with --json";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFailureReason, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Started from a folder that cannot hold the temporary index (an install
// folder, a read-only share): the index goes to a private directory of the
// user's, and the log says where. Only where no place can hold it does the
// run fail, naming the places it tried.

TEST(CliReadOnlyCurrentDirectory, UsesAPrivateDirectory) {
    TempDir dir;
    ReadOnlyDirectory cwd(dir / "install");
    if (!cwd.unavailable().empty()) GTEST_SKIP() << cwd.unavailable();
    const fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    writeFile(dir / "movie.avi", unindexed().build());

    const auto r = cliproc::runCli({"repair", (dir / "movie.avi").string()}, cwd.path(),
                                   {{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string moved = texts::fill(texts::kTempMoved, {(runtime / "tolvane-").string()});
    EXPECT_EQ(r.out.rfind(moved, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(kDone), std::string::npos) << r.out;
    EXPECT_TRUE(repaired(dir / "movie.avi"));
    EXPECT_TRUE(fs::is_empty(runtime)) << "the private directory stays behind";
}

TEST(CliReadOnlyCurrentDirectory, FailsNamingThePlacesTriedWhereNoneCanHoldTheIndex) {
    TempDir dir;
    ReadOnlyDirectory cwd(dir / "install");
    if (!cwd.unavailable().empty()) GTEST_SKIP() << cwd.unavailable();
    ReadOnlyDirectory tmp(dir / "tmp");
    const Bytes movie = unindexed().build();
    writeFile(dir / "movie.avi", movie);

    // A runtime directory others can enter is not the user's own: not used.
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    const auto r = cliproc::runCli({"repair", (dir / "movie.avi").string()}, cwd.path(),
                                   {{"XDG_RUNTIME_DIR", shared.string()}, {"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              texts::fill(texts::kTempNowhere, {cwd.path().string() + "、" + tmp.path().string()}) + "\n");
    EXPECT_NE(r.err.find("no directory could hold the temporary index"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "movie.avi"), movie);
    EXPECT_TRUE(fs::is_empty(shared));
}

}  // namespace
}  // namespace tolvane::test

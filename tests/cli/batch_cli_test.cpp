// Batches: a folder named as FILE, --recursive, and wildcards. On Windows
// cmd.exe hands `*.avi` to the program as typed and the program expands it;
// on POSIX the shell has expanded it already. The end-to-end cases type the
// command into the system's shell (sh -c, or cmd.exe /c under Wine), so they
// hold both systems to the same result.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/file_args.h"
#include "core/paths.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using cli::FileArgument;

// ---------------------------------------------------------------------------
// The pattern rules.

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const MatchCase kMatchCases[] = {
    {"*.avi", "a.avi", true},
    {"*.avi", ".avi", true},
    {"*.avi", "a.avi.txt", false},
    {"*.avi", "A.AVI", true},  // Windows compares names in either case
    {"?.avi", "a.avi", true},
    {"?.avi", "ab.avi", false},
    {"?.avi", ".avi", false},
    {"?.avi", "视.avi", true},  // one character of three bytes
    {"??.avi", "视.avi", false},
    {"视频*", "视频01.avi", true},
    {"视频*", "视屏01.avi", false},
    {"a*b*c", "axxbyybzc", true},  // the first b is not the one that fits
    {"a*b*c", "axxcyyb", false},
    {"*", "", true},
    {"?", "", false},
    {"**x", "x", true},
    {"cam?_*.avi", "cam1_0001.avi", true},
    {"cam?_*.avi", "cam12_0001.avi", false},
};

TEST(WildcardMatch, FollowsThePatternRules) {
    for (const MatchCase& c : kMatchCases)
        EXPECT_EQ(cli::wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

// ---------------------------------------------------------------------------
// Expansion, on a tree of files made here.

const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

std::vector<std::string> pathsOf(const std::vector<FileArgument>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(a.path + (a.unmatched ? " (unmatched)" : ""));
    return out;
}

// dir/
//   b.avi  a.avi  C.AVI  notes.txt  视频.avi
//   sub/ x.avi  deeper/ y.avi
//   empty/
//   folder.avi/ (a folder with an AVI file's name)  z.avi
class Expansion : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.avi", "a.avi", "C.AVI", "notes.txt", "视频.avi", "sub/x.avi",
                                 "sub/deeper/y.avi", "folder.avi/z.avi"}) {
            const fs::path p = dir_.path() / pathFromUtf8(name);
            fs::create_directories(p.parent_path());
            writeFile(p, Bytes{'R', 'I', 'F', 'F'});
        }
        fs::create_directory(dir_ / "empty");
    }
    std::vector<std::string> expand(std::vector<std::string> args, bool wildcards, bool recursive) {
        for (auto& a : args) a = utf8FromPath(dir_.path()) + "/" + a;
        auto out = pathsOf(cli::expandFileArguments(args, {wildcards, recursive}));
        // Shown relative to the tree, so that the expected lists read plainly.
        const std::string root = utf8FromPath(dir_.path()) + "/";
        for (auto& p : out)
            if (p.rfind(root, 0) == 0) p = p.substr(root.size());
        return out;
    }
    TempDir dir_;
};

TEST_F(Expansion, AFolderMeansTheAviFilesDirectlyInsideItInNameOrder) {
    EXPECT_EQ(expand({"."}, false, false),
              (std::vector<std::string>{"." + kSep + "C.AVI", "." + kSep + "a.avi", "." + kSep + "b.avi",
                                        "." + kSep + "视频.avi"}));
    // A folder named with a separator at its end gets no second one.
    EXPECT_EQ(expand({"sub/"}, false, false), (std::vector<std::string>{"sub/x.avi"}));
}

TEST_F(Expansion, RecursiveTakesEachSubfolderAfterTheFolderItself) {
    EXPECT_EQ(expand({"sub"}, false, true),
              (std::vector<std::string>{"sub" + kSep + "x.avi", "sub" + kSep + "deeper" + kSep + "y.avi"}));
    const auto all = expand({"."}, false, true);
    const std::vector<std::string> expected = {"." + kSep + "C.AVI",
                                               "." + kSep + "a.avi",
                                               "." + kSep + "b.avi",
                                               "." + kSep + "视频.avi",
                                               "." + kSep + "folder.avi" + kSep + "z.avi",
                                               "." + kSep + "sub" + kSep + "x.avi",
                                               "." + kSep + "sub" + kSep + "deeper" + kSep + "y.avi"};
    EXPECT_EQ(all, expected);
}

TEST_F(Expansion, AFolderWithoutAviFilesStaysAsNamed) {
    // The run then reports it as a folder, as before.
    EXPECT_EQ(expand({"empty"}, false, false), (std::vector<std::string>{"empty"}));
    EXPECT_EQ(expand({"empty"}, false, true), (std::vector<std::string>{"empty"}));
}

TEST_F(Expansion, PatternsNameFilesInTheLastComponentOnly) {
    EXPECT_EQ(expand({"*.avi"}, true, false),
              (std::vector<std::string>{"C.AVI", "a.avi", "b.avi", "视频.avi"}))
        << "folder.avi is a folder: a pattern leaves it alone";
    EXPECT_EQ(expand({"?.avi"}, true, false), (std::vector<std::string>{"C.AVI", "a.avi", "b.avi"}));
    EXPECT_EQ(expand({"视*"}, true, false), (std::vector<std::string>{"视频.avi"}));
    EXPECT_EQ(expand({"sub/*.avi"}, true, false), (std::vector<std::string>{"sub/x.avi"}));
    // Backslashes separate where the program expands wildcards: on Windows,
    // whose file system takes them as separators too.
    if (cli::expandsWildcardsItself()) {
        EXPECT_EQ(expand({"sub\\*.avi"}, true, false), (std::vector<std::string>{"sub\\x.avi"}));
    }
    // A wildcard before the last component is not expanded.
    EXPECT_EQ(expand({"s*/x.avi"}, true, false), (std::vector<std::string>{"s*/x.avi"}));
}

TEST_F(Expansion, APatternThatMatchesNothingIsKeptAndMarked) {
    EXPECT_EQ(expand({"*.mkv", "a.avi", "nowhere/*.avi"}, true, false),
              (std::vector<std::string>{"*.mkv (unmatched)", "a.avi", "nowhere/*.avi (unmatched)"}));
}

TEST_F(Expansion, WithoutWildcardsAStarIsPartOfTheName) {
    // POSIX: the shell has expanded what it could; what is left is a name.
    EXPECT_EQ(expand({"*.avi"}, false, false), (std::vector<std::string>{"*.avi"}));
}

// ---------------------------------------------------------------------------
// The program as typed into the system's shell.

AviBuilder unindexed(int frames) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < frames; ++i) b.chunk("00dc", static_cast<std::uint32_t>(30 + i)).chunk("01wb", 48);
    return b;
}

bool repaired(const fs::path& p, int frames) {
    const Bytes f = readFile(p);
    const AviBuilder b = unindexed(frames);
    return f.size() > b.movieEnd() + 8 && readIndex(f, b.movieEnd()).size() == b.chunks().size();
}

cliproc::CliRun typed(const std::vector<std::string>& args, const fs::path& cwd) {
    cliproc::Options options;
    options.cwd = cwd;
    options.shell = true;
    return cliproc::runCli(args, options);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A folder with Chinese names: three damaged recordings (of 3, 4 and 5
// frames), one not an AVI file by name, and a subfolder with another.
class TypedBatch : public testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / pathFromUtf8("录像");
        fs::create_directories(folder_ / pathFromUtf8("子目录"));
        writeFile(folder_ / pathFromUtf8("视频1.avi"), unindexed(3).build());
        writeFile(folder_ / "b.avi", unindexed(4).build());
        writeFile(folder_ / "cam2.avi", unindexed(5).build());
        writeFile(folder_ / "readme.txt", Bytes{'h', 'i'});
        writeFile(folder_ / pathFromUtf8("子目录") / "deep.avi", unindexed(3).build());
    }
    TempDir dir_;
    fs::path folder_;
};

TEST_F(TypedBatch, StarRepairsEveryMatchingFileInNameOrder) {
    const auto r = typed({"repair", "*.avi"}, folder_);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each file is named before its log, in name order.
    std::vector<std::string> named;
    for (const auto& l : lines(r.out))
        if (!l.empty() && l.back() == ':') named.push_back(l);
    EXPECT_EQ(named, (std::vector<std::string>{"b.avi:", "cam2.avi:", "视频1.avi:"})) << r.out;
    EXPECT_NE(r.out.find("3 files: 3 repaired"), std::string::npos) << r.out;
    EXPECT_TRUE(repaired(folder_ / "b.avi", 4));
    EXPECT_TRUE(repaired(folder_ / "cam2.avi", 5));
    EXPECT_TRUE(repaired(folder_ / pathFromUtf8("视频1.avi"), 3));
    EXPECT_FALSE(repaired(folder_ / pathFromUtf8("子目录") / "deep.avi", 3)) << "not asked for";
}

TEST_F(TypedBatch, QuestionMarkStandsForOneCharacter) {
    const auto r = typed({"inspect", "?.avi", "视频?.avi"}, folder_);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"b.avi: AVI文件 0:0:0", "视频1.avi: AVI文件 0:0:0"}))
        << r.out;
}

TEST_F(TypedBatch, AChineseFolderMeansItsAviFilesAndRecursiveItsSubfolders) {
    const std::string sep = kSep;
    auto r = typed({"check", "录像"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 files: 3 to repair"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("录像" + sep + "视频1.avi: AVI文件"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("deep.avi"), std::string::npos) << r.out;

    r = typed({"--recursive", "repair", "录像"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("录像" + sep + "子目录" + sep + "deep.avi:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 files: 4 repaired"), std::string::npos) << r.out;
    EXPECT_TRUE(repaired(folder_ / pathFromUtf8("子目录") / "deep.avi", 3));
}

TEST_F(TypedBatch, APatternThatMatchesNothingFailsLikeAMissingFile) {
    const auto before = readFile(folder_ / "b.avi");
    const auto r = typed({"repair", "*.mkv", "b.avi"}, folder_);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Where the shell expands (POSIX), sh hands the unmatched pattern on as
    // a name; where the program does (Windows), it says so.
    const std::string why = cli::expandsWildcardsItself() ? "no file matches" : "no such file";
    EXPECT_NE(r.err.find("tolvane-cli: *.mkv: " + why + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 files: 1 repaired, 0 already whole, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(readFile(folder_ / "b.avi"), before) << "the batch goes on to the file after it";
}

}  // namespace
}  // namespace tolvane::test

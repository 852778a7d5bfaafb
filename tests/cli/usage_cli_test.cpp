// The command line's own errors and answers: exit statuses and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"

namespace tolvane::test {
namespace {

using cliproc::runCli;

// The version comes from the generated header, which CMake fills from
// project() and the pre-release tag: a new release changes no test.
const std::string kVersionLine = std::string("tolvane-cli ") + tolvane::kVersion + "\n";

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool onStdout;  // the expected text is on standard output, else on standard error
    const char* expected;
};

const UsageCase kUsageCases[] = {
    {"no_arguments", {}, 2, false, "no command given"},
    {"unknown_option", {"--frobnicate", "repair", "x.avi"}, 2, false, "unknown option '--frobnicate'"},
    {"unknown_option_after_files", {"check", "x.avi", "-q"}, 2, false, "unknown option '-q'"},
    {"unknown_command", {"fix", "x.avi"}, 2, false, "unknown command 'fix'"},
    {"no_files", {"check", "--json"}, 2, false, "check: no files given"},
    {"help", {"--help"}, 0, true, "Exit status: 0 every file completed"},
    {"help_wins_over_the_rest", {"repair", "x.avi", "--help"}, 0, true, "usage: tolvane-cli"},
    {"version", {"--version"}, 0, true, kVersionLine.c_str()},
    {"missing_file", {"repair", "missing.avi"}, 1, false, "tolvane-cli: missing.avi: no such file\n"},
    {"directory", {"check", "sub.avi"}, 1, false, "tolvane-cli: sub.avi: is a directory\n"},
    {"dash_file_after_double_dash", {"check", "--", "-odd.avi"}, 1, false, "-odd.avi: no such file"},
};

class UsageCli : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageCli, ExitsWithItsStatusAndSaysWhy) {
    const UsageCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir / "sub.avi");
    const auto r = runCli(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& text = c.onStdout ? r.out : r.err;
    EXPECT_NE(text.find(c.expected), std::string::npos) << "out: " << r.out << "\nerr: " << r.err;
    if (c.status == 2) {
        EXPECT_NE(r.err.find("usage: tolvane-cli"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "a usage error must not look like a result";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageCli, testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty or unfilled version (a header configured without project()'s
// number) would pass the table above on both sides; the number has a shape:
// major.minor, an optional patch, an optional pre-release tag ("1.1b1").
TEST(UsageCliVersion, IsTheProjectsNumber) {
    EXPECT_TRUE(std::regex_match(std::string(tolvane::kVersion), std::regex(R"(\d+\.\d+(\.\d+)?([ab]|rc)?\d*)")))
        << tolvane::kVersion;
    TempDir dir;
    const auto r = runCli({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersionLine) << "--version prints exactly one line";
}

// A batch goes on past a file it cannot use, and the status says that not
// every file completed.
TEST(UsageCliBatch, MissingFileDoesNotStopTheOthers) {
    TempDir dir;
    AviBuilder b;
    b.stream(StreamSpec{}).chunk("00dc", 40).chunk("00dc", 40);
    writeFile(dir / "a.avi", b.build());
    writeFile(dir / "b.avi", b.build());
    const auto r = runCli({"repair", "a.avi", "nothere.avi", "b.avi"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readIndex(readFile(dir / "b.avi"), b.movieEnd()).size(), 2u) << "b.avi was not repaired";
}

}  // namespace
}  // namespace tolvane::test

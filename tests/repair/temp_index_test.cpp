// The temporary index "~temp.idx" in a hostile directory: whatever is found
// under its name that is not the user's own file to overwrite (a link to
// another file, the movie itself, a pipe, another user's file) is left
// alone and the run writes nothing; where the directory cannot hold the
// index at all, it goes to a private directory of the user's; and it is
// gone after every run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/texts.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/hostile_dirs.h"
#include "support/log_lines.h"

#if defined(_WIN32)
// (windows.h first: the other system headers need its definitions.)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

AviBuilder unindexed() {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    for (int i = 0; i < 6; ++i) b.chunk("00dc", static_cast<std::uint32_t>(40 + 3 * i), 0).chunk("01wb", 64);
    return b;
}

bool repairedAsExpected(const fs::path& avi) {
    const Bytes f = readFile(avi);
    const AviBuilder b = unindexed();
    return f.size() > b.movieEnd() + 8 && readIndex(f, b.movieEnd()).size() == b.chunks().size();
}

// What a case puts under the temporary index's name, and what must survive.
struct Scene {
    fs::path dir;          // holds the movie
    fs::path avi;          // the movie, unrepaired
    fs::path privateRoot;  // where a private directory may be made
    repair::Options options;
    std::optional<fs::path> keep;  // a file the run must leave byte for byte
    std::unique_ptr<ReadOnlyDirectory> readOnly;
    std::string skip;  // why the case cannot be set up here
};

struct TempCase {
    const char* name;
    std::function<void(Scene&)> setUp;
    repair::Result result;
    repair::Reason reason;
    const char* line;    // the log line ("{}": the temporary index's path); none for a run that completes
    bool moved = false;  // completes with the index in a private directory
};

const Bytes kPrecious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};

void keepFile(Scene& s, const fs::path& p) {
    writeFile(p, kPrecious);
    s.keep = p;
}

#if defined(_WIN32)
// Makes LocalSystem the owner of `p`; false if the owner did not change.
bool giveToTheSystem(const fs::path& p) {
    PSID system = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-18", &system)) return false;
    SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system,
                          nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool given = GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                       owner && EqualSid(owner, system);
    LocalFree(descriptor);
    LocalFree(system);
    return given;
}
#endif

// A symbolic link to `target` under the index's name. (Wine makes none, and
// Windows only for an administrator or in developer mode.)
void symlinkOrSkip(Scene& s, const fs::path& target) {
    std::error_code ec;
    fs::create_symlink(target, s.options.tempPath, ec);
    if (ec) s.skip = "no symbolic links here: " + ec.message();
}

const TempCase kTempCases[] = {
    {"hard_link_to_another_file",
     [](Scene& s) {
         keepFile(s, s.dir / "keep.txt");
         fs::create_hard_link(*s.keep, s.options.tempPath);
     },
     repair::Result::Refused, repair::Reason::TempHardLinked, texts::kTempHardLinked},
    {"the_movie_itself", [](Scene& s) { s.options.tempPath = s.avi; }, repair::Result::Refused,
     repair::Reason::TempIsTheFile, texts::kTempIsTheFile},
    {"hard_link_to_the_movie", [](Scene& s) { fs::create_hard_link(s.avi, s.options.tempPath); },
     repair::Result::Refused, repair::Reason::TempIsTheFile, texts::kTempIsTheFile},
    {"symbolic_link",
     [](Scene& s) {
         keepFile(s, s.dir / "keep.txt");
         symlinkOrSkip(s, *s.keep);
     },
     repair::Result::Refused, repair::Reason::TempSymlink, texts::kTempSymlink},
    {"dangling_symbolic_link", [](Scene& s) { symlinkOrSkip(s, s.dir / "created-through-the-link"); },
     repair::Result::Refused, repair::Reason::TempSymlink, texts::kTempSymlink},
#if !defined(_WIN32)
    {"named_pipe",
     [](Scene& s) {
         if (::mkfifo(s.options.tempPath.c_str(), 0600) != 0) s.skip = "no named pipes here";
     },
     repair::Result::Refused, repair::Reason::TempNotRegular, texts::kTempNotRegular},
    {"another_users_file",
     [](Scene& s) {
         keepFile(s, s.options.tempPath);
         if (!runsAsRoot() || ::chown(s.options.tempPath.c_str(), 4242, 4242) != 0)
             s.skip = "only root can give a file to another user";
     },
     repair::Result::Refused, repair::Reason::TempOtherOwner, texts::kTempOtherOwner},
#else
    {"another_users_file",
     [](Scene& s) {
         keepFile(s, s.options.tempPath);
         if (!giveToTheSystem(s.options.tempPath))
             s.skip =
                 "the file cannot be given to another owner here (it takes an administrator's "
                 "privilege; Wine keeps the user as every file's owner)";
     },
     repair::Result::Refused, repair::Reason::TempOtherOwner, texts::kTempOtherOwner},
#endif
    {"directory", [](Scene& s) { fs::create_directory(s.options.tempPath); }, repair::Result::Refused,
     repair::Reason::TempNotRegular, texts::kTempNotRegular},
    // An empty file of the user's own (a run that dies between making it and its
    // first write leaves one): nothing in it to lose, so it is safe to take.
    {"empty_leftover_of_ours", [](Scene& s) { writeFile(s.options.tempPath, Bytes{}); },
     repair::Result::Completed, repair::Reason::None, nullptr},
    // The usual case for a program started from a read-only folder.
    {"read_only_current_directory",
     [](Scene& s) {
         s.readOnly = std::make_unique<ReadOnlyDirectory>(s.dir / "readonly");
         s.skip = s.readOnly->unavailable();
         s.options.tempPath = s.readOnly->path() / "~temp.idx";
     },
     repair::Result::Completed, repair::Reason::None, nullptr, true},
    {"current_directory_gone", [](Scene& s) { s.options.tempPath = s.dir / "removed" / "~temp.idx"; },
     repair::Result::Completed, repair::Reason::None, nullptr, true},
    {"no_directory_can_hold_it",
     [](Scene& s) {
         s.readOnly = std::make_unique<ReadOnlyDirectory>(s.dir / "readonly");
         s.skip = s.readOnly->unavailable();
         s.options.tempPath = s.readOnly->path() / "~temp.idx";
         s.options.privateRoots = {s.readOnly->path(), s.dir / "no-such-root"};
     },
     repair::Result::Failed, repair::Reason::NoPlaceForTemp, nullptr},
};

class HostileTempIndex : public testing::TestWithParam<TempCase> {
protected:
    TempDir dir;
};

TEST_P(HostileTempIndex, IsLeftAloneOrMovedAndNothingElseIsTouched) {
    const TempCase& c = GetParam();
    Scene s;
    s.dir = dir.path();
    s.avi = dir / "movie.avi";
    s.privateRoot = dir / "private";
    fs::create_directories(s.privateRoot);
    s.options.tempPath = dir / "~temp.idx";
    s.options.privateRoots = {s.privateRoot};
    const Bytes movie = unindexed().build();
    writeFile(s.avi, movie);
    c.setUp(s);
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    std::error_code ec;
    const auto typeBefore = fs::symlink_status(s.options.tempPath, ec).type();

    FakeWindow w(utf8FromPath(s.avi));
    const repair::Report report = repair::run(w, w.path(), s.options);

    EXPECT_EQ(report.result, c.result) << testing::PrintToString(w.lines);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
    if (s.keep) {
        EXPECT_EQ(readFile(*s.keep), kPrecious) << "a file that is not the index was written";
    }
    EXPECT_FALSE(fs::exists(dir / "created-through-the-link"));
    // Nothing left in the private root: no index, no directory.
    EXPECT_TRUE(fs::is_empty(s.privateRoot));

    if (c.result == repair::Result::Completed) {
        EXPECT_TRUE(repairedAsExpected(s.avi));
        EXPECT_FALSE(fs::exists(s.options.tempPath));
        EXPECT_EQ(w.lines.back(), kDone);
        // Where the directory refused it, the index went to a private one,
        // and the log says where.
        const std::string moved = texts::fill(texts::kTempMoved, {utf8FromPath(s.privateRoot)});
        const bool saysMoved = std::any_of(w.lines.begin(), w.lines.end(),
                                           [&](const std::string& l) { return l.rfind(moved, 0) == 0; });
        EXPECT_EQ(saysMoved, c.moved) << testing::PrintToString(w.lines);
        EXPECT_EQ(w.lines.size(), c.moved ? 3u : 2u);
        return;
    }
    EXPECT_EQ(readFile(s.avi), movie) << "the movie was written";
    // What was under the name is still there, as it was.
    EXPECT_EQ(fs::symlink_status(s.options.tempPath, ec).type(), typeBefore);
    ASSERT_EQ(w.lines.size(), 1u);
    if (c.line) {
        EXPECT_EQ(w.lines[0], texts::fill(c.line, {utf8FromPath(s.options.tempPath)}));
    } else {
        // The line names every directory tried.
        EXPECT_EQ(w.lines[0].rfind("无法创建临时文件(已尝试:", 0), 0u) << w.lines[0];
        for (const auto& d : s.options.privateRoots)
            EXPECT_NE(w.lines[0].find(utf8FromPath(d)), std::string::npos) << utf8FromPath(d);
        EXPECT_NE(w.lines[0].find(utf8FromPath(s.options.tempPath.parent_path())), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileTempIndex, testing::ValuesIn(kTempCases),
                         [](const testing::TestParamInfo<TempCase>& info) { return info.param.name; });

// A format error ends the run before the scan; the temporary index it had
// created goes too, so that it blocks no one in a shared directory.
TEST(TempIndexAfterFormatError, IsRemoved) {
    TempDir dir;
    Bytes wave = unindexed().build();
    std::copy_n("WAVEfmt ", 8, wave.begin() + 8);
    writeFile(dir / "sound.avi", wave);
    FakeWindow w(utf8FromPath(dir / "sound.avi"));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    const repair::Report report = repair::run(w, w.path(), options);
    EXPECT_EQ(report.reason, repair::Reason::FormatError);
    EXPECT_EQ(w.lines, std::vector<std::string>{texts::kFormatError});
    EXPECT_FALSE(fs::exists(options.tempPath));
    EXPECT_EQ(readFile(dir / "sound.avi"), wave);
}

#if !defined(_WIN32)
// A new index is the user's alone, whatever the umask lets others read.
TEST(TempIndexWhileRunning, IsReadableAndWritableByTheUserAlone) {
    TempDir dir;
    writeFile(dir / "movie.avi", unindexed().build());
    FakeWindow w(utf8FromPath(dir / "movie.avi"));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    std::optional<fs::perms> seen;
    w.onPump = [&](FakeWindow&) {
        if (!seen) seen = fs::status(options.tempPath).permissions() & fs::perms::all;
    };
    const mode_t umaskBefore = ::umask(0);
    const repair::Report report = repair::run(w, w.path(), options);
    ::umask(umaskBefore);
    ASSERT_EQ(report.result, repair::Result::Completed);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace
}  // namespace tolvane::test

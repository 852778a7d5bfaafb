// A file that another program changes while the repair runs: a recorder
// still appending to it, a program rewriting it in place, a new file put
// under its name, or one that shortens it. The index found by the scan no
// longer describes such a file, so nothing may be written to it; and a
// read whose bytes have gone fails the run instead of delivering garbage.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/texts.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"
#include "support/log_lines.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// A recording without an index: `pairs` video and audio chunks of `size`
// bytes each.
Bytes recording(int pairs, std::uint32_t size) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .handler = "", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1});
    for (int i = 0; i < pairs; ++i) b.chunk("00dc", size, i % 3 == 0 ? 0 : 0x40).chunk("01wb", size);
    return b.build();
}


// The next chunk a recorder would write.
Bytes nextChunk() {
    Bytes b;
    putText(b, "00dc");
    put32(b, 24);
    b.resize(b.size() + 24, 0x33);
    return b;
}

struct Change {
    const char* name;
    // The other program's work, done at a pump of the scan; returns the
    // file's bytes as that program left them.
    std::function<Bytes(const fs::path& avi, const Bytes& original)> act;
    repair::Reason reason;
    const char* line;
    std::uint32_t chunkSize =
        40;  // far apart (>= 16 KiB), a small read each; close, blocks of them
    bool dryRun = false;
    unsigned atPump = 3;
    // Why the other program cannot do this on Windows ("" if it can).
    const char* notOnWindows = "";
};

// Windows lets no other file take the name of a file that is open (a
// rename over it is refused).
constexpr const char* kNoReplaceOnWindows =
    "Windows refuses to put another file under the name of an open one";

const Change kChanges[] = {
    {"recorder_appends",
     [](const fs::path& avi, const Bytes& original) {
         appendFile(avi, nextChunk());
         Bytes now = original;
         const Bytes more = nextChunk();
         now.insert(now.end(), more.begin(), more.end());
         return now;
     },
     repair::Reason::FileChanged, texts::kFileChanged},
    {"recorder_appends_during_a_check",
     [](const fs::path& avi, const Bytes& original) {
         appendFile(avi, nextChunk());
         Bytes now = original;
         const Bytes more = nextChunk();
         now.insert(now.end(), more.begin(), more.end());
         return now;
     },
     repair::Reason::FileChanged, texts::kFileChanged, 40, true},
    {"rewritten_in_place_same_length",
     [](const fs::path& avi, const Bytes& original) {
         Bytes now = original;
         const Bytes mark{'X', 'Y'};
         overwriteFile(avi, original.size() - 2, mark);
         now[now.size() - 2] = 'X';
         now[now.size() - 1] = 'Y';
         return now;
     },
     repair::Reason::FileChanged, texts::kFileChanged},
    {"replaced_under_its_name",
     [](const fs::path& avi, const Bytes& original) {
         const fs::path other = avi.parent_path() / "new.avi";
         writeFile(other, original);
         fs::rename(other, avi);
         return original;
     },
     repair::Reason::FileChanged, texts::kFileChanged, 40, false, 3, kNoReplaceOnWindows},
    // Shortened, so that every byte the scan has still to read is gone:
    // under block reads (chunks close together) and under small reads.
    {"shortened_under_block_reads",
     [](const fs::path& avi, const Bytes& original) {
         fs::resize_file(avi, 8192);
         return Bytes(original.begin(), original.begin() + 8192);
     },
     repair::Reason::ReadFailed, texts::kReadFailed, 40, false, 3},
    {"shortened_under_small_reads",
     [](const fs::path& avi, const Bytes& original) {
         fs::resize_file(avi, 65536);
         return Bytes(original.begin(), original.begin() + 65536);
     },
     repair::Reason::ReadFailed, texts::kReadFailed, 20000, false, 30},
};

class ChangedDuringTheScan : public testing::TestWithParam<Change> {
protected:
    TempDir dir;
    fs::path avi = dir / "movie.avi";
};

TEST_P(ChangedDuringTheScan, NothingIsWritten) {
    const Change& c = GetParam();
#if defined(_WIN32)
    if (*c.notOnWindows) GTEST_SKIP() << c.notOnWindows;
#endif
    const Bytes original = recording(c.chunkSize > 1000 ? 40 : 2000, c.chunkSize);
    writeFile(avi, original);
    // An hour old, as a recording is by the time it is repaired: a change
    // now gets another modification time, however coarse the clock.
    fs::last_write_time(avi, fs::last_write_time(avi) - std::chrono::hours(1));

    FakeWindow w(utf8FromPath(avi));
    std::optional<Bytes> left;
    w.onPump = [&](FakeWindow& window) {
        if (window.pumps == c.atPump) left = c.act(avi, original);
    };
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    options.dryRun = c.dryRun;
    const repair::Report report = repair::run(w, w.path(), options);

    ASSERT_TRUE(left.has_value()) << "the scan ended before the change";
    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_EQ(report.reason, c.reason);
    ASSERT_FALSE(w.lines.empty());
    EXPECT_EQ(w.lines.back(), c.line);
    EXPECT_EQ(std::count(w.lines.begin(), w.lines.end(), kDone), 0);
    EXPECT_EQ(readFile(avi), *left) << "the repair wrote into the changed file";
    EXPECT_FALSE(fs::exists(options.tempPath));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedDuringTheScan, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

// A recorder that appends after the scan ended, just before the write-back
// writes its first byte: the file is compared again at that very moment.
// The change is made right before the first write to the movie, whatever
// the file layer is asked to do there (on an ordinary file and an AVI 2.0
// file, whose write-backs differ).
struct Late {
    const char* name;
    std::function<Bytes()> build;
};

Bytes odmlRecording() {
    OdmlBuilder b(
        {{.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25, .superIndexAsJunk = false},
         {.type = "auds", .handler = "", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1}});
    b.superIndexes(false);
    for (int s = 0; s < 2; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 8; ++i) b.chunk("00dc", 100 + 3 * i, i % 3 == 0 ? 0 : 0x40).chunk("01wb", 400);
    }
    Bytes file = b.build().flat();
    file.resize(file.size() - 200);  // cut off in the last segment
    return file;
}

const Late kLate[] = {
    {"ordinary", [] { return recording(12, 40); }},
    {"avi_2_0", odmlRecording},
};

class ChangedBeforeTheFirstWrite : public testing::TestWithParam<Late> {};

TEST_P(ChangedBeforeTheFirstWrite, NothingIsWritten) {
    TempDir dir;
    const fs::path avi = dir / "movie.avi";
    const Bytes original = GetParam().build();
    repair::Options options;
    options.tempPath = dir / "~temp.idx";

    // A clean run tells which operation writes to the movie first.
    FaultyFileSystem faulty;
    faulty.setSyncToDisk(false);
    options.fileSystem = &faulty;
    std::optional<std::uint64_t> firstWrite;
    faulty.beforeOperation = [&](std::uint64_t k, FsOp op, const fs::path& file) {
        if (op == FsOp::Write && file == avi && !firstWrite) firstWrite = k;
    };
    writeFile(avi, original);
    fs::last_write_time(avi, fs::last_write_time(avi) - std::chrono::hours(1));
    FakeWindow clean(utf8FromPath(avi));
    ASSERT_EQ(repair::run(clean, clean.path(), options).result, repair::Result::Completed);
    ASSERT_TRUE(firstWrite.has_value());
    ASSERT_GT(*firstWrite, 1u);

    // Again, with the recorder appending just before that operation.
    writeFile(avi, original);
    fs::last_write_time(avi, fs::last_write_time(avi) - std::chrono::hours(1));
    faulty.reset();
    faulty.beforeOperation = [&](std::uint64_t k, FsOp, const fs::path&) {
        if (k == *firstWrite - 1) appendFile(avi, nextChunk());
    };
    FakeWindow w(utf8FromPath(avi));
    const repair::Report report = repair::run(w, w.path(), options);
    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_EQ(report.reason, repair::Reason::FileChanged);
    ASSERT_FALSE(w.lines.empty());
    EXPECT_EQ(w.lines.back(), texts::kFileChanged);
    Bytes expected = original;
    const Bytes more = nextChunk();
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(readFile(avi), expected) << "the repair wrote into the changed file";
    EXPECT_FALSE(fs::exists(options.tempPath));
}

INSTANTIATE_TEST_SUITE_P(Files, ChangedBeforeTheFirstWrite, testing::ValuesIn(kLate),
                         [](const testing::TestParamInfo<Late>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvane::test

// "tolvane-cli check": the dry run reads and never writes, and it predicts
// exactly what the repair then does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using cliproc::runCli;
using nlohmann::json;

// A clean interleaved movie list of `pairs` video/audio chunk pairs.
AviBuilder interleaved(int pairs) {
    AviBuilder b;
    b.stream(StreamSpec{}).stream(audioStream(8000, 0, 1));
    for (int i = 0; i < pairs; ++i) {
        b.chunk("00dc", 301 + 10 * i, i % 5 == 0 ? 0x00 : 0x40);
        b.chunk("01wb", 320);
    }
    return b;
}

struct CheckCase {
    const char* name;
    Bytes file;
    std::string overwrites;     // what the new index would go over
    std::uint64_t indexOffset;  // where it would start
    std::uint32_t entries;
    std::vector<std::uint32_t> damagedAtFrames;
};

std::vector<CheckCase> checkCases() {
    std::vector<CheckCase> cases;
    {
        AviBuilder b = interleaved(6);
        b.withIndex();
        cases.push_back({"old_index_intact", b.build(), "old-index", b.movieEnd(), 12, {}});
    }
    {
        AviBuilder b = interleaved(6);
        cases.push_back({"index_lost", b.build(), "nothing", b.movieEnd(), 12, {}});
    }
    {
        // Garbage without a "db"/"dc"/"wb" pair between the third and fourth
        // pair: one damaged spot at frame 3, the old index still ends the scan.
        AviBuilder b;
        b.stream(StreamSpec{}).stream(audioStream(8000, 0, 1));
        for (int i = 0; i < 3; ++i) b.chunk("00dc", 200).chunk("01wb", 100);
        b.raw(Bytes(778, 'x'));
        for (int i = 0; i < 3; ++i) b.chunk("00dc", 200).chunk("01wb", 100);
        b.withIndex();
        cases.push_back({"damaged_stretch", b.build(), "old-index", b.movieEnd(), 12, {3}});
    }
    {
        AviBuilder b = interleaved(4);
        b.trailer(Bytes(64 * 1024, 0));
        cases.push_back({"zero_tail", b.build(), "zero-tail", b.movieEnd(), 8, {}});
    }
    {
        AviBuilder b = interleaved(4);
        b.trailer(Bytes(5000, 'q'));
        cases.push_back({"garbage_tail", b.build(), "damaged-tail", b.movieEnd(), 8, {4}});
    }
    {
        // The recording stopped 100 bytes into the last chunk's data: the
        // index goes where that chunk would have ended.
        AviBuilder b = interleaved(4);
        b.chunk("00dc", 1000);
        Bytes f = b.build();
        const std::uint64_t lastData = b.movieBase() + b.chunks().back().offset + 8;
        f.resize(lastData + 100);
        cases.push_back({"cut_last_chunk", f, "nothing", lastData + 1000, 9, {}});
    }
    return cases;
}

class CheckCli : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckCli, WritesNothingAndPredictsTheRepair) {
    const CheckCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "movie.avi";
    writeFile(file, c.file);
    // A time in the past, so that any write would show in it.
    const auto past = fs::last_write_time(file) - std::chrono::hours(48);
    fs::last_write_time(file, past);

    const auto check = runCli({"--json", "check", "movie.avi"}, dir.path());
    ASSERT_EQ(check.status, 0) << check.err << check.out;
    EXPECT_EQ(readFile(file), c.file) << "check changed the file";
    EXPECT_EQ(fs::last_write_time(file), past) << "check touched the file";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"movie.avi"}) << "check left something behind (~temp.idx?)";

    const json predicted = json::parse(check.out).at(0);
    EXPECT_EQ(predicted.at("result"), "completed");
    EXPECT_EQ(predicted.at("overwrites"), c.overwrites);
    EXPECT_EQ(predicted.at("indexOffset"), c.indexOffset);
    EXPECT_EQ(predicted.at("entries"), c.entries);
    EXPECT_EQ(predicted.at("damagedAtFrames").get<std::vector<std::uint32_t>>(), c.damagedAtFrames);
    const std::uint64_t over = c.indexOffset < c.file.size() ? c.file.size() - c.indexOffset : 0;
    EXPECT_EQ(predicted.at("overwrittenBytes"), over);
    // A dry run says nothing about completing a repair.
    for (const auto& line : predicted.at("log")) EXPECT_NE(line, texts::kCompleted);

    // The real repair does what the dry run said, to the byte offset.
    const auto repaired = runCli({"--json", "repair", "movie.avi"}, dir.path());
    ASSERT_EQ(repaired.status, 0) << repaired.err << repaired.out;
    const json done = json::parse(repaired.out).at(0);
    for (const char* key :
         {"entries", "frames", "indexOffset", "damagedAtFrames", "damagedAtOffsets", "overwrites"})
        EXPECT_EQ(done.at(key), predicted.at(key)) << key;
    const Bytes after = readFile(file);
    const AviLayout layout = readLayout(after);
    EXPECT_EQ(layout.movieBase + layout.movieSize, c.indexOffset)
        << "the movie list does not lead to the new index";
    EXPECT_EQ(readIndex(after, c.indexOffset).size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckCli, testing::ValuesIn(checkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The dry run opens the file for reading only, so a write-protected file can
// be checked although it cannot be repaired.
TEST(CheckCliReadOnly, ChecksWhatItCouldNotRepair) {
    TempDir dir;
    AviBuilder b = interleaved(3);
    writeFile(dir / "ro.avi", b.build());
    fs::permissions(dir / "ro.avi", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const auto check = runCli({"check", "ro.avi"}, dir.path());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("a repair would index 6 entries (3 frames)"), std::string::npos) << check.out;

    const auto repair = runCli({"repair", "ro.avi"}, dir.path());
    EXPECT_EQ(repair.status, 1);
    EXPECT_NE(repair.out.find(texts::kWriteProtected), std::string::npos) << repair.out;
}

// The text form names every damaged spot and the offset of the new index.
TEST(CheckCliText, ListsDamageAndTheIndexSite) {
    TempDir dir;
    AviBuilder b;
    b.stream(StreamSpec{});
    b.chunk("00dc", 200).chunk("00dc", 200);
    const std::uint64_t damageAt = b.movieEnd();
    b.raw(Bytes(300, 'x'));
    b.chunk("00dc", 200);
    b.withIndex();
    writeFile(dir / "d.avi", b.build());

    const auto check = runCli({"check", "d.avi"}, dir.path());
    EXPECT_EQ(check.status, 0);
    EXPECT_NE(check.out.find("d.avi: " + std::string(texts::kAviFile)), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("damaged data at frame 2, offset " + std::to_string(damageAt)),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("new index at offset " + std::to_string(b.movieEnd()) + ", over the old index"),
              std::string::npos)
        << check.out;
}

// An AVI 2.0 file cut off in its last segment: the dry run writes nothing,
// and names as the index position the place where the repair then appends
// the first standard index, with the damaged tail it goes over.
TEST(CheckCliOdml, PredictsWhereTheStandardIndexesAreAppended) {
    TempDir dir;
    OdmlBuilder b({StreamSpec{}, audioStream(8000, 0, 1)});
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 4; ++i) b.chunk("00dc", 120 + 8 * i, i == 0 ? 0x00 : 0x40).chunk("01wb", 64);
    }
    Bytes f = b.build().flat();
    const OdmlChunk& last = b.chunks().back();
    f.resize(static_cast<std::size_t>(last.pos + 6));  // a header cut off
    writeFile(dir / "long.avi", f);

    const auto check = runCli({"--json", "check", "long.avi"}, dir.path());
    ASSERT_EQ(check.status, 0) << check.err << check.out;
    EXPECT_EQ(readFile(dir / "long.avi"), f);
    const json predicted = json::parse(check.out).at(0);
    EXPECT_EQ(predicted.at("entries"), 23);
    EXPECT_EQ(predicted.at("indexOffset"), last.pos);
    EXPECT_EQ(predicted.at("overwrites"), "damaged-tail");
    EXPECT_EQ(predicted.at("overwrittenBytes"), 6);

    const auto repaired = runCli({"--json", "repair", "long.avi"}, dir.path());
    ASSERT_EQ(repaired.status, 0) << repaired.err << repaired.out;
    const json done = json::parse(repaired.out).at(0);
    for (const char* key : {"entries", "frames", "indexOffset", "overwrites"})
        EXPECT_EQ(done.at(key), predicted.at(key)) << key;
    const std::string appended = "第3段流0的标准索引追加在文件末尾(偏移" + std::to_string(last.pos) + ")";
    EXPECT_NE(repaired.out.find(appended), std::string::npos) << repaired.out;
}

}  // namespace
}  // namespace tolvane::test

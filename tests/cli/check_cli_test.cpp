// "tolvane-cli check": the dry run reads and never writes, and it predicts
// exactly what the repair then does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
         {"entries", "frames", "indexOffset", "damagedAtFrames", "damagedAtOffsets", "overwrites", "changed"})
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

// A file that already holds what a repair would write: check says so, and
// the repair writes nothing (the modification time stays) and says so just
// before its last line; the JSON keeps "completed" with "changed": false.
TEST(WholeFileCli, CheckAndRepairSayTheFileIsWhole) {
    TempDir dir;
    const fs::path file = dir / "movie.avi";
    AviBuilder b = interleaved(6);
    writeFile(file, b.build());
    // Repaired once, it is whole, whatever the fixture's headers said.
    const auto first = runCli({"--json", "repair", "movie.avi"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(json::parse(first.out).at(0).at("changed"), true);
    const Bytes whole = readFile(file);
    const auto past = fs::last_write_time(file) - std::chrono::hours(48);
    fs::last_write_time(file, past);

    const auto text = runCli({"check", "movie.avi"}, dir.path());
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("the file is whole: a repair would change nothing (12 entries, 6 frames)"),
              std::string::npos)
        << text.out;
    const auto check = runCli({"--json", "check", "movie.avi"}, dir.path());
    const json checked = json::parse(check.out).at(0);
    EXPECT_EQ(checked.at("result"), "completed");
    EXPECT_EQ(checked.at("changed"), false);
    EXPECT_EQ(checked.at("log").back(), texts::kAlreadyWhole);

    const auto repairText = runCli({"repair", "movie.avi"}, dir.path());
    EXPECT_EQ(repairText.status, 0);
    EXPECT_EQ(repairText.out, std::string(texts::kStarting) + "\n" + texts::kAlreadyWhole + "\n" +
                                  texts::kCompleted + "\n");
    const auto repair = runCli({"--json", "repair", "movie.avi"}, dir.path());
    const json repaired = json::parse(repair.out).at(0);
    EXPECT_EQ(repaired.at("result"), "completed");
    EXPECT_EQ(repaired.at("changed"), false);
    EXPECT_EQ(repaired.at("log"),
              json::array({texts::kStarting, texts::kAlreadyWhole, texts::kCompleted}));

    EXPECT_EQ(readFile(file), whole);
    EXPECT_EQ(fs::last_write_time(file), past) << "a whole file was written to";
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

namespace tolvane::test {
namespace {

// ---------------------------------------------------------------------------
// check makes the plan the repair makes, refusals included: run on the same
// file, first check and then repair, the two must agree on everything,
// the outcome first. (The repair's log has one line more when it completes:
// the completion itself.)

struct AgreeCase {
    const char* name;
    std::function<Bytes()> make;
    const char* result;  // what both must say
};

std::vector<StreamSpec> odmlStreams(std::uint32_t slots = 0) {
    StreamSpec video{};
    StreamSpec audio = audioStream(8000, 0, 1);
    video.superIndexSlots = audio.superIndexSlots = slots;
    video.superIndexAsJunk = audio.superIndexAsJunk = true;
    return {video, audio};
}

OdmlBuilder segments(int count, std::uint32_t slots = 16) {
    OdmlBuilder b({StreamSpec{}, audioStream(8000, 0, 1)}, slots);
    for (int s = 0; s < count; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 5; ++i) b.chunk("00dc", 120 + 8 * i, i == 0 ? 0x00 : 0x40).chunk("01wb", 64);
    }
    return b;
}

const AgreeCase kAgreeCases[] = {
    {"healthy", [] { return interleaved(6).withIndex().build(); }, "completed"},
    {"damaged_stretch",
     [] {
         AviBuilder b = interleaved(3);
         b.raw(Bytes(500, 'x'));
         b.chunk("00dc", 200).chunk("01wb", 100).withIndex();
         return b.build();
     },
     "completed"},
    {"cut_last_chunk",
     [] {
         AviBuilder b = interleaved(4);
         b.chunk("00dc", 1000);
         Bytes f = b.build();
         f.resize(f.size() - 700);
         return f;
     },
     "completed"},
    // An AVI 2.0 header with no room for super indexes (OpenCV's writer):
    // repaired as an ordinary file, and check must predict that repair, not
    // a refusal: its answer stands for what repair will do.
    {"odml_header_without_room",
     [] {
         AviBuilder b = interleaved(5);
         b.odml(0);
         return b.build();
     },
     "completed"},
    {"odml_header_with_unused_placeholders",
     [] {
         AviBuilder b;
         for (const StreamSpec& s : odmlStreams(4)) b.stream(s);
         b.odml(0);
         for (int i = 0; i < 4; ++i) b.chunk("00dc", 100).chunk("01wb", 64);
         return b.build();
     },
     "completed"},
    {"odml_cut_in_the_last_segment",
     [] {
         OdmlBuilder b = segments(3);
         Bytes f = b.build().flat();
         f.resize(static_cast<std::size_t>(b.chunks().back().pos + 20));
         return f;
     },
     "completed"},
    // Super indexes in use, the file cut inside its first segment.
    {"odml_cut_in_the_first_segment",
     [] {
         OdmlBuilder b = segments(2);
         Bytes f = b.build().flat();
         f.resize(static_cast<std::size_t>(b.segmentStarts()[1] - 100));
         return f;
     },
     "completed"},
    // Room for two standard indexes per stream, three needed.
    {"odml_super_index_too_small",
     [] {
         OdmlBuilder b = segments(3, 2);
         b.superIndexes(false);
         return b.build().flat();
     },
     "refused"},
    // The old index lists text chunks behind damage that the new index
    // would go over.
    {"would_drop_intact_chunks",
     [] {
         AviBuilder b = interleaved(3);
         b.raw(Bytes(64, 0xEE)).chunk("02tx", 20, 0x30).chunk("02tx", 16, 0x30);
         return b.withIndex().build();
     },
     "refused"},
    // Wrong sizes in front of something behind the old index that starts
    // like a segment and is none.
    {"riff_behind_the_old_index",
     [] {
         OdmlBuilder b = segments(3);
         Bytes f = b.build().flat();
         set32(f, 4, 0xFFFFFFF0u);
         set32(f, readLayout(f).movieBase - 4, 0x7FFFFFF0u);
         f[static_cast<std::size_t>(b.segmentStarts()[1] + 11)] = 'Y';
         return f;
     },
     "refused"},
};

void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }

class CheckThenRepair : public testing::TestWithParam<AgreeCase> {};

TEST_P(CheckThenRepair, Agree) {
    const AgreeCase& c = GetParam();
    const Bytes before = c.make();
    TempDir dir;
    const fs::path file = dir / "movie.avi";
    writeFile(file, before);

    const auto check = runCli({"--json", "check", "movie.avi"}, dir.path());
    EXPECT_EQ(readFile(file), before) << "check changed the file";
    const auto repair = runCli({"--json", "repair", "movie.avi"}, dir.path());
    EXPECT_EQ(check.status, repair.status) << check.out << repair.out;

    const json predicted = json::parse(check.out).at(0);
    json done = json::parse(repair.out).at(0);
    EXPECT_EQ(predicted.at("result"), c.result) << predicted.dump(1);
    if (done.at("result") == "completed") {
        ASSERT_FALSE(done.at("log").empty());
        EXPECT_EQ(done.at("log").back(), texts::kCompleted);
        done.at("log").erase(done.at("log").size() - 1);
    } else {
        EXPECT_EQ(readFile(file), before) << "a refused repair changed the file";
    }
    EXPECT_EQ(predicted, done) << "check\n" << predicted.dump(1) << "\nrepair\n" << done.dump(1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckThenRepair, testing::ValuesIn(kAgreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::test

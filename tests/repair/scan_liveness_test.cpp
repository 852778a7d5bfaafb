// A scan that works through megabytes in one cycle (a search over a long
// damaged stretch, a look-ahead for the chunks behind a destroyed size, a long
// zero-filled run) keeps pumping the window's events on the way, and a stop
// pressed during one of those pumps ends the run at once, with the file as it
// was and nothing more logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"
#include "support/log_lines.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kDamageAt2 = "发现错误数据在第1帧";

// Long enough for several pumps inside one cycle.
constexpr std::size_t kLong = 6 << 20;
constexpr std::size_t kShort = 64;

enum class Stretch { PairFreeDamage, DestroyedSize, Zeros };

struct Case {
    const char* name;
    Stretch stretch;
    std::vector<std::string> linesWhenComplete;
    // Logged before the stop: the damage line comes before the search, the
    // look-ahead for a destroyed size comes before the damage line.
    std::vector<std::string> linesWhenStopped;
};

// Two chunks, the stretch, two chunks: the stretch is met in the third cycle.
Bytes build(Stretch stretch, std::size_t length) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .handler = "", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1});
    b.chunk("00dc", 100).chunk("01wb", 100);
    switch (stretch) {
    case Stretch::PairFreeDamage:
        b.raw(Bytes(length, 0xEE));
        break;
    case Stretch::DestroyedSize: {
        Bytes head;
        putText(head, "00dc");
        put32(head, 0x7FFFFFF0);
        head.insert(head.end(), length, 0xEE);
        b.raw(head);
        break;
    }
    case Stretch::Zeros:
        b.raw(Bytes(length, 0));
        break;
    }
    b.chunk("00dc", 100).chunk("01wb", 100);
    return b.build();
}

class LongStretch : public testing::TestWithParam<Case> {
protected:
    repair::Report repair(const Bytes& file, FakeWindow& w) {
        writeFile(avi, file);
        w.setFileName(utf8FromPath(avi));
        return repair::run(w, w.path(), repair::Options{.tempPath = dir / "~temp.idx"});
    }

    TempDir dir;
    fs::path avi = dir / "long.avi";
};

TEST_P(LongStretch, KeepsPumpingAndFindsTheSameChunks) {
    FakeWindow shortRun, longRun;
    const repair::Report shortReport = repair(build(GetParam().stretch, kShort), shortRun);
    const repair::Report longReport = repair(build(GetParam().stretch, kLong), longRun);
    ASSERT_EQ(longReport.result, repair::Result::Completed);
    EXPECT_EQ(longReport.entries, 4u);
    EXPECT_EQ(longRun.lines, GetParam().linesWhenComplete);
    EXPECT_EQ(shortRun.lines, longRun.lines);
    // At most a megabyte of work between two pumps.
    EXPECT_GE(longRun.pumps, shortRun.pumps + kLong / (1 << 20) - 1);
}

TEST_P(LongStretch, AStopDuringTheStretchEndsTheRunThere) {
    const Bytes file = build(GetParam().stretch, kLong);
    FakeWindow w;
    // Pumps 1-3 start the cycles up to the stretch; 4 and on fall inside it.
    w.stopAfterPumps(5);
    ASSERT_EQ(repair(file, w).result, repair::Result::Stopped);
    // The pump that saw the stop, and at most the one at the top of the next
    // cycle; the rest of the stretch would have taken several more.
    EXPECT_LE(w.pumps, 6u);
    EXPECT_EQ(w.lines, GetParam().linesWhenStopped);
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongStretch,
    testing::Values(Case{"pair_free_damage", Stretch::PairFreeDamage, {kStart, kDamageAt2, kDone},
                         {kStart, kDamageAt2, kStopped}},
                    Case{"destroyed_size", Stretch::DestroyedSize, {kStart, kDamageAt2, kDone}, {kStart, kStopped}},
                    Case{"zeros", Stretch::Zeros, {kStart, kDone}, {kStart, kStopped}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::test

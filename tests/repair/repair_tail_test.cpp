// Where the new index lands when the movie data ends badly, and what is left
// behind it. Both matter to a reader that walks the file chunk by chunk, as
// ffprobe does when the index is of no use:
// - garbage up to the end of the file holds chance "db"/"dc"/"wb" pairs; the
//   index still belongs directly behind the last good chunk, not behind the
//   last chance pair;
// - a new index shorter than the old one leaves old entries behind it, which
//   a reader walking chunk by chunk takes for an "01wb" chunk whose size is
//   the entry's flags. The rest of the old index becomes one "JUNK" chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/damage.h"
#include "support/fake_window.h"
#include "support/log_lines.h"

namespace tolvane::test {
namespace {

AviBuilder pairs(int n) {
    AviBuilder b;
    b.stream(StreamSpec{}).stream(audioStream(25, 0, 2, 1));
    for (int i = 0; i < n; ++i) b.chunk("00dc", 100 + 2 * i).chunk("01wb", 64);
    return b;
}

// Garbage full of chance pairs: "dc" and "wb" after non-digits, after digits
// with sizes that run past the end, and after one digit only.
Bytes chancePairs(std::size_t n) {
    const std::string pieces[] = {"xxdc", "..wb", "7Qdb", "99dc\xff\xff\xff\x7f", "#1wb", "zzzz"};
    Bytes g;
    for (std::size_t i = 0; g.size() < n; ++i) {
        const std::string& p = pieces[i % 6];
        g.insert(g.end(), p.begin(), p.end());
        for (std::size_t k = 0; k < 37 * (i % 5 + 1); ++k)
            g.push_back(static_cast<std::uint8_t>(0x80 + (k * 7 + i) % 100));
    }
    g.resize(n);
    return g;
}

class RepairTail : public testing::Test {
protected:
    TempDir dir;
    std::filesystem::path avi = dir / "m.avi";

    repair::Report repairBytes(const Bytes& file, FakeWindow& w) {
        writeFile(avi, file);
        w.setFileName(avi.string());
        return repair::run(w, w.path(), repair::Options{.tempPath = dir / "~temp.idx"});
    }
};

TEST_F(RepairTail, GarbageToTheEndPutsTheIndexBehindTheLastGoodChunk) {
    for (std::size_t garbage : {200u, 5000u, 150000u}) {
        SCOPED_TRACE(garbage);
        AviBuilder b = pairs(5);
        b.trailer(chancePairs(garbage));
        const Bytes before = b.build();
        FakeWindow w;
        const repair::Report r = repairBytes(before, w);
        ASSERT_EQ(r.result, repair::Result::Completed);
        // One damaged spot, however many chance pairs the scan landed on
        // in the garbage.
        EXPECT_EQ(damagedFrames(r), std::vector<std::uint32_t>{5});
        EXPECT_EQ(std::count(w.lines.begin(), w.lines.end(), damageLine(5)), 1);
        ASSERT_TRUE(r.indexOffset);
        EXPECT_EQ(*r.indexOffset, b.movieEnd());
        EXPECT_EQ(r.indexSite, repair::Report::IndexSite::DamagedTail);
        const Bytes after = readFile(avi);
        const AviLayout layout = readLayout(after);
        EXPECT_EQ(layout.movieBase + layout.movieSize, b.movieEnd());
        const auto rows = readIndex(after, b.movieEnd());
        ASSERT_EQ(rows.size(), 10u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].id, b.chunks()[i].id);
            EXPECT_EQ(rows[i].offset, b.chunks()[i].offset);
        }
        EXPECT_EQ(after.size(), before.size()) << "the file is never truncated nor grown here";
        // The RIFF chunk ends with the index; the garbage behind it is outside.
        EXPECT_EQ(get32(after, 4), b.movieEnd() + 8 + 16 * 10 - 8);
    }
}

// A chunk lost in the middle: the old index (10 entries) is longer than the
// new one (9). What follows the old index is left alone.
TEST_F(RepairTail, RestOfALongerOldIndexBecomesJunk) {
    AviBuilder b = pairs(5);
    b.withIndex();
    const Bytes tail = {'t', 'a', 'i', 'l', '!', '!'};
    b.trailer(tail);
    Bytes before = b.build();
    // Destroy the id of the third chunk: the scan resynchronises past it.
    const std::uint64_t lost = b.movieBase() + b.chunks()[2].offset;
    for (int i = 0; i < 4; ++i) before[lost + i] = '@';
    const std::uint64_t oldIndexEnd = b.movieEnd() + 8 + 16 * 10;

    FakeWindow w;
    const repair::Report r = repairBytes(before, w);
    ASSERT_EQ(r.result, repair::Result::Completed);
    EXPECT_EQ(r.indexSite, repair::Report::IndexSite::OldIndex);
    EXPECT_EQ(r.entries, 9u);
    Bytes after = readFile(avi);
    ASSERT_EQ(after.size(), before.size());
    const std::uint64_t newIndexEnd = b.movieEnd() + 8 + 16 * 9;
    EXPECT_EQ(std::string(after.begin() + newIndexEnd, after.begin() + newIndexEnd + 4), "JUNK");
    EXPECT_EQ(get32(after, newIndexEnd + 4), oldIndexEnd - newIndexEnd - 8);
    EXPECT_EQ(Bytes(after.begin() + oldIndexEnd, after.end()), tail);
    // The RIFF chunk covers the "JUNK" chunk too, not the bytes behind it.
    EXPECT_EQ(get32(after, 4), oldIndexEnd - 8);

    // A second repair finds the same chunks and leaves the same bytes.
    FakeWindow again;
    const repair::Report r2 = repairBytes(after, again);
    ASSERT_EQ(r2.result, repair::Result::Completed);
    EXPECT_EQ(readFile(avi), after);
}

// An old index whose size runs past the end of the file: the "JUNK" chunk
// ends with the file, which keeps its length.
TEST_F(RepairTail, JunkNeverReachesPastTheEndOfTheFile) {
    AviBuilder b = pairs(4);
    b.withIndex();
    Bytes before = b.build();
    const std::uint64_t lost = b.movieBase() + b.chunks()[1].offset;
    for (int i = 0; i < 4; ++i) before[lost + i] = '@';
    const std::uint64_t oldIndex = b.movieEnd();
    for (int i = 0; i < 4; ++i) before[oldIndex + 4 + i] = 0xFF;  // size 0xFFFFFFFF

    FakeWindow w;
    ASSERT_EQ(repairBytes(before, w).result, repair::Result::Completed);
    const Bytes after = readFile(avi);
    ASSERT_EQ(after.size(), before.size());
    const std::uint64_t newIndexEnd = oldIndex + 8 + 16 * 7;
    EXPECT_EQ(std::string(after.begin() + newIndexEnd, after.begin() + newIndexEnd + 4), "JUNK");
    const std::uint32_t junk = get32(after, newIndexEnd + 4);
    EXPECT_LE(newIndexEnd + 8 + junk + (junk & 1), after.size());
    EXPECT_GE(newIndexEnd + 8 + junk + 1, after.size());
}

}  // namespace
}  // namespace tolvane::test

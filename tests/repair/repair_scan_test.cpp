// The repair run on files built byte by byte: what the scan of the movie list
// collects, where the new "idx1" goes, which header fields change, and what
// the window is told on the way.
//
// Every fixture is a small AVI file with a video stream "00dc" (DIV3, whose
// key frames show in the first data byte) and a PCM audio stream "01wb"
// (4 bytes a sample), unless a case says otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "avi/file.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/damage.h"
#include "support/fake_window.h"
#include "support/log_lines.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }
// Damaged data: no byte 'w'/'d' followed by 'b'/'c' anywhere in it.
Bytes garbage(std::size_t n) { return filled(n, 0xEE); }
Bytes zeros(std::size_t n) { return filled(n, 0); }

// A chunk header whose size field has been destroyed, and some payload.
Bytes destroyedChunk(const std::string& id, std::uint32_t size, std::size_t payload) {
    Bytes b;
    putText(b, id);
    put32(b, size);
    b.insert(b.end(), payload, 0x5A);
    return b;
}

AviBuilder videoAndPcm() {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25, .length = 999});
    b.stream({.type = "auds",
              .handler = "",
              .scale = 1,
              .rate = 44100,
              .length = 999,
              .sampleSize = 4,
              .formatTag = 1});
    b.totalFrames(999);
    return b;
}

std::uint32_t movieEndRel(const AviBuilder& b) { return b.movieEnd() - b.movieBase(); }

// Key-frame flags are compared for the DIV3 video chunks only: for other
// streams they come from rules that are not the business of these tests.
std::vector<IndexRow> videoFlagsOnly(std::vector<IndexRow> rows) {
    for (auto& r : rows)
        if (r.id != "00dc") r.flags = 0;
    return rows;
}

std::size_t videoRows(const std::vector<IndexRow>& rows) {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const IndexRow& r) { return r.id[2] == 'd'; }));
}

std::uint32_t le32(const Bytes& b, std::uint64_t at) { return get32(b, static_cast<std::size_t>(at)); }

// Why a file whose permissions forbid reading can be read all the same
// here, "" if it cannot.
std::string readableAnyway() {
#if defined(_WIN32)
    return "permission bits cannot forbid reading on Windows (only an access list can)";
#else
    return ::geteuid() == 0 ? "root can read the file anyway" : "";
#endif
}

class RepairTest : public testing::Test {
protected:
    repair::Options options() const { return repair::Options{.tempPath = dir / "~temp.idx"}; }

    repair::Report repair(FakeWindow& w) { return repair::run(w, w.path(), options()); }

    repair::Report repairFile(const Bytes& file, FakeWindow& w) {
        writeFile(avi, file);
        w.setFileName(utf8FromPath(avi));
        return repair(w);
    }

    // Everything in front of the new index is as it was, except the fields a
    // repair rewrites: the RIFF size, dwTotalFrames, the movie list's size
    // and each video or audio stream's dwLength. Bytes between the old end of
    // the file and the new index read as zeros.
    static void expectOnlyHeaderFieldsChanged(const Bytes& before, const Bytes& after,
                                              std::uint64_t movieBase, std::uint64_t indexAt) {
        ASSERT_GE(after.size(), indexAt);
        const std::size_t common = static_cast<std::size_t>(std::min<std::uint64_t>(before.size(), indexAt));
        Bytes was(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(common));
        Bytes now(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(common));
        auto mask = [&](std::uint64_t at) {
            for (std::uint64_t i = at; i < at + 4 && i < common; ++i) was[i] = now[i] = 0;
        };
        mask(4);
        mask(48);
        mask(movieBase - 4);
        for (const auto& s : readLayout(before).streams)
            if (s.listType == "strl" && (s.type == "vids" || s.type == "auds")) mask(s.headerAt + 32);
        EXPECT_EQ(was, now) << "bytes in front of the new index changed";
        for (std::uint64_t i = before.size(); i < indexAt; ++i) {
            ASSERT_EQ(after[i], 0) << "gap byte at " << i;
        }
    }

    TempDir dir;
    fs::path avi = dir / "movie.avi";
};

// ---------------------------------------------------------------------------
// The movie-list scan, case by case. Each case builds the movie list and
// returns the relative position where the new index belongs; the data chunks
// the builder recorded are exactly the entries expected, in order.

struct ScanCase {
    const char* name;
    std::function<std::uint32_t(AviBuilder&)> movie;
    std::vector<std::uint32_t> damagedAt;  // frame numbers in the damage lines
    std::size_t cut = 0;                   // bytes cut off the end of the file
};

std::uint32_t interleaved(AviBuilder& b, int pairs, int firstVideoSize = 100) {
    for (int i = 0; i < pairs; ++i) {
        b.chunk("00dc", static_cast<std::uint32_t>(firstVideoSize + 7 * i), i % 3 == 0 ? 0x00 : 0x40);
        b.chunk("01wb", static_cast<std::uint32_t>(400 + 4 * i));
    }
    return movieEndRel(b);
}

const ScanCase kScanCases[] = {
    {"clean_interleaved", [](AviBuilder& b) { return interleaved(b, 6); }, {}},
    {"odd_sizes_at_even_cursors_take_the_pad_byte",
     [](AviBuilder& b) {
         b.chunk("00dc", 7).chunk("01wb", 3).chunk("00dc", 9).chunk("01wb", 1).chunk("00dc", 0);
         return movieEndRel(b);
     },
     {}},
    {"rec_lists_are_entered",
     [](AviBuilder& b) {
         for (int i = 0; i < 3; ++i) b.beginRec().chunk("00dc", 50 + i).chunk("01wb", 200).endRec();
         return movieEndRel(b);
     },
     {}},
    // Every type writers put in a movie list is a chunk of its stream: a
    // palette change (indexed, but no frame), text and subtitles, and a type
    // of its own for a stream the header declares, where it leads exactly
    // to the next chunk.
    {"palette_changes_are_indexed",
     [](AviBuilder& b) {
         b.chunk("00pc", 12).chunk("00dc", 30).chunk("01wb", 40).chunk("00pc", 7).chunk("00dc", 31, 0x40);
         return movieEndRel(b);
     },
     {}},
    {"text_and_subtitle_chunks_are_indexed",
     [](AviBuilder& b) {
         b.chunk("00dc", 30).chunk("02tx", 21).chunk("01wb", 40).chunk("03sb", 8).chunk("00dc", 31, 0x40);
         return movieEndRel(b);
     },
     {}},
    {"a_declared_streams_own_type_that_chains_is_indexed",
     [](AviBuilder& b) {
         b.chunk("00dc", 30).chunk("01xy", 16).chunk("00dc", 31, 0x40).chunk("01xy", 9);
         return movieEndRel(b);
     },
     {}},
    // An unknown id whose size leads nowhere is damage, as before.
    {"an_unknown_id_that_does_not_chain_is_damage",
     [](AviBuilder& b) {
         b.chunk("00dc", 30).raw(rawChunk("abcd", 11, Bytes(20, 0x11))).chunk("01wb", 40);
         b.chunk("00dc", 31, 0x40);
         return movieEndRel(b);
     },
     {1}},
    {"a_declared_streams_own_type_that_does_not_chain_is_damage",
     [](AviBuilder& b) {
         b.chunk("00dc", 30).raw(rawChunk("01xy", 11, Bytes(20, 0x11))).chunk("01wb", 40);
         b.chunk("00dc", 31, 0x40);
         return movieEndRel(b);
     },
     {1}},
    {"junk_is_stepped_over",
     [](AviBuilder& b) {
         b.chunk("00dc", 20).junk(24).chunk("01wb", 40).junk(0).chunk("00dc", 21, 0x40).junk(1000);
         b.chunk("01wb", 8);
         return movieEndRel(b);
     },
     {}},
    {"stream_index_chunks_are_stepped_over_whole",
     [](AviBuilder& b) {
         b.chunk("00dc", 30).chunk("01wb", 40);
         // Under the 16-byte step this chunk would read as a "00dc" whose
         // size is the index's base offset.
         b.raw(standardIndexChunk("ix00", "00dc", 0x40000000, {{4, 30}, {100, 31}}));
         b.chunk("00dc", 31, 0x40).chunk("01wb", 40);
         b.raw(standardIndexChunk("ix01", "01wb", 0x1000, {{42, 40}}));
         b.chunk("00dc", 32);
         return movieEndRel(b);
     },
     {}},
    {"zero_filled_stretch_steps_by_16",
     [](AviBuilder& b) {
         b.chunk("00dc", 30).raw(zeros(48)).chunk("01wb", 40).raw(zeros(16)).chunk("00dc", 10, 0x40);
         return movieEndRel(b);
     },
     {}},
    {"zero_filled_tail_index_goes_behind_last_chunk",
     [](AviBuilder& b) {
         interleaved(b, 3);
         const std::uint32_t end = movieEndRel(b);
         b.raw(zeros(4096));
         return end;
     },
     {}},
    {"zero_filled_tail_shorter_than_the_index",
     [](AviBuilder& b) {
         interleaved(b, 3);
         const std::uint32_t end = movieEndRel(b);
         b.raw(zeros(21));
         return end;
     },
     {}},
    {"old_index_ends_the_scan",
     [](AviBuilder& b) {
         b.withIndex();
         return interleaved(b, 4);
     },
     {}},
    {"damage_before_the_first_chunk",
     [](AviBuilder& b) {
         b.raw(garbage(10));
         return interleaved(b, 2);
     },
     {0}},
    {"resync_across_more_than_one_block",
     [](AviBuilder& b) {
         b.chunk("00dc", 40)
             .chunk("01wb", 40)
             .chunk("00dc", 40, 0x40)
             .chunk("01wb", 40)
             .chunk("00dc", 40, 0x40);
         b.raw(garbage(150000));
         b.chunk("01wb", 40).chunk("00dc", 40);
         return movieEndRel(b);
     },
     {3}},
    {"even_size_at_odd_cursor_after_resync",
     [](AviBuilder& b) {
         // 4: "00dc" 10 -> 22; three damaged bytes; the resync lands on the
         // chunk at 25. Its next cursor rounds the sum 25 + 10 up to 36 and
         // adds 8: 44, one byte behind its data.
         b.chunk("00dc", 10).raw(garbage(3)).chunk("00dc", 10, 0x40).raw({0}).chunk("01wb", 8);
         return movieEndRel(b);
     },
     {1}},
    {"two_damaged_stretches",
     [](AviBuilder& b) {
         b.chunk("00dc", 10).raw(garbage(100)).chunk("01wb", 20).chunk("00dc", 30, 0x40);
         b.raw(garbage(8)).chunk("00dc", 40).chunk("01wb", 40);
         return movieEndRel(b);
     },
     {1, 2}},
    {"chunk_header_made_up_by_the_damage",
     [](AviBuilder& b) {
         // A "00dc" pattern inside the damage whose size would swallow the
         // good chunks behind it: found by the resynchronisation, it ends
         // nowhere near another chunk, so it is damage too.
         b.chunk("00dc", 10);
         Bytes damage = garbage(20);
         const Bytes fake = destroyedChunk("00dc", 300, 0);
         damage.insert(damage.end(), fake.begin(), fake.end());
         damage.insert(damage.end(), 10, 0xEE);
         b.raw(damage);
         return interleaved(b, 3);
     },
     {1}},
    {"chunk_header_of_a_stream_the_headers_do_not_declare",
     [](AviBuilder& b) {
         b.chunk("00dc", 10);
         Bytes damage = garbage(20);
         const Bytes fake = destroyedChunk("07dc", 0, 0);
         damage.insert(damage.end(), fake.begin(), fake.end());
         b.raw(damage);
         return interleaved(b, 2);
     },
     {1}},
    {"damaged_tail_is_overwritten_by_the_index",
     [](AviBuilder& b) {
         interleaved(b, 2);
         const std::uint32_t end = movieEndRel(b);
         b.raw(garbage(5000));
         return end;
     },
     {2}},
    {"destroyed_size_in_the_middle",
     [](AviBuilder& b) {
         b.chunk("00dc", 50).chunk("01wb", 60);
         b.raw(destroyedChunk("00dc", 0x7FFFFFF0, 200));
         interleaved(b, 3);
         return movieEndRel(b);
     },
     {1}},
    {"size_that_wraps_the_cursor_in_the_middle",
     [](AviBuilder& b) {
         b.chunk("00dc", 50).chunk("01wb", 60);
         b.raw(destroyedChunk("00dc", 0xFFFFFFF8, 200));
         interleaved(b, 2);
         return movieEndRel(b);
     },
     {1}},
    {"size_that_wraps_the_cursor_at_the_end",
     [](AviBuilder& b) {
         b.chunk("00dc", 50).chunk("01wb", 60);
         const std::uint32_t end = movieEndRel(b);
         b.raw(destroyedChunk("01wb", 0xFFFFFFF8, 16));
         return end;
     },
     {1}},
    {"junk_running_past_the_end_of_the_file",
     [](AviBuilder& b) {
         b.chunk("00dc", 50).chunk("01wb", 60);
         b.raw(destroyedChunk("JUNK", 0x10000000, 64));
         interleaved(b, 2);
         return movieEndRel(b);
     },
     {1}},
    {"junk_size_that_wraps_the_cursor",
     [](AviBuilder& b) {
         b.chunk("00dc", 50);
         b.raw(destroyedChunk("JUNK", 0xFFFFFFFC, 64));
         interleaved(b, 2);
         return movieEndRel(b);
     },
     {1}},
    {"stream_index_running_past_the_end_of_the_file",
     [](AviBuilder& b) {
         b.chunk("00dc", 50).chunk("01wb", 60);
         b.raw(destroyedChunk("ix00", 0x20000000, 64));
         interleaved(b, 2);
         return movieEndRel(b);
     },
     {1}},
    {"last_chunk_cut_short_keeps_its_recorded_size",
     [](AviBuilder& b) {
         interleaved(b, 3);
         b.chunk("00dc", 1000, 0x40);
         return movieEndRel(b);
     },
     {},
     600},
    {"last_chunk_of_odd_size_cut_short",
     [](AviBuilder& b) {
         interleaved(b, 2);
         b.chunk("01wb", 1001);
         return movieEndRel(b);
     },
     {},
     900},
    {"last_chunk_cut_inside_its_id",
     [](AviBuilder& b) {
         interleaved(b, 2);
         const std::uint32_t end = movieEndRel(b);
         b.raw(chunkBytes("00dc", filled(10, 0x5A)));
         return end;
     },
     {},
     16},
    {"last_chunk_cut_inside_its_size",
     [](AviBuilder& b) {
         interleaved(b, 2);
         const std::uint32_t end = movieEndRel(b);
         b.raw(chunkBytes("00dc", filled(10, 0x5A)));
         return end;
     },
     {2},
     12},
};

class MovieListScan : public RepairTest, public testing::WithParamInterface<ScanCase> {};

TEST_P(MovieListScan, RebuildsTheIndexBehindTheLastGoodChunk) {
    const ScanCase& c = GetParam();
    AviBuilder b = videoAndPcm();
    const std::uint32_t cursor = c.movie(b);
    Bytes file = b.build();
    ASSERT_LT(c.cut, file.size());
    file.resize(file.size() - c.cut);

    FakeWindow w;
    const repair::Report report = repairFile(file, w);
    ASSERT_EQ(report.result, repair::Result::Completed);

    std::vector<std::string> lines{kStart};
    for (std::uint32_t frame : c.damagedAt) lines.push_back(damageLine(frame));
    lines.push_back(kDone);
    EXPECT_EQ(w.lines, lines);

    const Bytes after = readFile(avi);
    const std::uint64_t indexAt = b.movieBase() + static_cast<std::uint64_t>(cursor);
    const std::vector<IndexRow> rows = readIndex(after, indexAt);
    const std::vector<IndexRow> expected = rowsOf(b.chunks());
    EXPECT_EQ(videoFlagsOnly(rows), videoFlagsOnly(expected));
    EXPECT_EQ(le32(after, indexAt + 4), 16 * expected.size());
    EXPECT_EQ(le32(after, b.movieBase() - 4), cursor) << "movie list size";
    EXPECT_EQ(le32(after, 48), videoRows(expected)) << "dwTotalFrames";
    // The RIFF chunk ends with the new index: whatever lay behind it (an old
    // index, damage, zeros) is no longer part of the file for its readers.
    EXPECT_EQ(le32(after, 4), indexAt + 16 * expected.size()) << "RIFF size";
    // Written directly behind the last chunk: the file grows only by what the
    // index needs beyond its old end.
    EXPECT_EQ(after.size(), std::max<std::uint64_t>(file.size(), indexAt + 8 + 16 * expected.size()));
    expectOnlyHeaderFieldsChanged(file, after, b.movieBase(), indexAt);
    EXPECT_EQ(report.entries, expected.size());
    EXPECT_EQ(damagedFrames(report), c.damagedAt);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));

    // A second repair finds the index the first one wrote and changes nothing.
    FakeWindow again(utf8FromPath(avi));
    ASSERT_EQ(repair(again).result, repair::Result::Completed);
    EXPECT_EQ(readFile(avi), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, MovieListScan, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// An id that fits no stream but whose size leads exactly to the next chunk
// is a writer's own chunk: stepped over without an entry, said once, and
// no damaged spot.
TEST_F(RepairTest, ChunkOfNoStreamThatChainsIsSteppedOverAndSaidOnce) {
    AviBuilder b = videoAndPcm();
    b.chunk("00dc", 30);
    const std::uint32_t foreignAt = b.movieEnd();
    b.raw(rawChunk("abcd", 8, Bytes(8, 0x11)));
    b.chunk("01wb", 40);
    b.raw(rawChunk("WXY ", 3, Bytes(4, 0x22)));  // odd size: the pad byte follows
    b.chunk("00dc", 31, 0x40);

    FakeWindow w;
    const repair::Report r = repairFile(b.build(), w);
    ASSERT_EQ(r.result, repair::Result::Completed);
    EXPECT_EQ(w.lines,
              (std::vector<std::string>{
                  kStart, "跳过未知类型的数据块abcd(偏移" + std::to_string(foreignAt) + ")", kDone}));
    EXPECT_TRUE(r.damaged.empty());
    EXPECT_EQ(videoFlagsOnly(readIndex(readFile(avi), b.movieEnd())), videoFlagsOnly(rowsOf(b.chunks())));
}

// The flags each kind of chunk gets from its stream's rule, where no index of
// the writer's says otherwise: a DV frame is whole in itself, a palette
// change is never a place to start, text is whole. The first bytes are those
// the first-byte rule would read the other way.
TEST_F(RepairTest, NewChunkTypesTakeTheirStreamsFlags) {
    AviBuilder b;
    b.stream({.type = "iavs", .handler = "dvsd", .scale = 1, .rate = 25, .length = 999});
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25, .length = 999});
    b.stream({.type = "txts", .handler = "", .scale = 1, .rate = 25, .length = 999});
    b.chunk("00__", 480, 0x40).chunk("01pc", 12, 0x00).chunk("01dc", 30, 0x00).chunk("02tx", 9, 0x40);
    b.chunk("00__", 480, 0x40);

    FakeWindow w;
    ASSERT_EQ(repairFile(b.build(), w).result, repair::Result::Completed);
    const Bytes after = readFile(avi);
    std::vector<std::pair<std::string, std::uint32_t>> flags;
    for (const IndexRow& row : readIndex(after, b.movieEnd())) flags.emplace_back(row.id, row.flags);
    EXPECT_EQ(flags, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"00__", 0x10}, {"01pc", 0}, {"01dc", 0x10}, {"02tx", 0x10}, {"00__", 0x10}}));
    // DV frames count as frames, in the main header and in their stream's
    // length; the palette change does not.
    EXPECT_EQ(le32(after, 48), 3u);
    const auto streams = readLayout(after).streams;
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(le32(after, streams[0].headerAt + 32), 2u);
    EXPECT_EQ(le32(after, streams[1].headerAt + 32), 1u);
}

// The writer's own index is evidence: where it lists a chunk that is still
// whole and the new index would lose it, or a movie list yields no chunk at
// all and the index would go over it, nothing is written.
struct EvidenceCase {
    const char* name;
    std::function<Bytes()> file;
};

const EvidenceCase kEvidenceCases[] = {
    {"a_movie_list_of_nothing_but_unknown_ids",
     [] {
         AviBuilder b = videoAndPcm();
         b.raw(rawChunk("abcd", 8, Bytes(8, 0x11))).raw(rawChunk("efgh", 16, Bytes(16, 0x12)));
         b.raw(rawChunk("ijkl", 4, Bytes(4, 0x13)));
         return b.build();
     }},
    // Text chunks behind damage: the search behind it looks for video and
    // audio chunks only, and the index would go over the damage and them.
    {"an_intact_chunk_the_old_idx1_lists_behind_damage",
     [] {
         AviBuilder b = videoAndPcm();
         b.chunk("00dc", 30)
             .chunk("01wb", 40)
             .raw(garbage(64))
             .chunk("02tx", 20, 0x30)
             .chunk("02tx", 16, 0x30);
         return b.withIndex().build();
     }},
    // A chunk whose id no rule knows (a byte no writer names chunks with),
    // listed by the old index: the scan takes it for damage and steps past.
    {"an_intact_chunk_of_an_unknown_id_the_old_idx1_lists",
     [] {
         AviBuilder b = videoAndPcm();
         b.chunk("00dc", 30).chunk("0~dc", 20, 0x30).chunk("01wb", 40).chunk("00dc", 31, 0x40);
         return b.withIndex().build();
     }},
};

class WritersEvidence : public RepairTest, public testing::WithParamInterface<EvidenceCase> {};

TEST_P(WritersEvidence, IsNeverThrownAway) {
    const Bytes file = GetParam().file();
    FakeWindow w;
    const repair::Report r = repairFile(file, w);
    EXPECT_EQ(r.result, repair::Result::Refused);
    EXPECT_EQ(r.reason, repair::Reason::WouldDropIntactChunks);
    ASSERT_FALSE(w.lines.empty());
    EXPECT_EQ(w.lines.front(), kStart);
    EXPECT_EQ(w.lines.back(), "新索引会丢弃文件中完好的数据块,未写入任何数据");
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));

    // The dry run says the same.
    FakeWindow dry(utf8FromPath(avi));
    repair::Options o = options();
    o.dryRun = true;
    const repair::Report predicted = repair::run(dry, dry.path(), o);
    EXPECT_EQ(predicted.result, repair::Result::Refused);
    EXPECT_EQ(predicted.reason, repair::Reason::WouldDropIntactChunks);
}

INSTANTIATE_TEST_SUITE_P(Cases, WritersEvidence, testing::ValuesIn(kEvidenceCases),
                         [](const testing::TestParamInfo<EvidenceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Resynchronisation finds the first 'w'/'d' + 'b'/'c' pair behind the damaged
// id wherever the pair falls, also across the boundaries of the blocks the
// search reads (a 'd' as the last byte of one block, its 'c' the first of the
// next).

class Resynchronisation : public RepairTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(Resynchronisation, LandsOnTheChunkBehindTheDamage) {
    const std::size_t damaged = GetParam();
    AviBuilder b = videoAndPcm();
    b.chunk("00dc", 10).raw(garbage(damaged)).chunk("00dc", 12, 0x40);
    // Behind an odd amount of damage the chunk sits at an odd cursor, and its
    // successor is looked for where the sum cursor + size rounds up to.
    if (damaged % 2 == 1) b.raw({0});
    b.chunk("01wb", 8);

    FakeWindow w;
    ASSERT_EQ(repairFile(b.build(), w).result, repair::Result::Completed);
    EXPECT_EQ(w.lines, (std::vector<std::string>{kStart, damageLine(1), kDone}));
    const Bytes after = readFile(avi);
    EXPECT_EQ(videoFlagsOnly(readIndex(after, b.movieEnd())), videoFlagsOnly(rowsOf(b.chunks())));
}

// The search starts 4 bytes into the damage, so the 'd' of the chunk behind
// it is byte damaged - 2 of the search: 4097, 20481 and 86017 put it last in
// a block of the growing reads (4096, 16384, 65536 bytes), 100001 and 186017
// last in a block of 100000 bytes.
INSTANTIATE_TEST_SUITE_P(BlockBoundaries, Resynchronisation,
                         testing::Values(std::size_t{2}, std::size_t{3}, std::size_t{4097}, std::size_t{4098},
                                         std::size_t{20481}, std::size_t{86017}, std::size_t{100000},
                                         std::size_t{100001}, std::size_t{100002}, std::size_t{186017}));

// ---------------------------------------------------------------------------
// Bytes lost from the middle of a chunk (a gap in a copied or carved file)
// shift everything behind it. The damaged chunk keeps its entry with its
// recorded size; the chunk its end runs into is lost; every chunk after that
// is found again, also when the shift is odd and the chunks sit at odd
// cursors with the pad bytes their writer gave them.

class LostBytes : public RepairTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(LostBytes, CostOnlyTheChunkTheyRunInto) {
    const std::uint32_t lost = GetParam();
    AviBuilder b = videoAndPcm();
    b.chunk("00dc", 20);
    const std::uint32_t damagedAt = movieEndRel(b);
    Bytes damaged;
    putText(damaged, "01wb");
    put32(damaged, 40);
    damaged.insert(damaged.end(), 40 - lost, 0x5A);
    b.raw(damaged);
    b.chunk("00dc", 30, 0x40);  // its first bytes are taken as the end of the damaged chunk
    b.chunk("01wb", 10).chunk("00dc", 31).chunk("01wb", 12).chunk("00dc", 7, 0x40).chunk("01wb", 8);

    std::vector<IndexRow> expected = rowsOf(b.chunks());
    expected.erase(expected.begin() + 1);
    expected.insert(expected.begin() + 1, IndexRow{"01wb", 0, damagedAt, 40});

    FakeWindow w;
    ASSERT_EQ(repairFile(b.build(), w).result, repair::Result::Completed);
    EXPECT_EQ(w.lines, (std::vector<std::string>{kStart, damageLine(1), kDone}));
    EXPECT_EQ(videoFlagsOnly(readIndex(readFile(avi), b.movieEnd())), videoFlagsOnly(expected));
}

INSTANTIATE_TEST_SUITE_P(Count, LostBytes, testing::Values(1u, 2u, 3u, 4u));

// ---------------------------------------------------------------------------
// Stream lengths: each video stream gets its own chunk count, each audio
// stream its byte total over dwSampleSize (or its chunk count when samples
// have no fixed size); dwTotalFrames counts every video chunk. The window's
// vscale/vrate, left by whichever file was inspected last, play no part.

struct LengthCase {
    const char* name;
    std::vector<StreamSpec> streams;
    std::vector<std::pair<std::string, std::uint32_t>> chunks;  // id, size
    std::uint32_t totalFrames;
    std::vector<std::uint32_t> lengths;  // per stream header, in header order
    std::uint32_t vscale = 1, vrate = 25;
};

const StreamSpec kVideo{.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25, .length = 999};
const StreamSpec kMp3{.type = "auds",
                      .handler = "",
                      .scale = 1152,
                      .rate = 44100,
                      .length = 999,
                      .sampleSize = 0,
                      .formatTag = 0x55};
const StreamSpec kPcm{
    .type = "auds", .handler = "", .scale = 1, .rate = 44100, .length = 999, .sampleSize = 4, .formatTag = 1};

std::vector<std::pair<std::string, std::uint32_t>> times(int n, const std::string& id, std::uint32_t size) {
    return std::vector<std::pair<std::string, std::uint32_t>>(static_cast<std::size_t>(n), {id, size});
}

std::vector<std::pair<std::string, std::uint32_t>> operator+(
    std::vector<std::pair<std::string, std::uint32_t>> a,
    const std::vector<std::pair<std::string, std::uint32_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

StreamSpec withLength(StreamSpec s, std::uint32_t length, const std::string& listType = "strl") {
    s.length = length;
    s.listType = listType;
    return s;
}

const LengthCase kLengthCases[] = {
    // 1 × 44100 / 25 × 10 = 17640 by the frame-rate formula.
    {"mp3_audio_counts_its_blocks",
     {kVideo, kMp3},
     times(10, "00dc", 500) + times(13, "01wb", 417),
     10,
     {10, 13}},
    {"pcm_audio_counts_samples",
     {kVideo, kPcm},
     times(5, "00dc", 300) + times(2, "01wb", 7056) + times(1, "01wb", 3528),
     5,
     {5, 4410}},
    {"partial_sample_is_not_counted",
     {kVideo,
      [] {
          StreamSpec s = kPcm;
          s.sampleSize = 6;
          s.blockAlign = 6;
          s.avgBytesPerSec = 6 * 44100;
          return s;
      }()},
     times(2, "00dc", 30) + times(1, "01wb", 300) + times(1, "01wb", 305),
     2,
     {2, 100}},
    // dwSampleSize one channel's sample, nBlockAlign the stereo block: the
    // rate counts blocks (44100 blocks of 4 bytes make 176400 bytes a
    // second), and so does the length.
    {"sample_size_below_block_counts_blocks",
     {kVideo,
      [] {
          StreamSpec s = kPcm;
          s.sampleSize = 2;
          return s;
      }()},
     times(5, "00dc", 300) + times(2, "01wb", 7056),
     5,
     {5, 3528}},
    // The same sizes, where the rate counts single samples: the sample size.
    {"sample_size_below_block_counts_samples_by_rate",
     {kVideo,
      [] {
          StreamSpec s = kPcm;
          s.sampleSize = 2;
          s.rate = 88200;
          return s;
      }()},
     times(5, "00dc", 300) + times(2, "01wb", 7056),
     5,
     {5, 7056}},
    {"two_audio_streams",
     {kVideo, kPcm, kMp3},
     times(4, "00dc", 30) + times(2, "01wb", 4000) + times(7, "02wb", 96),
     4,
     {4, 2000, 7}},
    {"two_video_streams_count_their_own_frames",
     {kVideo, kVideo},
     times(5, "00dc", 30) + times(3, "01dc", 30) + times(2, "01db", 30),
     10,
     {5, 5}},
    {"audio_only_file_without_an_inspected_video", {kMp3}, times(9, "00wb", 100), 0, {9}, 0, 0},
    {"stream_without_chunks_gets_zero", {kVideo, kPcm}, times(6, "00dc", 40), 6, {6, 0}},
    // The header walk passes a list that is not a stream list, which is not
    // counted as a stream and not touched; other stream types are left alone.
    {"walk_passes_a_non_stream_list",
     {withLength(kVideo, 777, "odml"), kVideo, kMp3,
      StreamSpec{.type = "txts", .handler = "", .scale = 1, .rate = 1, .length = 555}},
     times(4, "00dc", 30) + times(6, "01wb", 100),
     4,
     {777, 4, 6, 555}},
};

class StreamLengths : public RepairTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(StreamLengths, ComeFromEachStreamsOwnChunks) {
    const LengthCase& c = GetParam();
    AviBuilder b;
    for (const auto& s : c.streams) b.stream(s);
    b.totalFrames(999);
    for (const auto& [id, size] : c.chunks) b.chunk(id, size);

    FakeWindow w;
    w.vscale = c.vscale;
    w.vrate = c.vrate;
    ASSERT_EQ(repairFile(b.build(), w).result, repair::Result::Completed);
    EXPECT_EQ(w.lines, (std::vector<std::string>{kStart, kDone}));

    const AviLayout layout = readLayout(readFile(avi));
    EXPECT_EQ(layout.totalFrames, c.totalFrames);
    std::vector<std::uint32_t> lengths;
    for (const auto& s : layout.streams) lengths.push_back(s.length);
    EXPECT_EQ(lengths, c.lengths);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamLengths, testing::ValuesIn(kLengthCases),
                         [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Key frames of a DIV3 video stream show in the first data byte: bit 0x40
// clear on an intra picture.

struct FlagCase {
    std::uint8_t firstByte;
    std::uint32_t flags;
};

class KeyFrameFlags : public RepairTest, public testing::WithParamInterface<FlagCase> {};

TEST_P(KeyFrameFlags, FollowTheFirstDataByte) {
    AviBuilder b = videoAndPcm();
    b.chunk("00dc", 20, GetParam().firstByte).chunk("01wb", 8).chunk("00dc", 20, 0x00);
    FakeWindow w;
    ASSERT_EQ(repairFile(b.build(), w).result, repair::Result::Completed);
    const auto rows = readIndex(readFile(avi), b.movieEnd());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].flags, GetParam().flags);
    EXPECT_EQ(rows[2].flags, 0x10u);
}

INSTANTIATE_TEST_SUITE_P(FirstByte, KeyFrameFlags,
                         testing::Values(FlagCase{0x00, 0x10}, FlagCase{0x40, 0}, FlagCase{0x7F, 0}));

// ---------------------------------------------------------------------------
// The window during and after a run.

TEST_F(RepairTest, ButtonsDuringAndAfterACompletedRun) {
    AviBuilder b = videoAndPcm();
    interleaved(b, 3);
    FakeWindow w;
    w.stopFlag = true;  // pressed while no repair ran: the run clears it
    std::vector<std::pair<bool, bool>> during;
    w.onPump = [&](FakeWindow& fw) { during.emplace_back(fw.repairEnabled, fw.stopEnabled); };
    ASSERT_EQ(repairFile(b.build(), w).result, repair::Result::Completed);
    EXPECT_EQ(w.clearStops, 1u);
    // One pump per chunk, and one for the cycle that meets the end of the
    // file, with 停止 on; then the write-back's, with 停止 off: from there on
    // the run can no longer stop.
    ASSERT_GT(during.size(), 7u);
    EXPECT_EQ(std::vector(during.begin(), during.begin() + 7), (std::vector<std::pair<bool, bool>>(7, {false, true})));
    EXPECT_EQ(std::vector(during.begin() + 7, during.end()),
              (std::vector<std::pair<bool, bool>>(during.size() - 7, {false, false})));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
    EXPECT_EQ(w.shownGauge(), 100);
}

// Gauge: cursor / (recorded movie size / 100), once per chunk, then 100. The
// window receives the raw value and clamps it.
struct GaugeCase {
    const char* name;
    std::optional<std::uint32_t> recordedSize;  // patched into the movie list size
    std::vector<std::int64_t> values;
};

class Gauge : public RepairTest, public testing::WithParamInterface<GaugeCase> {};

TEST_P(Gauge, FollowsTheCursor) {
    AviBuilder b = videoAndPcm();
    // Chunks at cursors 4, 104 and 254; the movie list ends at 404.
    b.chunk("00dc", 92).chunk("01wb", 142).chunk("00dc", 141, 0x40);
    ASSERT_EQ(movieEndRel(b), 404u);
    Bytes file = b.build();
    if (GetParam().recordedSize) {
        const std::uint32_t v = *GetParam().recordedSize;
        for (int i = 0; i < 4; ++i) file[b.movieBase() - 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    FakeWindow w;
    ASSERT_EQ(repairFile(file, w).result, repair::Result::Completed);
    EXPECT_EQ(w.gauge, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Cases, Gauge,
                         testing::Values(GaugeCase{"recorded_size", std::nullopt, {1, 26, 63, 101, 100}},
                                         GaugeCase{"divisor_truncates", 199, {4, 104, 254, 404, 100}},
                                         // Below 100 the divisor would be zero: the cursor is scaled
                                         // by the recorded size instead.
                                         GaugeCase{"below_one_hundred", 50, {8, 208, 508, 808, 100}},
                                         GaugeCase{"zero", 0, {0, 0, 0, 0, 100}}),
                         [](const testing::TestParamInfo<GaugeCase>& info) { return info.param.name; });

// A stop request is seen at the top of the next cycle: nothing has been
// written, the temporary index is gone and the buttons are back.
class StopRequest : public RepairTest, public testing::WithParamInterface<unsigned> {};

TEST_P(StopRequest, LeavesTheFileAsItWas) {
    AviBuilder b = videoAndPcm();
    b.raw(garbage(30));
    interleaved(b, 4);
    const Bytes file = b.build();
    FakeWindow w;
    w.stopAfterPumps(GetParam());
    ASSERT_EQ(repairFile(file, w).result, repair::Result::Stopped);
    EXPECT_EQ(w.lines.front(), kStart);
    EXPECT_EQ(w.lines.back(), kStopped);
    EXPECT_EQ(w.pumps, GetParam());
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    ASSERT_EQ(w.gauge.size(), GetParam());
    EXPECT_EQ(w.gauge.back(), 0);
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

// At the first chunk, after the damage line, and at the end of the file.
INSTANTIATE_TEST_SUITE_P(AtPump, StopRequest, testing::Values(1u, 2u, 5u, 10u));

// ---------------------------------------------------------------------------
// Early endings: one log line, nothing written, no temporary index left
// behind, the stop button off, and the repair button on again if the name
// still names a file (it may be tried again), off if it names nothing.

struct EarlyCase {
    const char* name;
    std::function<void(const fs::path& avi, repair::Options& options)> setUp;
    std::string line;
    repair::Reason reason;
    bool fileThere = true;
    bool needsUnprivilegedUser = false;  // root reads whatever the permissions say
};

Bytes validFile() {
    AviBuilder b = videoAndPcm();
    interleaved(b, 2);
    return b.build();
}

Bytes withFormBytes(const std::string& eight) {
    Bytes f = validFile();
    std::copy(eight.begin(), eight.end(), f.begin() + 8);
    return f;
}

const EarlyCase kEarlyCases[] = {
    {"missing_file", [](const fs::path&, repair::Options&) {}, "无法打开文件", repair::Reason::NotFound,
     false},
    {"directory_named_like_a_file", [](const fs::path& avi, repair::Options&) { fs::create_directory(avi); },
     "无法打开文件", repair::Reason::Folder, false},
#if !defined(_WIN32)
    {"named_pipe", [](const fs::path& avi, repair::Options&) { ASSERT_EQ(::mkfifo(avi.c_str(), 0600), 0); },
     "无法打开文件", repair::Reason::NotRegularFile, false},
#endif
    {"unreadable_file",
     [](const fs::path& avi, repair::Options&) {
         writeFile(avi, validFile());
         fs::permissions(avi, fs::perms::none);
     },
     "无法打开文件", repair::Reason::NoReadPermission, true, true},
    {"write_protected",
     [](const fs::path& avi, repair::Options&) {
         writeFile(avi, validFile());
         fs::permissions(avi, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     "文件是写保护的", repair::Reason::WriteProtected},
    {"avix_segment", [](const fs::path& avi, repair::Options&) { writeFile(avi, withFormBytes("AVIXLIST")); },
     "文件格式错误", repair::Reason::FormatError},
    {"no_list_after_the_form_type",
     [](const fs::path& avi, repair::Options&) { writeFile(avi, withFormBytes("AVI JUNK")); }, "文件格式错误",
     repair::Reason::FormatError},
    {"wave_file", [](const fs::path& avi, repair::Options&) { writeFile(avi, withFormBytes("WAVEfmt ")); },
     "文件格式错误", repair::Reason::FormatError},
    {"too_short_for_the_form_type",
     [](const fs::path& avi, repair::Options&) {
         writeFile(avi, Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I'});
     },
     "文件格式错误", repair::Reason::FormatError},
};

class EarlyEnding : public RepairTest, public testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyEnding, LogsOneLineAndChangesNothing) {
    const EarlyCase& c = GetParam();
    if (c.needsUnprivilegedUser && !readableAnyway().empty()) GTEST_SKIP() << readableAnyway();
    repair::Options o = options();
    c.setUp(avi, o);
    const bool existed = fs::is_regular_file(avi);
    const Bytes before = existed ? readFile(avi) : Bytes{};

    FakeWindow w(utf8FromPath(avi));
    const repair::Report report = repair::run(w, w.path(), o);
    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_EQ(w.lines, std::vector<std::string>{c.line});
    EXPECT_EQ(w.repairEnabled, c.fileThere);
    EXPECT_FALSE(w.stopEnabled);
    EXPECT_TRUE(w.gauge.empty());
    EXPECT_EQ(w.pumps, 0u);
    EXPECT_EQ(fs::is_regular_file(avi), existed);
    if (existed) {
        fs::permissions(avi, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(readFile(avi), before);
    }
    // Not even an empty one: a refused file leaves nothing of the run behind.
    EXPECT_FALSE(fs::exists(o.tempPath));
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyEnding, testing::ValuesIn(kEarlyCases),
                         [](const testing::TestParamInfo<EarlyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Files outside what a 32-bit index can describe are refused before anything
// is written.

std::uint64_t fileSizeOf(const fs::path& p) { return fs::file_size(p); }

Bytes head(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    Bytes b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

TEST_F(RepairTest, RefusesAFileOfFourGibibytes) {
    AviBuilder b = videoAndPcm();
    interleaved(b, 2);
    b.withIndex();
    const Bytes file = b.build();
    writeFile(avi, file);
    std::error_code ec;
    fs::resize_file(avi, std::uint64_t{1} << 32, ec);  // sparse: no disk space used
    if (ec) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << ec.message();

    FakeWindow w(utf8FromPath(avi));
    EXPECT_EQ(repair(w).result, repair::Result::Refused);
    EXPECT_EQ(w.lines, std::vector<std::string>{"文件大于4GB,无法修复"});
    EXPECT_EQ(fileSizeOf(avi), std::uint64_t{1} << 32);
    EXPECT_EQ(head(avi, file.size()), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);

    // One byte less is still a file the repair takes on: the scan stops at
    // the old index.
    fs::resize_file(avi, (std::uint64_t{1} << 32) - 1);
    FakeWindow below(utf8FromPath(avi));
    EXPECT_EQ(repair(below).result, repair::Result::Completed);
    EXPECT_EQ(below.lines, (std::vector<std::string>{kStart, kDone}));
    EXPECT_EQ(fileSizeOf(avi), (std::uint64_t{1} << 32) - 1);
    EXPECT_EQ(videoFlagsOnly(readIndex(head(avi, file.size()), b.movieEnd())),
              videoFlagsOnly(rowsOf(b.chunks())));
}

// A movie list of chunks whose data is zeros, far apart in a sparse file
// (the holes take no disk space), laid out so that the new "idx1" behind
// them ends exactly at `resultSize`. Returns where the index goes.
std::uint64_t writeSparseMovie(const fs::path& p, std::uint64_t resultSize, std::uint32_t chunks) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    Bytes file = b.build();                         // the headers and an empty movie list
    const std::uint64_t first = b.movieBase() + 4;  // behind "movi"
    const std::uint64_t indexAt = resultSize - 8 - 16 * std::uint64_t{chunks};
    const std::uint64_t span = indexAt - first;
    const std::uint64_t size = ((span - 8 * std::uint64_t{chunks}) / chunks) & ~std::uint64_t{1};
    set32(file, b.movieBase() - 4, static_cast<std::uint32_t>(indexAt - b.movieBase()));
    set32(file, 4, static_cast<std::uint32_t>(indexAt - 8));
    writeFile(p, file);
    std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
    for (std::uint32_t i = 0; i < chunks; ++i) {
        const std::uint64_t at = first + i * (8 + size);
        const std::uint64_t thisSize = i + 1 < chunks ? size : indexAt - at - 8;
        Bytes header;
        putText(header, "00dc");
        put32(header, static_cast<std::uint32_t>(thisSize));
        io.seekp(static_cast<std::streamoff>(at));
        io.write(reinterpret_cast<const char*>(header.data()), 8);
    }
    io.close();
    fs::resize_file(p, indexAt);
    return indexAt;
}

Bytes bytesAt(const fs::path& p, std::uint64_t at, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    Bytes b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

// A file below 4 GiB whose repair would grow it to 4 GiB or more (many
// chunks and little room behind them, as 1.4 GiB of empty chunks whose
// index takes 2 bytes for every byte of them): the result would be a file
// its own RIFF size cannot describe, which this repair refuses as input.
// It is refused before anything is written; a check says so too.
TEST_F(RepairTest, RefusesARepairWhoseResultWouldReachFourGibibytes) {
    constexpr std::uint32_t kChunks = 1024;
    constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
    std::uint64_t indexAt = 0;
    try {
        indexAt = writeSparseMovie(avi, k4GiB, kChunks);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "cannot make a sparse file of 4 GiB here: " << e.what();
    }
    const Bytes headBefore = head(avi, 4096);
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "check" : "repair");
        FakeWindow w(utf8FromPath(avi));
        repair::Options o = options();
        o.dryRun = dryRun;
        const repair::Report report = repair::run(w, w.path(), o);
        EXPECT_EQ(report.result, repair::Result::Refused);
        EXPECT_EQ(report.reason, repair::Reason::IndexTooLarge);
        EXPECT_EQ(report.entries, kChunks);
        EXPECT_EQ(w.lines, (std::vector<std::string>{kStart, "新索引超出4GB的大小限制,未写入任何数据"}));
        EXPECT_EQ(fileSizeOf(avi), indexAt);
        EXPECT_EQ(head(avi, 4096), headBefore);
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    }

    // Two bytes less: the repaired file ends just below 4 GiB, and is written.
    indexAt = writeSparseMovie(avi, k4GiB - 2, kChunks);
    FakeWindow w(utf8FromPath(avi));
    const repair::Report report = repair(w);
    EXPECT_EQ(report.result, repair::Result::Completed) << testing::PrintToString(w.lines);
    EXPECT_EQ(fileSizeOf(avi), k4GiB - 2);
    const Bytes index = bytesAt(avi, indexAt, 8);
    EXPECT_EQ(index, (Bytes{'i', 'd', 'x', '1', 0, 0x40, 0, 0}));
}

// A second segment whose movie list cannot be found (the file was cut inside
// its header): an index behind the first movie list would go over it.
TEST_F(RepairTest, RefusesAFileWhoseSecondSegmentHasNoMovieList) {
    AviBuilder b = videoAndPcm();
    interleaved(b, 2);
    b.withIndex();
    Bytes segment;
    putText(segment, "RIFF");
    put32(segment, 28);
    putText(segment, "AVIX");
    putText(segment, "LIST");
    b.trailer(segment);
    const Bytes file = b.build();

    FakeWindow w;
    EXPECT_EQ(repairFile(file, w).result, repair::Result::Refused);
    EXPECT_EQ(w.lines, std::vector<std::string>{"不支持多段AVI 2.0文件"});
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

// ---------------------------------------------------------------------------
// The temporary index belongs to one run at a time; a second run is told
// that another one is running.

TEST_F(RepairTest, TemporaryIndexHeldByAnotherRunIsLeftAlone) {
    const Bytes file = validFile();
    const fs::path temp = dir / "~temp.idx";
    auto holder = avi::FileSystem::real().createLocked(temp);
    ASSERT_TRUE(holder);
    const Bytes held{'i',  'd', 'x', '1', 16, 0, 0, 0, '0', '0', 'd', 'c',
                     0x10, 0,   0,   0,   4,  0, 0, 0, 8,   0,   0,   0};
    ASSERT_TRUE(holder->write(held.data(), held.size()));

    FakeWindow w;
    const repair::Report report = repairFile(file, w);
    EXPECT_EQ(report.result, repair::Result::Refused);
    EXPECT_EQ(report.reason, repair::Reason::TempInUse);
    EXPECT_EQ(w.lines, std::vector<std::string>{"另一个修复正在使用临时文件" + utf8FromPath(temp) +
                                                ",请等它结束后再试"});
    EXPECT_EQ(readFile(temp), held);
    EXPECT_EQ(readFile(avi), file);
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
    holder->close();
}

TEST_F(RepairTest, SecondRunStartedDuringAScanCannotTakeTheTemporaryIndex) {
    AviBuilder b = videoAndPcm();
    interleaved(b, 5);
    const Bytes file = b.build();
    const fs::path other = dir / "other.avi";
    writeFile(other, file);

    FakeWindow second(utf8FromPath(other));
    bool started = false;
    FakeWindow w;
    w.onPump = [&](FakeWindow&) {
        if (started) return;
        started = true;
        EXPECT_EQ(repair(second).result, repair::Result::Refused);
    };
    ASSERT_EQ(repairFile(file, w).result, repair::Result::Completed);
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_EQ(second.lines[0].rfind("另一个修复正在使用临时文件", 0), 0u) << second.lines[0];
    EXPECT_EQ(readFile(other), file);
    EXPECT_EQ(videoFlagsOnly(readIndex(readFile(avi), b.movieEnd())), videoFlagsOnly(rowsOf(b.chunks())));
}

// ---------------------------------------------------------------------------
// A file with no movie list: the walk over the top-level chunks ends at the
// end of the file, the run says so and leaves the file alone.

TEST_F(RepairTest, FileWithoutAMovieListIsReportedAndLeftAlone) {
    AviBuilder b = videoAndPcm();
    interleaved(b, 2);
    Bytes file = b.build();
    std::copy_n("mova", 4, file.begin() + b.movieBase());
    FakeWindow w;
    EXPECT_EQ(repairFile(file, w).result, repair::Result::Failed);
    EXPECT_EQ(w.lines, (std::vector<std::string>{kStart, "未找到movi数据"}));
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

}  // namespace
}  // namespace tolvane::test

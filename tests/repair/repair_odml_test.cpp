// The repair of AVI 2.0 (OpenDML) files of several RIFF segments, on files
// built byte by byte: every segment's movie list scanned, a standard index
// per stream per segment, the super indexes, the legacy "idx1" of the first
// segment, and the frame counts. After each repair a strict reader must find
// exactly the chunks that survived through the indexes alone.
//
// The fixture has a DIV3 video stream "00dc" (a key frame every third chunk)
// and a PCM audio stream "01wb" (4 bytes a sample) in three segments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"
#include "support/log_lines.h"
#include "support/odml_builder.h"
#include "support/odml_reader.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

constexpr int kPairsPerSegment[] = {10, 12, 8};

std::vector<StreamSpec> streams(std::uint32_t videoLength = 0, std::uint32_t audioLength = 0,
                                bool junk = false) {
    return {{.type = "vids",
             .handler = "DIV3",
             .scale = 1,
             .rate = 25,
             .length = videoLength,
             .superIndexAsJunk = junk},
            {.type = "auds",
             .handler = "",
             .scale = 1,
             .rate = 44100,
             .length = audioLength,
             .sampleSize = 4,
             .formatTag = 1,
             .superIndexAsJunk = junk}};
}

// Three segments of interleaved video and audio; the stream lengths in the
// headers are right when `rightLengths`.
OdmlBuilder threeSegments(bool rightLengths = false, bool junk = false) {
    std::uint32_t video = 0;
    std::uint32_t audioBytes = 0;
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < kPairsPerSegment[s]; ++i) {
            ++video;
            audioBytes += 400 + 4 * i;
        }
    OdmlBuilder b(rightLengths ? streams(video, audioBytes / 4, junk) : streams(0, 0, junk));
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < kPairsPerSegment[s]; ++i) {
            b.chunk("00dc", static_cast<std::uint32_t>(100 + 7 * i + 31 * s), i % 3 == 0 ? 0x00 : 0x40);
            b.chunk("01wb", static_cast<std::uint32_t>(400 + 4 * i));
        }
    }
    return b;
}

class OdmlRepair : public testing::Test {
protected:
    repair::Options options() const { return repair::Options{.tempPath = dir / "~temp.idx"}; }
    repair::Report repair(FakeWindow& w) {
        w.setFileName(utf8FromPath(avi));
        return repair::run(w, w.path(), options());
    }

    // The strict reader finds exactly `survivors` through the indexes, and
    // the counts in the headers agree with them.
    void expectFoundExactly(const std::vector<OdmlChunk>& survivors) {
        OdmlView view;
        try {
            view = readOdml(avi);
        } catch (const std::exception& e) {
            FAIL() << "strict reader: " << e.what();
        }
        ASSERT_EQ(view.streams.size(), 2u);
        std::uint32_t firstVideo = 0;
        std::uint32_t allVideo = 0;
        for (unsigned n = 0; n < 2; ++n) {
            std::vector<OdmlChunk> expected;
            std::uint64_t bytes = 0;
            for (const OdmlChunk& c : survivors) {
                if (static_cast<unsigned>(c.id[1] - '0') != n) continue;
                expected.push_back(c);
                bytes += c.size;
                if (n == 0) {
                    ++allVideo;
                    if (c.segment == 0) ++firstVideo;
                }
            }
            EXPECT_EQ(view.streams[n].chunks, expected) << "stream " << n;
            EXPECT_EQ(view.streams[n].length, n == 0 ? expected.size() : bytes / 4)
                << "dwLength of stream " << n;
        }
        EXPECT_EQ(view.totalFrames, firstVideo);
        EXPECT_EQ(view.dmlhFrames, allVideo);
    }

    TempDir dir;
    fs::path avi = dir / "movie.avi";
};

// ---------------------------------------------------------------------------
// The ways an AVI 2.0 recording breaks, each repaired in place.

struct DamageCase {
    const char* name;
    bool junkPlaceholders = false;  // the super index space is still the writer's "JUNK"
    bool superIndexes = true;       // the writer filled in the super indexes
    // Damages the file; returns the chunks expected to survive.
    std::function<std::vector<OdmlChunk>(Bytes&, const OdmlBuilder&)> damage;
    std::vector<std::string> mustLog;  // parts of lines the log must hold
};

const OdmlChunk& nthInSegment(const OdmlBuilder& b, unsigned segment, std::size_t k) {
    std::size_t seen = 0;
    for (const OdmlChunk& c : b.chunks())
        if (c.segment == segment && seen++ == k) return c;
    throw std::runtime_error("no such chunk");
}

std::vector<OdmlChunk> allBut(const OdmlBuilder& b, const std::function<bool(const OdmlChunk&)>& lost) {
    std::vector<OdmlChunk> out;
    for (const OdmlChunk& c : b.chunks())
        if (!lost(c)) out.push_back(c);
    return out;
}

// The file ends inside `cut`, whose size claims to run to just short of
// 4 GiB past its movie list: within the 32-bit cursor of the scan, but with
// no room behind it for the indexes. Nothing after it survives, nor does it.
std::vector<OdmlChunk> cutChunkClaimingNearly4GiB(Bytes& f, const OdmlBuilder& b, const OdmlChunk& cut,
                                                  std::uint64_t movieBase) {
    f.resize(static_cast<std::size_t>(cut.pos + 8 + cut.size / 2));
    set32(f, cut.pos + 4, static_cast<std::uint32_t>(0xFFFFFFF0u - (cut.pos - movieBase) - 8));
    return allBut(b, [&](const OdmlChunk& c) { return c.pos >= cut.pos; });
}

const DamageCase kDamageCases[] = {
    {"healthy",
     false,
     true,
     [](Bytes&, const OdmlBuilder& b) { return b.chunks(); },
     {"第2段流0的标准索引写在原索引处", "流1的超级索引写在偏移", "第1段的idx1索引写在偏移"}},
    {"cut_in_the_middle_of_the_second_segment",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // Three segments: the cut removes the third and half the second,
         // and ends inside a video chunk's data.
         const OdmlChunk& cut = nthInSegment(b, 1, 12);
         f.resize(static_cast<std::size_t>(cut.pos + 8 + cut.size / 2));
         return allBut(b, [&](const OdmlChunk& c) { return c.pos > cut.pos; });
     },
     {"AVI 2.0文件,共2段", "第2段流0的标准索引追加在文件末尾", "第2段流1的标准索引追加在文件末尾"}},
    {"damaged_stretch_in_the_second_segment",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // From the header of the 5th chunk into the data of the 8th.
         const OdmlChunk& from = nthInSegment(b, 1, 4);
         const OdmlChunk& to = nthInSegment(b, 1, 7);
         std::fill(f.begin() + static_cast<std::ptrdiff_t>(from.pos),
                   f.begin() + static_cast<std::ptrdiff_t>(to.pos + 20), 0xEE);
         return allBut(b, [&](const OdmlChunk& c) { return c.pos >= from.pos && c.pos <= to.pos; });
     },
     {"发现错误数据在第12帧", "该错误数据位于第2段", "第2段流0的标准索引写在原索引处"}},
    {"super_indexes_zeroed",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         for (unsigned n = 0; n < 2; ++n) {
             const std::uint64_t at = b.superIndexAt(n);
             std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(at + 8), get32(f, at + 4), 0);
         }
         return b.chunks();
     },
     {"流0的超级索引写在偏移"}},
    {"recorder_stopped_without_closing",
     true,
     false,
     [](Bytes& f, const OdmlBuilder& b) {
         // The last segment's standard indexes were never written, its sizes
         // are zero, and the super index space is still "JUNK".
         const std::uint64_t lastStart = b.segmentStarts().back();
         std::uint64_t firstIndex = f.size();
         for (const auto& ix : b.standardIndexChunks())
             if (ix.segment == 2) firstIndex = std::min(firstIndex, ix.pos);
         f.resize(static_cast<std::size_t>(firstIndex));
         std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(lastStart + 4), 4, 0);
         std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(lastStart + 16), 4, 0);
         return b.chunks();
     },
     {"第3段流0的标准索引追加在文件末尾", "第1段流0的标准索引写在原索引处"}},
    {"chunk_of_a_stream_no_header_declares",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // "01wb" turned "02wb": the scan takes it, but no stream list holds
         // a super index for stream 2, so no index leads to it.
         const OdmlChunk& c = nthInSegment(b, 1, 5);
         f[static_cast<std::size_t>(c.pos + 1)] = '2';
         return allBut(b, [&](const OdmlChunk& x) { return x.pos == c.pos; });
     },
     {"第2段流1的标准索引写在原索引处"}},
    {"size_running_into_the_next_segment",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // The second segment's last chunk claims 64 KiB: it would end in
         // the third segment, and no data chunk follows it in its own.
         const OdmlChunk& last = nthInSegment(b, 1, 2 * kPairsPerSegment[1] - 1);
         f[static_cast<std::size_t>(last.pos + 6)] = 0x01;
         return allBut(b, [&](const OdmlChunk& c) { return c.pos == last.pos; });
     },
     {"该错误数据位于第2段", "第2段流0的标准索引追加在文件末尾"}},
    {"zero_filled_tail_in_the_last_segment",
     false,
     false,
     [](Bytes& f, const OdmlBuilder& b) {
         // A recorder that pre-allocates: its last segment ends in zeros
         // where the standard indexes would have gone.
         std::uint64_t firstIndex = f.size();
         for (const auto& ix : b.standardIndexChunks())
             if (ix.segment == 2) firstIndex = std::min(firstIndex, ix.pos);
         std::fill(f.begin() + static_cast<std::ptrdiff_t>(firstIndex), f.end(), 0);
         f.resize(f.size() + 4096, 0);
         return b.chunks();
     },
     {"第3段流1的标准索引追加在文件末尾"}},
    {"damaged_tail_in_the_last_segment",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // The last four chunks and the indexes behind them are garbage.
         const OdmlChunk& from = nthInSegment(b, 2, 2 * kPairsPerSegment[2] - 4);
         std::fill(f.begin() + static_cast<std::ptrdiff_t>(from.pos), f.end(), 0xEE);
         return allBut(b, [&](const OdmlChunk& c) { return c.pos >= from.pos; });
     },
     {"该错误数据位于第3段", "第3段流0的标准索引追加在文件末尾"}},
    {"wrong_riff_size_of_the_middle_segment",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // The second RIFF size is zero: by it the third segment would be
         // lost inside the second.
         const std::uint64_t second = b.segmentStarts()[1];
         std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(second + 4), 4, 0);
         return b.chunks();
     },
     {"AVI 2.0文件,共3段", "第2段的RIFF大小已更正为", "第3段流0的标准索引写在原索引处"}},
    // Both sizes that lead to the next segment are wrong: the scan finds it
    // where the walk through the movie list (or past the old "idx1") meets
    // its "RIFF", and the write-back corrects them.
    {"first_riff_and_movie_list_sizes_wrong",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         set32(f, 4, 0xFFFFFFF0u);
         set32(f, readLayout(f).movieBase - 4, 0x7FFFFFF0u);
         return b.chunks();
     },
     {"AVI 2.0文件,共1段", "第2段在偏移", "第1段的RIFF大小已更正为", "第1段的idx1索引写在偏移"}},
    {"middle_riff_and_movie_list_sizes_wrong",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         const std::uint64_t second = b.segmentStarts()[1];
         set32(f, second + 4, 0);
         set32(f, second + 16, 0);
         return b.chunks();
     },
     {"AVI 2.0文件,共2段", "第3段在偏移", "第2段的RIFF大小已更正为", "第2段的movi列表大小已更正为",
      "第3段流1的标准索引写在原索引处"}},
    {"cut_inside_the_first_segment",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // Cut inside a chunk of the first segment of a file whose header
         // was written as AVI 2.0: one segment, its super indexes pointing
         // at standard indexes that are gone, "dmlh" counting lost frames.
         const OdmlChunk& cut = nthInSegment(b, 0, 9);
         f.resize(static_cast<std::size_t>(cut.pos + 8 + cut.size / 2));
         return allBut(b, [&](const OdmlChunk& c) { return c.pos > cut.pos; });
     },
     {"AVI 2.0文件,共1段", "第1段流0的标准索引追加在文件末尾", "第1段流1的标准索引追加在文件末尾",
      "第1段的idx1索引写在偏移"}},
    // A chunk cut off by the end of the file is kept where the indexes fit
    // behind it; one whose size leaves them no room is damage.
    {"cut_chunk_in_the_last_segment_claiming_nearly_4_gib",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         const OdmlChunk& cut = nthInSegment(b, 2, 9);
         return cutChunkClaimingNearly4GiB(f, b, cut, b.segmentStarts()[2] + 20);
     },
     {"发现错误数据在第27帧", "该错误数据位于第3段", "第3段流0的标准索引追加在文件末尾"}},
    {"cut_chunk_in_the_only_segment_claiming_nearly_4_gib",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         const OdmlChunk& cut = nthInSegment(b, 0, 9);
         return cutChunkClaimingNearly4GiB(f, b, cut, readLayout(f).movieBase);
     },
     {"AVI 2.0文件,共1段", "发现错误数据在第5帧", "第1段流0的标准索引追加在文件末尾",
      "第1段的idx1索引写在偏移"}},
    {"old_standard_index_too_small",
     false,
     true,
     [](Bytes& f, const OdmlBuilder& b) {
         // The second segment's "ix00" shrunk to room for two entries, a
         // "JUNK" chunk over the rest: the new index must go elsewhere.
         for (const auto& ix : b.standardIndexChunks()) {
             if (ix.segment != 1 || ix.stream != 0) continue;
             const std::uint32_t small = 24 + 16;
             const Bytes head = standardIndexChunk("ix00", "00dc", 0, {{0, 0}, {0, 0}});
             std::copy(head.begin(), head.end(), f.begin() + static_cast<std::ptrdiff_t>(ix.pos));
             const std::uint64_t junk = ix.pos + 8 + small;
             Bytes j;
             putText(j, "JUNK");
             put32(j, static_cast<std::uint32_t>(ix.size - small - 8));
             std::copy(j.begin(), j.end(), f.begin() + static_cast<std::ptrdiff_t>(junk));
         }
         return b.chunks();
     },
     {"第2段流0的标准索引追加在文件末尾", "第2段流1的标准索引写在原索引处"}},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedOdml : public OdmlRepair, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedOdml, RepairLeavesEverySurvivingChunkFoundByTheIndexes) {
    const DamageCase& c = GetParam();
    OdmlBuilder b = threeSegments(false, c.junkPlaceholders);
    b.superIndexes(c.superIndexes);
    Bytes file = b.build().flat();
    const std::vector<OdmlChunk> survivors = c.damage(file, b);
    writeFile(avi, file);
    if (std::string(c.name) != "healthy") {
        // The damage is there for a reader that trusts the indexes.
        bool accepted = false;
        try {
            const OdmlView view = readOdml(avi);
            accepted = view.streams.size() == 2 &&
                       view.streams[0].chunks.size() + view.streams[1].chunks.size() == survivors.size();
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(accepted) << "the strict reader took the damaged file";
    }

    FakeWindow w;
    const repair::Report report = repair(w);
    ASSERT_EQ(report.result, repair::Result::Completed) << ::testing::PrintToString(w.lines);
    EXPECT_EQ(w.lines.front(), kStart);
    EXPECT_EQ(w.lines.back(), kDone);
    for (const std::string& part : c.mustLog)
        EXPECT_TRUE(contains(w.lines, part)) << part << " not in " << ::testing::PrintToString(w.lines);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
    expectFoundExactly(survivors);

    // The first segment's legacy index lists its chunks, offsets from its "movi".
    const Bytes after = readFile(avi);
    const AviLayout layout = readLayout(after);
    ASSERT_TRUE(layout.indexAt);
    std::vector<IndexRow> rows;
    for (const OdmlChunk& ch : survivors)
        if (ch.segment == 0)
            rows.push_back({ch.id, ch.keyFrame ? 0x10u : 0u,
                            static_cast<std::uint32_t>(ch.pos - layout.movieBase), ch.size});
    EXPECT_EQ(readIndex(after, *layout.indexAt), rows);

    // A second repair finds the file as the first left it.
    FakeWindow again;
    ASSERT_EQ(repair(again).result, repair::Result::Completed);
    EXPECT_EQ(readFile(avi), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedOdml, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Outcomes that are not a plain repair.

TEST_F(OdmlRepair, HealthyFileWithRightHeadersComesBackByteForByte) {
    OdmlBuilder b = threeSegments(true);
    const Bytes file = b.build().flat();
    writeFile(avi, file);
    FakeWindow w;
    ASSERT_EQ(repair(w).result, repair::Result::Completed) << ::testing::PrintToString(w.lines);
    EXPECT_EQ(readFile(avi), file);
}

// One damaged spot, one line (and one line naming its segment), however
// many chance "dc"/"wb" pairs the damaged bytes hold; the same frame count
// in another segment is another spot.
TEST_F(OdmlRepair, EachDamagedSpotIsLoggedOnce) {
    OdmlBuilder b = threeSegments();
    Bytes file = b.build().flat();
    // The first segment's last chunk (audio) and the second segment's first
    // (video) lost: no frame between the two spots, one in each segment.
    const OdmlChunk& lastOfFirst = nthInSegment(b, 0, 2 * kPairsPerSegment[0] - 1);
    for (int i = 0; i < 4; ++i) file[lastOfFirst.pos + i] = '@';
    const OdmlChunk& firstOfSecond = nthInSegment(b, 1, 0);
    for (int i = 0; i < 4; ++i) file[firstOfSecond.pos + i] = '@';
    // Then garbage full of chance pairs over the second segment's chunks 5 to 8.
    const OdmlChunk& from = nthInSegment(b, 1, 4);
    const OdmlChunk& to = nthInSegment(b, 1, 7);
    for (std::uint64_t i = from.pos; i < to.pos + 20; ++i) file[i] = "x7dc..wb"[i % 8];
    writeFile(avi, file);

    FakeWindow w;
    const repair::Report r = repair(w);
    ASSERT_EQ(r.result, repair::Result::Completed) << ::testing::PrintToString(w.lines);
    std::vector<std::string> damage;
    for (const std::string& line : w.lines)
        if (line.find("错误数据") != std::string::npos) damage.push_back(line);
    const std::uint32_t frames = kPairsPerSegment[0];
    // Chunks 2 and 3 of the second segment, a video and an audio chunk,
    // survive between its two spots.
    EXPECT_EQ(damage, (std::vector<std::string>{damageLine(frames), "该错误数据位于第1段", damageLine(frames),
                                                "该错误数据位于第2段", damageLine(frames + 1),
                                                "该错误数据位于第2段"}));
    // Each spot with its frame, its offset and its segment (from 0).
    EXPECT_EQ(r.damaged,
              (std::vector<repair::DamagedSpot>{
                  {frames, lastOfFirst.pos, 0}, {frames, firstOfSecond.pos, 1}, {frames + 1, from.pos, 1}}));
}

TEST_F(OdmlRepair, SuperIndexTooSmallIsReportedAndNothingIsWritten) {
    OdmlBuilder b(streams(), 2);  // room for two standard indexes, three needed
    b.superIndexes(false);
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        b.chunk("00dc", 50).chunk("01wb", 40);
    }
    Bytes file = b.build().flat();
    writeFile(avi, file);
    FakeWindow w;
    EXPECT_EQ(repair(w).result, repair::Result::Refused);
    EXPECT_EQ(w.lines, (std::vector<std::string>{kStart, "AVI 2.0文件,共3段",
                                                 "流0的超级索引空间不足,未写入任何数据"}));
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    EXPECT_TRUE(w.repairEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

TEST_F(OdmlRepair, RiffBehindTheOldIndexThatIsNoSegmentWeCanReadIsNotWrittenOver) {
    // The first segment's RIFF size and movie list size are both wrong, and
    // the "RIFF" behind the old "idx1" is not "AVIX": no segment we can
    // read, but something the new indexes, appended where the scan ended,
    // would overwrite.
    OdmlBuilder b = threeSegments();
    Bytes file = b.build().flat();
    const AviLayout layout = readLayout(file);
    set32(file, 4, 0xFFFFFFF0u);
    set32(file, layout.movieBase - 4, 0x7FFFFFF0u);
    file[static_cast<std::size_t>(b.segmentStarts()[1] + 11)] = 'Y';
    writeFile(avi, file);
    for (const bool dryRun : {false, true}) {
        FakeWindow w;
        w.setFileName(utf8FromPath(avi));
        repair::Options o = options();
        o.dryRun = dryRun;
        const repair::Report r = repair::run(w, w.path(), o);
        EXPECT_EQ(r.result, repair::Result::Refused) << ::testing::PrintToString(w.lines);
        EXPECT_EQ(r.reason, repair::Reason::HiddenSegment);
        // Its own line, with where the hidden "RIFF" is, and not the line
        // of a file type the repair does not take on.
        EXPECT_EQ(w.lines.back(), "旧idx1索引之后的偏移" + std::to_string(b.segmentStarts()[1]) +
                                      "处另有一个RIFF段,新索引会覆盖它,未写入任何数据");
        EXPECT_EQ(readFile(avi), file);
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
        EXPECT_TRUE(w.repairEnabled);
    }
}

TEST_F(OdmlRepair, LegacyIndexThatDoesNotFitBeforeTheNextSegmentIsLeftAsItWas) {
    // No "idx1" behind the first movie list: the second segment follows it
    // directly, and a new index there would overwrite that segment.
    OdmlBuilder b = threeSegments();
    b.legacyIndex(false).superIndexes(false);
    const Bytes file = b.build().flat();
    writeFile(avi, file);
    const AviLayout before = readLayout(file);
    FakeWindow w;
    ASSERT_EQ(repair(w).result, repair::Result::Completed) << ::testing::PrintToString(w.lines);
    EXPECT_TRUE(contains(w.lines, "第1段的新idx1索引放不下(下一段紧随其后),保留原索引"));
    const Bytes after = readFile(avi);
    EXPECT_EQ(readLayout(after).movieSize, before.movieSize);
    EXPECT_FALSE(readLayout(after).indexAt);
    expectFoundExactly(b.chunks());
}

TEST_F(OdmlRepair, SegmentsOfThousandsOfChunksAreIndexedInBatches) {
    // The standard indexes are built from the temporary index a few
    // thousand entries at a time: segments of 5,000 and 9,001 chunks of
    // three interleaved streams cross those batches at every place.
    std::vector<StreamSpec> three = streams();
    three.push_back({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    OdmlBuilder b(three);
    b.superIndexes(false);
    for (int i = 0; i < 5000; ++i) b.chunk(i % 3 == 2 ? "02dc" : i % 2 ? "01wb" : "00dc", 16 + i % 5 * 4);
    b.newSegment();
    for (int i = 0; i < 9001; ++i) b.chunk(i % 7 == 0 ? "02dc" : "01wb", 8 + i % 3 * 4, i % 11 ? 0x40 : 0);
    b.newSegment().chunk("00dc", 20);
    writeFile(avi, b.build().flat());
    FakeWindow w;
    ASSERT_EQ(repair(w).result, repair::Result::Completed) << ::testing::PrintToString(w.lines);
    const OdmlView view = readOdml(avi);
    ASSERT_EQ(view.streams.size(), 3u);
    for (unsigned n = 0; n < 3; ++n) {
        std::vector<OdmlChunk> expected;
        for (const OdmlChunk& c : b.chunks())
            if (static_cast<unsigned>(c.id[1] - '0') == n) expected.push_back(c);
        EXPECT_EQ(view.streams[n].chunks, expected) << "stream " << n;
    }
}

TEST_F(OdmlRepair, StopDuringTheSecondSegmentLeavesTheFileUnchanged) {
    OdmlBuilder b = threeSegments();
    b.superIndexes(false);
    const Bytes file = b.build().flat();
    writeFile(avi, file);
    FakeWindow w;
    // The first segment takes one pump per chunk and a few more.
    w.stopAfterPumps(2 * kPairsPerSegment[0] + 6);
    EXPECT_EQ(repair(w).result, repair::Result::Stopped);
    EXPECT_EQ(w.lines.back(), "用户中断了文件修复");
    EXPECT_EQ(readFile(avi), file);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

// Every file operation of a clean run is made to fail in turn, on a file
// whose last segment was cut off (so that the write-back appends, rewrites
// in place and fills in the super indexes), and on one cut inside its first
// segment (one segment, "idx1" behind the appended standard indexes). Each run either completes with
// the clean run's bytes, or says why it failed without claiming success,
// leaves every byte as it was or as the clean run wrote it, removes the
// temporary index, and leaves a file that a healthy second run repairs to
// the clean result.
TEST_F(OdmlRepair, EveryFailingOperationIsReportedAndHarmless) {
    struct Cut {
        const char* name;
        unsigned segment;
    };
    for (const Cut c : {Cut{"cut in the third segment", 2}, Cut{"cut in the first: one segment", 0}}) {
        SCOPED_TRACE(c.name);
        OdmlBuilder b = threeSegments();
        b.superIndexes(false);
        Bytes original = b.build().flat();
        const OdmlChunk& cut = nthInSegment(b, c.segment, 9);
        original.resize(static_cast<std::size_t>(cut.pos + 8 + cut.size / 2));

        auto runWith = [&](const Bytes& input, avi::FileSystem* fileSystem, FakeWindow& w) {
            fs::remove(dir / "~temp.idx");
            writeFile(avi, input);
            repair::Options o = options();
            o.fileSystem = fileSystem;
            w.setFileName(utf8FromPath(avi));
            return repair::run(w, w.path(), o).result;
        };
        FaultyFileSystem faulty;
        faulty.setTracing(true);
        faulty.setSyncToDisk(false);
        FaultyFileSystem healthy;
        healthy.setSyncToDisk(false);
        FakeWindow cleanWindow;
        ASSERT_EQ(runWith(original, &faulty, cleanWindow), repair::Result::Completed);
        const Bytes clean = readFile(avi);
        const std::uint64_t operations = faulty.operations();
        const std::vector<FsOp> trace = faulty.trace();
        ASSERT_GT(std::count(trace.begin(), trace.end(), FsOp::Write), 8);

        for (std::uint64_t k = 1; k <= operations; ++k) {
            SCOPED_TRACE("failing operation " + std::to_string(k) + " (" + fsOpName(trace[k - 1]) + ")");
            faulty.reset();
            faulty.failAt(k);
            FakeWindow w;
            const repair::Result result = runWith(original, &faulty, w);
            faulty.failAt(0);
            const Bytes after = readFile(avi);
            EXPECT_FALSE(fs::exists(dir / "~temp.idx") && result != repair::Result::Failed);
            if (result == repair::Result::Completed) {
                EXPECT_EQ(after, clean);
                continue;
            }
            EXPECT_EQ(result, repair::Result::Failed);
            EXPECT_FALSE(contains(w.lines, kDone)) << "failure reported as success";
            ASSERT_LE(after.size(), clean.size());
            std::size_t stray = 0;
            for (std::size_t i = 0; i < after.size(); ++i) {
                const std::uint8_t before = i < original.size() ? original[i] : 0;
                if (after[i] != before && after[i] != clean[i]) ++stray;
            }
            EXPECT_EQ(stray, 0u);
            FakeWindow retry;
            EXPECT_EQ(runWith(after, &healthy, retry), repair::Result::Completed);
            EXPECT_EQ(readFile(avi), clean) << "a second run after the failure gives another result";
        }
    }
}

// A segment beyond 4 GiB: positions in the super index and the standard
// indexes' base offsets are 64-bit. The file is sparse: the long "JUNK"
// stretches take no disk space.
TEST_F(OdmlRepair, SegmentBeyondFourGibibytesIsIndexedWith64BitPositions) {
    OdmlBuilder b(streams());
    b.superIndexes(false);
    b.chunk("00dc", 120).chunk("01wb", 400).chunk("00dc", 130, 0x40);
    b.newSegment().chunk("00dc", 140).junk(0xC0000000u).chunk("01wb", 404);
    b.newSegment().junk(0x80000000u).chunk("00dc", 150).chunk("01wb", 408).chunk("00dc", 160, 0x40);
    const SparseFile sparse = b.build();
    ASSERT_GT(b.chunks().back().pos, std::uint64_t{1} << 32);
    try {
        sparse.write(avi);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "cannot make a sparse file of " << sparse.size << " bytes here: " << e.what();
    }
    // The recording was cut inside its last chunk, beyond 4 GiB: the
    // standard indexes of the last segment are missing and its sizes wrong.
    // The chunk is kept with its recorded size, as at the end of any file.
    fs::resize_file(avi, b.chunks().back().pos + 8 + 80);
    FakeWindow w;
    ASSERT_EQ(repair(w).result, repair::Result::Completed) << ::testing::PrintToString(w.lines);
    EXPECT_TRUE(contains(w.lines, "第3段流0的标准索引追加在文件末尾"));
    expectFoundExactly(b.chunks());
}

}  // namespace
}  // namespace tolvane::test

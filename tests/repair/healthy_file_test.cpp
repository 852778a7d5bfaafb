// A file whose own indexes already hold every chunk, with the flags the
// repair would give, comes out of a repair byte for byte as it went in, its
// modification time too, and the report says nothing changed. Where one
// header field is wrong, that field changes and nothing else. This holds on
// both ways through the repair: a single movie list with "idx1", and an
// AVI 2.0 file with standard and super indexes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/log_lines.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// A field of four bytes that the repair must set to `value`.
struct Fix {
    std::uint64_t at;
    std::uint32_t value;
};

struct HealthyCase {
    const char* name;
    // Builds the file; returns the fields the repair must change (none for
    // a file that is right as it is).
    std::function<std::vector<Fix>(Bytes& file)> make;
};

// DIV3 video (key frames by the first byte) and PCM audio, 8 pairs, with
// headers that count them right and the writer's "idx1".
constexpr int kPairs = 8;
constexpr std::uint32_t kAudioBytes = kPairs * 400;

AviBuilder ordinary(bool odml = false, std::uint32_t superIndexSlots = 0) {
    AviBuilder b;
    b.stream({.type = "vids",
              .handler = "DIV3",
              .scale = 1,
              .rate = 25,
              .length = kPairs,
              .superIndexSlots = superIndexSlots,
              .superIndexAsJunk = true});
    b.stream({.type = "auds",
              .handler = "",
              .scale = 1,
              .rate = 44100,
              .length = kAudioBytes / 4,
              .sampleSize = 4,
              .formatTag = 1,
              .superIndexSlots = superIndexSlots,
              .superIndexAsJunk = true});
    b.totalFrames(kPairs);
    if (odml) b.odml(kPairs);
    for (int i = 0; i < kPairs; ++i)
        b.chunk("00dc", 100 + 10 * i, i % 4 == 0 ? 0x00 : 0x40).chunk("01wb", 400);
    b.withIndex();
    return b;
}

// Where stream n's dwLength is.
std::uint64_t lengthAt(const Bytes& file, unsigned n) { return readLayout(file).streams.at(n).headerAt + 32; }

// The position of "dmlh"'s frame count in a file made by ordinary(true).
std::uint64_t dmlhAt(const Bytes& file) {
    for (std::uint64_t i = 12; i + 8 < file.size(); ++i)
        if (file[i] == 'd' && file[i + 1] == 'm' && file[i + 2] == 'l' && file[i + 3] == 'h') return i + 8;
    throw std::runtime_error("no dmlh");
}

// Three AVI 2.0 segments, indexed as a writer that closed the file leaves them.
OdmlBuilder threeSegments() {
    std::vector<StreamSpec> streams = {
        {.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25, .length = 3 * kPairs},
        {.type = "auds",
         .handler = "",
         .scale = 1,
         .rate = 44100,
         .length = 3 * kAudioBytes / 4,
         .sampleSize = 4,
         .formatTag = 1}};
    OdmlBuilder b(streams);
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < kPairs; ++i)
            b.chunk("00dc", 100 + 10 * i, i % 4 == 0 ? 0x00 : 0x40).chunk("01wb", 400);
    }
    return b;
}

const HealthyCase kCases[] = {
    {"ordinary",
     [](Bytes& f) {
         f = ordinary().build();
         return std::vector<Fix>{};
     }},
    // The writer flagged some frames otherwise than the first-byte rule
    // would, and its audio not at all: its flags stand.
    {"writers_own_flags",
     [](Bytes& f) {
         AviBuilder b = ordinary();
         f = b.build();
         const std::uint64_t index = b.movieEnd() + 8;
         for (std::size_t i = 0; i < b.chunks().size(); ++i)
             set32(f, index + 16 * i + 4, i % 3 == 0 ? 0x10 : (i % 3 == 1 ? 0 : 0x11));
         return std::vector<Fix>{};
     }},
    // Offsets counted from the start of the file, as GStreamer writes them.
    {"index_offsets_from_the_file_start",
     [](Bytes& f) {
         AviBuilder b = ordinary();
         f = b.build();
         const std::uint64_t index = b.movieEnd() + 8;
         for (std::size_t i = 0; i < b.chunks().size(); ++i)
             set32(f, index + 16 * i + 8, b.chunks()[i].offset + b.movieBase());
         return std::vector<Fix>{};
     }},
    // Padding behind the index, inside the RIFF chunk.
    {"junk_behind_the_index",
     [](Bytes& f) {
         AviBuilder b = ordinary();
         b.trailer(chunkBytes("JUNK", Bytes(301, 0)));
         f = b.build();
         set32(f, 4, static_cast<std::uint32_t>(f.size() - 8));
         return std::vector<Fix>{};
     }},
    // An AVI 2.0 header with no room for super indexes, as OpenCV writes it:
    // an ordinary file with "dmlh".
    {"odml_header_without_room",
     [](Bytes& f) {
         f = ordinary(true).build();
         return std::vector<Fix>{};
     }},
    // Room for super indexes that were never used, as GStreamer leaves it
    // in a file that stayed small.
    {"odml_header_with_unused_placeholders",
     [](Bytes& f) {
         f = ordinary(true, 4).build();
         return std::vector<Fix>{};
     }},
    {"audio_length_one_sample_short",
     [](Bytes& f) {
         f = ordinary().build();
         set32(f, lengthAt(f, 1), kAudioBytes / 4 - 1);
         return std::vector<Fix>{{lengthAt(f, 1), kAudioBytes / 4}};
     }},
    // PCM whose dwSampleSize is one channel's sample (2) and nBlockAlign the
    // stereo block (4): readers count its length in either unit, and the
    // writer's stands in both.
    {"pcm_sample_size_below_block_length_in_blocks",
     [](Bytes& f) {
         f = ordinary().build();
         set32(f, readLayout(f).streams.at(1).headerAt + 44, 2);
         return std::vector<Fix>{};
     }},
    {"pcm_sample_size_below_block_length_in_samples",
     [](Bytes& f) {
         f = ordinary().build();
         set32(f, readLayout(f).streams.at(1).headerAt + 44, 2);
         set32(f, lengthAt(f, 1), kAudioBytes / 2);
         return std::vector<Fix>{};
     }},
    // "rec " lists that the writer's index lists, flagged as lists, in front
    // of their chunks: the new index keeps those entries.
    {"rec_lists_in_the_index",
     [](Bytes& f) {
         AviBuilder b;
         b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25, .length = kPairs});
         b.stream({.type = "auds",
                   .handler = "",
                   .scale = 1,
                   .rate = 44100,
                   .length = kAudioBytes / 4,
                   .sampleSize = 4,
                   .formatTag = 1});
         b.totalFrames(kPairs);
         for (int i = 0; i < kPairs; ++i)
             b.beginRec().chunk("00dc", 100 + 10 * i, i % 4 == 0 ? 0x00 : 0x40).chunk("01wb", 400).endRec();
         f = b.withIndex().withRecEntries().build();
         return std::vector<Fix>{};
     }},
    {"total_frames_wrong",
     [](Bytes& f) {
         f = ordinary().build();
         set32(f, 48, 7777);
         return std::vector<Fix>{{48, kPairs}};
     }},
    // A copy of a longer file cut right behind its index.
    {"riff_size_claims_more",
     [](Bytes& f) {
         f = ordinary().build();
         set32(f, 4, static_cast<std::uint32_t>(f.size() + 5000 - 8));
         return std::vector<Fix>{{4, static_cast<std::uint32_t>(f.size() - 8)}};
     }},
    {"dmlh_of_an_ordinary_file_wrong",
     [](Bytes& f) {
         f = ordinary(true).build();
         set32(f, dmlhAt(f), 3);
         return std::vector<Fix>{{dmlhAt(f), kPairs}};
     }},
    {"odml_three_segments",
     [](Bytes& f) {
         f = threeSegments().build().flat();
         return std::vector<Fix>{};
     }},
    // The writer's standard indexes call some frames key frames that the
    // first-byte rule would not (bit 31 of the size clear), and the other
    // way round: their flags stand too.
    {"odml_writers_own_flags",
     [](Bytes& f) {
         OdmlBuilder b = threeSegments();
         f = b.build().flat();
         for (const auto& ix : b.standardIndexChunks()) {
             if (ix.stream != 0) continue;
             for (std::uint64_t e = ix.pos + 8 + 24 + 4; e < ix.pos + 8 + ix.size; e += 16)
                 set32(f, e, get32(f, e) ^ 0x80000000u);
         }
         // The first segment's "idx1" says the same as its standard index.
         const AviLayout layout = readLayout(f);
         const std::uint64_t index = *layout.indexAt + 8;
         for (std::uint64_t e = index; e < index + get32(f, *layout.indexAt + 4); e += 16) {
             if (f[e + 2] != 'd') continue;
             const std::uint64_t chunk = layout.movieBase + get32(f, e + 8);
             for (const auto& ix : b.standardIndexChunks()) {
                 if (ix.stream != 0 || ix.segment != 0) continue;
                 const std::uint64_t base = get32(f, ix.pos + 8 + 12);
                 for (std::uint64_t k = ix.pos + 8 + 24; k < ix.pos + 8 + ix.size; k += 8)
                     if (base + get32(f, k) == chunk + 8)
                         set32(f, e + 4, get32(f, k + 4) & 0x80000000u ? 0 : 0x10);
             }
         }
         return std::vector<Fix>{};
     }},
    // The writer's "idx1" calls no audio chunk a key frame, its standard
    // indexes call every one a key frame (as a DV capture program writes
    // them): each index keeps its own.
    {"odml_idx1_and_standard_index_flags_differ",
     [](Bytes& f) {
         f = threeSegments().build().flat();
         const AviLayout layout = readLayout(f);
         const std::uint64_t index = *layout.indexAt + 8;
         for (std::uint64_t e = index; e < index + get32(f, *layout.indexAt + 4); e += 16)
             if (f[e + 2] == 'w') set32(f, e + 4, 0);
         return std::vector<Fix>{};
     }},
    // Standard indexes whose base offset is their stream's first chunk in
    // the segment (as a DV capture program writes them), not "movi".
    {"odml_standard_index_base_at_the_first_chunk",
     [](Bytes& f) {
         OdmlBuilder b = threeSegments();
         f = b.build().flat();
         for (const auto& ix : b.standardIndexChunks()) {
             const std::uint64_t head = ix.pos + 8;
             const std::uint32_t base = get32(f, head + 12);
             const std::uint32_t first = base + get32(f, head + 24) - 8;
             for (std::uint64_t k = head + 24; k < ix.pos + 8 + ix.size; k += 8)
                 if (get32(f, k + 4) != 0) set32(f, k, get32(f, k) + base - first);
             set32(f, head + 12, first);
         }
         return std::vector<Fix>{};
     }},
    {"odml_dmlh_wrong",
     [](Bytes& f) {
         f = threeSegments().build().flat();
         set32(f, dmlhAt(f), 5);
         return std::vector<Fix>{{dmlhAt(f), 3 * kPairs}};
     }},
};

void PrintTo(const HealthyCase& c, std::ostream* os) { *os << c.name; }

class HealthyFiles : public testing::TestWithParam<HealthyCase> {};

// A dry run on the file: whether a repair would change it, and whether its
// log ends in the verdict that the file is whole.
struct Foretold {
    bool changed;
    bool saysWhole;
};

Foretold dryRun(const fs::path& avi) {
    FakeWindow w(utf8FromPath(avi));
    const repair::Report report = repair::run(w, w.path(), repair::Options{.dryRun = true});
    EXPECT_EQ(report.result, repair::Result::Completed) << testing::PrintToString(w.lines);
    return {report.changed, !w.lines.empty() && w.lines.back() == kWhole};
}

TEST_P(HealthyFiles, ChangeOnlyWhatIsWrong) {
    Bytes before;
    const std::vector<Fix> fixes = GetParam().make(before);
    TempDir dir;
    const fs::path avi = dir / "movie.avi";
    writeFile(avi, before);
    // A time in the past, so that any write would show in it.
    const auto past = fs::last_write_time(avi) - std::chrono::hours(48);
    fs::last_write_time(avi, past);

    // The dry run foretells whether the repair will change anything.
    const Foretold foretold = dryRun(avi);
    EXPECT_EQ(foretold.changed, !fixes.empty());
    EXPECT_EQ(foretold.saysWhole, fixes.empty());

    FakeWindow w(utf8FromPath(avi));
    const repair::Report report = repair::run(w, w.path(), repair::Options{.tempPath = dir / "~temp.idx"});
    ASSERT_EQ(report.result, repair::Result::Completed) << testing::PrintToString(w.lines);
    EXPECT_EQ(w.lines.back(), kDone);
    // The verdict: a file left as it was says so, just before the last line.
    const bool saysWhole = w.lines.size() >= 2 && w.lines[w.lines.size() - 2] == kWhole;
    EXPECT_EQ(saysWhole, fixes.empty()) << testing::PrintToString(w.lines);
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));

    Bytes expected = before;
    for (const Fix& fix : fixes) set32(expected, fix.at, fix.value);
    const Bytes after = readFile(avi);
    ASSERT_EQ(after.size(), expected.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != expected[i] && ++wrong <= 5)
            ADD_FAILURE() << "byte " << i << ": " << int(after[i]) << ", expected " << int(expected[i]);
    }
    EXPECT_EQ(report.changed, !fixes.empty());
    if (fixes.empty()) {
        EXPECT_EQ(fs::last_write_time(avi), past) << "a file left as it was was written to";
    }
    // Once repaired, the file is whole.
    const Foretold again = dryRun(avi);
    EXPECT_FALSE(again.changed);
    EXPECT_TRUE(again.saysWhole);
}

INSTANTIATE_TEST_SUITE_P(Cases, HealthyFiles, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::test

// Finding the RIFF segments of an AVI 2.0 file and the reserved space for
// the super indexes, on files built byte by byte and then bent.

#include "repair/segments.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avi/file.h"
#include "support/avi_builder.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

// An AVI 2.0 file with one video stream and three segments of two chunks each. The data sizes 40
// to 45 give every chunk a length of its own, and the second chunk of each segment carries the
// flag 0x40.
OdmlBuilder threeSegments() {
    OdmlBuilder b(std::vector<StreamSpec>{{.type = "vids", .handler = "DIV3"}});
    b.chunk("00dc", 40).chunk("00dc", 41, 0x40);
    b.newSegment().chunk("00dc", 42).chunk("00dc", 43, 0x40);
    b.newSegment().chunk("00dc", 44).chunk("00dc", 45, 0x40);
    return b;
}

// A movie list's size field: 4 bytes in front of its "movi" type.
std::uint64_t movieSizeAt(const Bytes& f, std::uint64_t from) {
    const std::string all(f.begin(), f.end());
    // Looks for the first "movi" at or after `from` and steps back 4 bytes to the list's size
    // field. In a segment that opens RIFF, size, "AVIX", "LIST", the size field lands at the
    // segment start plus 16.
    return all.find("movi", static_cast<std::size_t>(from)) - 4;
}

using Starts = std::vector<std::uint64_t>;

// One bent file: the name becomes the test's name, and `bend` changes the bytes in place.
struct SegmentCase {
    const char* name;
    // Bends the file (segments at s[0], s[1], s[2]); returns the segment
    // starts expected.
    std::function<Starts(Bytes&, const Starts& s)> bend;
};

// The offsets used below, within a segment: +4 is the RIFF size, +8 to +11 the form type, +12
// "LIST" and +16 the movie list's size.
const SegmentCase kSegmentCases[] = {
    {"as_written", [](Bytes&, const Starts& s) { return s; }},
    {"last_riff_size_zero",
     [](Bytes& f, const Starts& s) {
         set32(f, s[2] + 4, 0);
         return s;
     }},
    {"last_riff_size_beyond_the_end",
     [](Bytes& f, const Starts& s) {
         set32(f, s[2] + 4, 0xFFFFFFF0u);
         return s;
     }},
    {"last_movie_list_size_zero",
     [](Bytes& f, const Starts& s) {
         set32(f, s[2] + 16, 0);
         return s;
     }},
    {"cut_inside_the_third_segment_header",
     [](Bytes& f, const Starts& s) {
         // Keeps 14 bytes of the third segment: its RIFF id, size, "AVIX" and half of "LIST". Such
         // a stub is not counted, so the second segment runs to the end.
         f.resize(static_cast<std::size_t>(s[2] + 14));
         return Starts{s[0], s[1]};
     }},
    {"second_segment_not_avix",
     [](Bytes& f, const Starts& s) {
         // The last letter of the second segment's form type, so "AVIX" no longer reads as "AVIX".
         // Only the first segment is found, and it spans the whole file.
         f[static_cast<std::size_t>(s[1] + 11)] = 'Y';
         return Starts{0};
     }},
    // A wrong RIFF size in front of a segment that is there: the movie
    // list's size (and "idx1" behind it in the first segment) still leads on.
    {"first_riff_size_hostile",
     [](Bytes& f, const Starts& s) {
         set32(f, 4, 0xFFFFFFFFu);
         return s;
     }},
    {"middle_riff_size_zero",
     [](Bytes& f, const Starts& s) {
         set32(f, s[1] + 4, 0);
         return s;
     }},
    {"middle_riff_size_short",
     [](Bytes& f, const Starts& s) {
         // 8 + 20 bytes ends inside the segment's own movie list, well short of the third RIFF,
         // and all three segments must still be found.
         set32(f, s[1] + 4, 20);
         return s;
     }},
    {"middle_riff_and_movie_list_sizes_wrong",
     [](Bytes& f, const Starts& s) {
         set32(f, s[1] + 4, 0);
         // With both sizes in the middle segment gone, nothing leads to the third segment, and the
         // second one takes the rest of the file.
         set32(f, movieSizeAt(f, s[1]), 0);
         return Starts{s[0], s[1]};
     }},
    {"first_riff_and_movie_list_sizes_wrong",
     [](Bytes& f, const Starts&) {
         set32(f, 4, 0xFFFFFFFFu);
         set32(f, movieSizeAt(f, 0), 0x7FFFFFFFu);
         return Starts{0};
     }},
    {"movie_list_behind_junk",
     [](Bytes& f, const Starts& s) {
         // "JUNK" <4> xxxx in front of the second movie list, the segment 12 bytes longer.
         Bytes junk;
         putText(junk, "JUNK");
         put32(junk, 4);
         put32(junk, 0);
         // Twelve bytes go in just behind "AVIX", in front of the movie list. The RIFF size grows
         // by the same twelve, so it still leads to the third segment, which now starts 12 bytes
         // later.
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(s[1] + 12), junk.begin(), junk.end());
         set32(f, s[1] + 4, get32(f, static_cast<std::size_t>(s[1] + 4)) + 12);
         return Starts{s[0], s[1], s[2] + 12};
     }},
};

class FindSegments : public testing::TestWithParam<SegmentCase> {};

// Each bent file is written to disk and read back through the stdio backend. The segments must
// come back in order and touch end to start, and the last must end at the file size. The check on
// `movieBase` covers every segment but the first.
TEST_P(FindSegments, FollowsTheRiffSizesAndRunsTheLastToTheEndOfTheFile) {
    OdmlBuilder b = threeSegments();
    Bytes f = b.build().flat();
    const std::vector<std::uint64_t> expected = GetParam().bend(f, b.segmentStarts());
    TempDir dir;
    writeFile(dir / "a.avi", f);
    auto file = avi::openWith(avi::Backend::Stdio, dir / "a.avi", avi::OpenMode::Read);
    ASSERT_TRUE(file);
    const auto segments = repair::findSegments(*file, f.size());
    std::vector<std::uint64_t> starts;
    for (const auto& s : segments) starts.push_back(s.start);
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(segments.back().end, f.size());
    for (std::size_t i = 1; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i - 1].end, segments[i].start);
        EXPECT_EQ(std::string(f.begin() + static_cast<std::ptrdiff_t>(segments[i].movieBase),
                              f.begin() + static_cast<std::ptrdiff_t>(segments[i].movieBase + 4)),
                  "movi");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindSegments, testing::ValuesIn(kSegmentCases),
                         [](const testing::TestParamInfo<SegmentCase>& info) { return info.param.name; });

TEST(SuperIndexSpace, TakesIndxBeforeJunkAndNothingThatLeavesItsList) {
    // LIST <size> strl, then the sub-chunks under test.
    auto list = [](const std::vector<std::pair<std::string, std::uint32_t>>& subs, std::uint32_t extra = 0) {
        Bytes l;
        putText(l, "LIST");
        put32(l, 0);
        putText(l, "strl");
        for (const auto& [id, size] : subs) {
            putText(l, id);
            put32(l, size);
            l.insert(l.end(), std::min<std::uint32_t>(size, 64) + (size & 1), 0);
        }
        set32(l, 4, static_cast<std::uint32_t>(l.size() - 8 + extra));
        return l;
    };
    TempDir dir;
    auto find = [&](const Bytes& l) {
        writeFile(dir / "l.bin", l);
        auto file = avi::openWith(avi::Backend::Stdio, dir / "l.bin", avi::OpenMode::Read);
        // The list starts at offset 0, and its own size field bounds the search.
        return repair::findSuperIndexSpace(*file, 0, get32(l, 4));
    };
    const auto a = find(list({{"strh", 56}, {"strf", 40}, {"JUNK", 24}, {"indx", 40}}));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isIndex);
    // 12 for "LIST", size and "strl", plus 8 + 56 for strh, plus 8 + 40 for strf, plus 8 + 24 for
    // JUNK, gives 156. That is the header of indx, which wins over the JUNK in front of it.
    EXPECT_EQ(a->pos, 12u + 64 + 48 + 32);
    EXPECT_EQ(a->size, 40u);

    const auto b = find(list({{"strh", 56}, {"strf", 41}, {"JUNK", 24}}));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->isIndex);
    // strf's odd 41 is padded to 8 + 41 + 1 = 50, which puts the JUNK header at 126.
    EXPECT_EQ(b->pos, 12u + 64 + 50);

    // A "JUNK" whose size runs past the end of its list is no place to write.
    Bytes c = list({{"strh", 56}, {"JUNK", 24}});
    // Offset 12 + 64 + 4 is the JUNK chunk's size field.
    set32(c, 12 + 64 + 4, 1000);
    EXPECT_FALSE(find(c));
}

// <id> <size> and `fill` zero bytes of data.
Bytes chunkBytes(const std::string& id, std::uint32_t size, std::size_t fill) {
    // The declared size and the bytes written are given apart, so a case can make them disagree.
    return rawChunk(id, size, Bytes(fill, 0));
}

std::unique_ptr<avi::File> openBytes(const TempDir& dir, const Bytes& bytes) {
    // Every call writes the same name, so each case replaces the one before it.
    writeFile(dir / "walk.bin", bytes);
    return avi::openWith(avi::Backend::Stdio, dir / "walk.bin", avi::OpenMode::Read);
}

// From offset 0, the next "RIFF" is looked for 8 + size bytes on, or one byte further for an odd
// size. For size 3 that gives 12 where the writer padded and 11 where it did not.
TEST(NextRiffBySize, TheRiffIdWhereTheSizeEndsOrOnePadByteOn) {
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"even size", concat({chunkBytes("RIFF", 4, 4), chunkBytes("RIFF", 4, 4)}), 12},
        {"odd size, the writer padded", concat({chunkBytes("RIFF", 3, 4), chunkBytes("RIFF", 4, 4)}), 12},
        {"odd size, no pad byte", concat({chunkBytes("RIFF", 3, 3), chunkBytes("RIFF", 4, 4)}), 11},
        {"something else there", concat({chunkBytes("RIFF", 4, 4), chunkBytes("JUNK", 4, 4)}), std::nullopt},
        {"a size past the end of the file",
         concat({chunkBytes("RIFF", 0xFFFFFFFF, 4), chunkBytes("RIFF", 0, 0)}), std::nullopt},
        {"a file cut inside the size field", Bytes{'R', 'I', 'F', 'F', 4, 0}, std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = openBytes(dir, c.file);
        ASSERT_TRUE(file);
        EXPECT_EQ(repair::nextRiffBySize(*file, 0, c.file.size()), c.expected);
    }
}

// Searched from offset 1, idx1 (8 + 16) and one JUNK (8 + 2) are skipped to reach 2 + 24 + 10 =
// 36. Three JUNK chunks (2 + 30) are passed over, while a fourth or any LIST ends the search with
// nothing found.
TEST(RiffBehind, PastAnOldIndexAndPaddingOnlyAndOnlyAFewChunks) {
    const Bytes riff = chunkBytes("RIFF", 4, 4);
    const Bytes junk = chunkBytes("JUNK", 2, 2);
    struct Case {
        const char* name;
        Bytes file;  // searched from offset 1
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"directly at an odd start", concat({{0}, riff}), 1},
        {"on the even place behind an odd start", concat({{0, 0}, riff}), 2},
        {"behind idx1 and JUNK", concat({{0, 0}, chunkBytes("idx1", 16, 16), junk, riff}), 2 + 24 + 10},
        {"behind a chunk of another kind", concat({{0, 0}, chunkBytes("LIST", 4, 4), riff}), std::nullopt},
        {"behind more filler than a writer puts there", concat({{0, 0}, junk, junk, junk, junk, riff}),
         std::nullopt},
        {"behind the most filler a writer puts there", concat({{0, 0}, junk, junk, junk, riff}), 2 + 30},
        {"behind filler whose size leads past the end",
         concat({{0, 0}, chunkBytes("JUNK", 0xFFFFFFFF, 0), riff}), std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = openBytes(dir, c.file);
        ASSERT_TRUE(file);
        EXPECT_EQ(repair::riffBehind(*file, 1, c.file.size()), c.expected);
    }
}

}  // namespace
}  // namespace tolvane::test

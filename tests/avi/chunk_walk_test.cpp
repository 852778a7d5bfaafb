// The one chunk walker over damaged lists built from bytes: where it steps,
// what it hands out, and why it stops, whatever the sizes say.
#include "avi/chunk_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/avi_builder.h"

namespace tolvane::avi {
namespace {

using test::Bytes;

using test::concat;
using test::rawChunk;

// "LIST" <size of type and body> <type> <body>
Bytes list(const std::string& type, const Bytes& body) {
    Bytes typed;
    test::putText(typed, type);
    typed.insert(typed.end(), body.begin(), body.end());
    return rawChunk("LIST", static_cast<std::uint32_t>(typed.size()), typed);
}

struct Seen {
    std::string id;
    std::uint64_t pos;
    std::uint32_t size;
    bool fits;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.id << "@" << s.pos << " size " << s.size << (s.fits ? "" : " (does not fit)");
}

std::string idText(const FourCC& id) { return std::string(id.s, 4); }

struct Walked {
    std::vector<Seen> chunks;
    WalkEnd end;
    std::uint64_t position;
};

Walked walkAll(ChunkWalker walk) {
    Walked w;
    while (const auto c = walk.next()) w.chunks.push_back({idText(c->id), c->pos, c->size, c->fits});
    w.end = walk.ended();
    w.position = walk.position();
    // An ended walk stays ended.
    EXPECT_FALSE(walk.next().has_value());
    return w;
}

class FileFixture {
public:
    explicit FileFixture(const Bytes& bytes) {
        test::writeFile(path_, bytes);
        file_ = FileSystem::real().open(path_, OpenMode::Read);
        EXPECT_NE(file_, nullptr);
    }
    File& file() { return *file_; }

private:
    test::TempDir dir_;
    std::filesystem::path path_ = dir_ / "walk.bin";
    std::unique_ptr<File> file_;
};

constexpr std::uint64_t kToFileEnd = std::numeric_limits<std::uint64_t>::max() - 1;

struct Case {
    const char* name;
    Bytes file;
    // The list walked: its "LIST" id at listPos; or, without one, the
    // range [begin, end) (kToFileEnd: the file's size).
    bool asList;
    std::uint64_t listPos, begin, end;
    WalkOptions options;
    std::vector<Seen> expected;
    WalkEnd end_;
    std::uint64_t position;  // where the walk stood when it ended
};

// A list at 0 whose body holds the given chunks.
Case inList(const char* name, const Bytes& file, std::vector<Seen> expected, WalkEnd end,
            std::uint64_t position, WalkOptions options = {}) {
    return Case{name, file, true, 0, 0, 0, options, std::move(expected), end, position};
}

Case inRange(const char* name, const Bytes& file, std::uint64_t begin, std::uint64_t end,
             std::vector<Seen> expected, WalkEnd ended, std::uint64_t position, WalkOptions options = {}) {
    return Case{name, file, false, 0, begin, end, options, std::move(expected), ended, position};
}

std::vector<Case> cases() {
    const Bytes odd = rawChunk("oddc", 3, {'x', 'y', 'z'});
    std::vector<Case> out;
    out.push_back(inList("an odd size steps over its pad byte",
                         list("test", concat({odd, {0xEE}, rawChunk("next", 0)})),
                         {{"oddc", 12, 3, true}, {"next", 24, 0, true}}, WalkEnd::RangeEnd, 32));
    out.push_back(
        inList("without padding the step is the size alone", list("test", concat({odd, rawChunk("next", 0)})),
               {{"oddc", 12, 3, true}, {"next", 23, 0, true}}, WalkEnd::RangeEnd, 31, {Step::Exact}));
    out.push_back(inList("the last chunk's pad byte may lie past the list's end", list("test", odd),
                         {{"oddc", 12, 3, true}}, WalkEnd::RangeEnd, 24));
    out.push_back(inList(
        "a size running past the list's end is handed out and ends the walk",
        concat({list("test", concat({rawChunk("good", 2, {1, 2}), rawChunk("long", 40, {1, 2, 3, 4})})),
                rawChunk("next", 0)}),
        {{"good", 12, 2, true}, {"long", 22, 40, false}}, WalkEnd::Overrun, 34));
    out.push_back(inRange("a size running past the file's end",
                          concat({rawChunk("good", 0), rawChunk("long", 1000, {1, 2, 3, 4})}), 0, kToFileEnd,
                          {{"good", 0, 0, true}, {"long", 8, 1000, false}}, WalkEnd::Overrun, 20));
    out.push_back(inList("a size of 0xFFFFFFFF does not wrap to a place before it",
                         list("test", concat({rawChunk("huge", 0xFFFFFFFF), rawChunk("back", 0)})),
                         {{"huge", 12, 0xFFFFFFFF, false}}, WalkEnd::Overrun, 28));
    out.push_back(inRange("a size of 0xFFFFFFFF in an open range steps 4 GiB on",
                          concat({rawChunk("huge", 0xFFFFFFFF), rawChunk("back", 0)}), 0,
                          std::numeric_limits<std::uint64_t>::max(), {{"huge", 0, 0xFFFFFFFF, true}},
                          WalkEnd::CutHeader, 8 + 0x100000000ull));
    out.push_back(inList("more chunks than the cap: the walk stops at the cap",
                         list("test", concat({rawChunk("c001", 0), rawChunk("c002", 0), rawChunk("c003", 0),
                                              rawChunk("c004", 0)})),
                         {{"c001", 12, 0, true}, {"c002", 20, 0, true}, {"c003", 28, 0, true}},
                         WalkEnd::VisitCap, 36, {Step::Padded, 3}));
    out.push_back(inList("a chunk header cut off by the list's end",
                         list("test", concat({rawChunk("whol", 0), {'c', 'u', 't', 0, 0}})),
                         {{"whol", 12, 0, true}}, WalkEnd::CutHeader, 20));
    out.push_back(inRange("a chunk header cut off by the file's end",
                          concat({rawChunk("whol", 0), {'c', 'u', 't', 0, 0}}), 0, 100,
                          {{"whol", 0, 0, true}}, WalkEnd::CutHeader, 8));
    out.push_back(
        inList("an empty list", concat({list("none", {}), rawChunk("next", 0)}), {}, WalkEnd::RangeEnd, 12));
    out.push_back(inList("a list too small to hold its type",
                         concat({rawChunk("LIST", 0), rawChunk("next", 0)}), {}, WalkEnd::RangeEnd, 12));
    out.push_back(inList(
        "a nested list is one chunk: the walk does not descend",
        list("outr",
             concat({list("innr", concat({rawChunk("in_1", 0), rawChunk("in_2", 0)})), rawChunk("aftr", 0)})),
        {{"LIST", 12, 20, true}, {"aftr", 40, 0, true}}, WalkEnd::RangeEnd, 48));
    return out;
}

TEST(ChunkWalker, DamagedListsTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        FileFixture f(c.file);
        std::uint64_t end = c.end == kToFileEnd ? f.file().size() : c.end;
        Walked w;
        if (c.asList) {
            const auto head = readChunkAt(f.file(), c.listPos);
            ASSERT_TRUE(head.has_value());
            w = walkAll(ChunkWalker::listContents(f.file(), c.listPos, head->size, c.options));
        } else {
            w = walkAll(ChunkWalker(f.file(), c.begin, end, c.options));
        }
        EXPECT_EQ(w.chunks, c.expected);
        EXPECT_EQ(w.end, c.end_);
        EXPECT_EQ(w.position, c.position);
    }
}

TEST(ChunkWalker, TheDefaultCapEndsALongRunOfEmptyChunks) {
    Bytes body;
    for (unsigned i = 0; i < kMaxChunksVisited + 10; ++i) body = concat({body, rawChunk("JUNK", 0)});
    FileFixture f(body);
    const Walked w = walkAll(ChunkWalker(f.file(), 0, f.file().size()));
    EXPECT_EQ(w.chunks.size(), kMaxChunksVisited);
    EXPECT_EQ(w.end, WalkEnd::VisitCap);
}

TEST(ChunkWalker, EnteringANestedListWalksItsChunksOnly) {
    const Bytes file =
        list("outr", concat({list("innr", concat({rawChunk("in_1", 1, {7}), {0}, rawChunk("in_2", 0)})),
                             rawChunk("aftr", 0)}));
    FileFixture f(file);
    auto outer = ChunkWalker::listContents(f.file(), 0, test::get32(file, 4));
    const auto nested = outer.next();
    ASSERT_TRUE(nested.has_value());
    EXPECT_TRUE(nested->isList("innr"));
    const Walked inner = walkAll(outer.enter(*nested));
    EXPECT_EQ(inner.chunks, (std::vector<Seen>{{"in_1", 24, 1, true}, {"in_2", 34, 0, true}}));
    EXPECT_EQ(inner.end, WalkEnd::RangeEnd);
    // The outer walk goes on behind the nested list.
    const auto after = outer.next();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(idText(after->id), "aftr");
}

TEST(ChunkWalker, AListTypeIsReadOnlyWhereTheRangeHoldsIt) {
    // "LIST" with its type, then a "LIST" header whose type lies past the range.
    const Bytes file = concat({list("movi", {}), rawChunk("LIST", 4), {'m', 'o', 'v', 'i'}});
    FileFixture f(file);
    ChunkWalker walk(f.file(), 0, 20);
    const auto first = walk.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->isList("movi"));
    const auto second = walk.next();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->hasType);
    EXPECT_FALSE(second->isList("movi"));
}

TEST(ReadChunkAt, NeedsTheWholeHeaderInsideTheFile) {
    const Bytes file = concat({rawChunk("abcd", 20, {9}), rawChunk("efgh", 0)});
    FileFixture f(file);
    struct Row {
        std::uint64_t pos;
        bool found;
        bool fits;  // counted to the file's end
    };
    const Row rows[] = {{0, true, false}, {9, true, true}, {10, false, false}, {1000, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pos);
        const auto c = readChunkAt(f.file(), r.pos);
        ASSERT_EQ(c.has_value(), r.found);
        if (c) {
            EXPECT_EQ(c->fits, r.fits);
        }
    }
}

}  // namespace
}  // namespace tolvane::avi

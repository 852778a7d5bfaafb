// The 8-byte chunk header and the 16-byte "idx1" entry, byte for byte: what
// a reader of the format expects at each offset, both ways.
#include "avi/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "avi/odml.h"

namespace tolvane::avi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ChunkHeader, IdThenLittleEndianSize) {
    struct Case {
        const char* id;
        std::uint32_t size;
        Bytes bytes;
    };
    const Case cases[] = {
        {"idx1", 0, {'i', 'd', 'x', '1', 0x00, 0x00, 0x00, 0x00}},
        {"JUNK", 0x01020304, {'J', 'U', 'N', 'K', 0x04, 0x03, 0x02, 0x01}},
        {"ix07", 0xFFFFFFFF, {'i', 'x', '0', '7', 0xFF, 0xFF, 0xFF, 0xFF}},
        // An odd size is written as it is: the pad byte is not counted.
        {"00dc", 3, {'0', '0', 'd', 'c', 0x03, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Bytes out(kChunkHeaderSize + 2, 0xCC);
        putChunkHeader(out.data(), reinterpret_cast<const std::uint8_t*>(c.id), c.size);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + kChunkHeaderSize), c.bytes);
        // Nothing written past the header.
        EXPECT_EQ(out[kChunkHeaderSize], 0xCC);
        EXPECT_EQ(out[kChunkHeaderSize + 1], 0xCC);
    }
    // The literal form writes the same bytes.
    Bytes literal(kChunkHeaderSize);
    putChunkHeader(literal.data(), "JUNK", 0x01020304);
    EXPECT_EQ(literal, cases[1].bytes);
}

TEST(IndexEntry, FieldsAtTheirOffsetsBothWays) {
    struct Case {
        const char* name;
        IndexEntry entry;
        Bytes bytes;
    };
    const auto entry = [](const char* id, std::uint32_t flags, std::uint32_t offset, std::uint32_t length) {
        IndexEntry e;
        std::memcpy(e.ckid, id, 4);
        e.flags = flags;
        e.offset = offset;
        e.length = length;
        return e;
    };
    const Case cases[] = {
        {"key frame",
         entry("00dc", IndexEntry::kKeyFrame, 4, 0x1234),
         {'0', '0', 'd', 'c', 0x10, 0, 0, 0, 0x04, 0, 0, 0, 0x34, 0x12, 0, 0}},
        {"every byte of every field distinct",
         entry("01wb", 0x04030201, 0x08070605, 0x0C0B0A09),
         {'0', '1', 'w', 'b', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"largest values",
         entry("ix99", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
         {'i', 'x', '9', '9', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(IndexEntry::kSize, 0xCC);
        c.entry.encode(out.data());
        EXPECT_EQ(out, c.bytes);
        const IndexEntry back = IndexEntry::decode(c.bytes.data());
        EXPECT_EQ(std::memcmp(back.ckid, c.entry.ckid, 4), 0);
        EXPECT_EQ(back.flags, c.entry.flags);
        EXPECT_EQ(back.offset, c.entry.offset);
        EXPECT_EQ(back.length, c.entry.length);
    }
}

TEST(StandardIndexEntry, Bit31OfTheSizeMarksANonKeyFrameBothWays) {
    struct Case {
        Bytes bytes;
        StandardIndex::Entry entry;
    };
    const Case cases[] = {
        {{0x08, 0, 0, 0, 0x00, 0x10, 0, 0x00}, {8, 0x1000, true}},
        {{0x08, 0, 0, 0, 0x00, 0x10, 0, 0x80}, {8, 0x1000, false}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, {0xFFFFFFFF, 0x7FFFFFFF, true}},
        {{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x80}, {0x04030201, 0, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StandardIndex::decodeEntry(c.bytes.data()), c.entry);
        Bytes out(StandardIndex::kEntrySize, 0xCC);
        StandardIndex::encodeEntry(out.data(), c.entry);
        EXPECT_EQ(out, c.bytes);
    }
}

}  // namespace
}  // namespace tolvane::avi

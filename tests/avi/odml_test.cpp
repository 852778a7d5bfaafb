// The AVI 2.0 index records, byte for byte: what a reader of the format
// expects at each offset, and what decoding makes of hostile counts.

#include "avi/odml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane::avi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StandardIndex, EncodesTheHeaderAndEntriesFieldByField) {
    StandardIndex ix;
    std::memcpy(ix.chunkId, "01wb", 4);
    ix.baseOffset = 0x0000000123456789ull;
    ix.entries = {{0x10, 0x20, true}, {0x38, 0x7FFFFFFF, false}};
    Bytes out(StandardIndex::dataSize(2), 0xCC);
    ix.encode(out.data());
    const Bytes expected = {
        0x02, 0x00,                                      // wLongsPerEntry
        0x00,                                            // bIndexSubType
        0x01,                                            // bIndexType: index of chunks
        0x02, 0x00, 0x00, 0x00,                          // nEntriesInUse
        '0',  '1',  'w',  'b',                           // dwChunkId
        0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00,  // qwBaseOffset
        0x00, 0x00, 0x00, 0x00,                          // dwReserved
        0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // key frame: bit 31 clear
        0x38, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // not a key frame: bit 31 set
    };
    EXPECT_EQ(out, expected);

    StandardIndex back;
    ASSERT_TRUE(StandardIndex::decode(out.data(), out.size(), back));
    EXPECT_EQ(back.baseOffset, ix.baseOffset);
    EXPECT_EQ(std::memcmp(back.chunkId, "01wb", 4), 0);
    EXPECT_EQ(back.entries, ix.entries);
}

TEST(SuperIndex, EncodesTheHeaderAndEntriesFieldByField) {
    SuperIndex sup;
    std::memcpy(sup.chunkId, "00dc", 4);
    sup.entries = {{0x0000000140000010ull, 0x48, 25}};
    Bytes out(SuperIndex::dataSize(1), 0xCC);
    sup.encode(out.data());
    const Bytes expected = {
        0x04, 0x00,                                                  // wLongsPerEntry
        0x00,                                                        // bIndexSubType
        0x00,                                                        // bIndexType: index of indexes
        0x01, 0x00, 0x00, 0x00,                                      // nEntriesInUse
        '0',  '0',  'd',  'c',                                       // dwChunkId
        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,  // dwReserved[3]
        0x10, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,              // qwOffset beyond 4 GiB
        0x48, 0x00, 0x00, 0x00,                                      // dwSize
        0x19, 0x00, 0x00, 0x00,                                      // dwDuration
    };
    EXPECT_EQ(out, expected);

    SuperIndex back;
    ASSERT_TRUE(SuperIndex::decode(out.data(), out.size(), back));
    EXPECT_EQ(back.entries, sup.entries);
}

struct DecodeCase {
    const char* name;
    std::size_t at;  // byte to change in a valid two-entry standard index
    std::uint8_t value;
    std::size_t size;  // bytes handed to decode
    bool ok;
};

class StandardIndexDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(StandardIndexDecode, RefusesWhatIsNotAnIndexOfChunks) {
    const DecodeCase& c = GetParam();
    StandardIndex ix;
    ix.entries = {{8, 4, true}, {20, 4, true}};
    Bytes raw(StandardIndex::dataSize(2));
    ix.encode(raw.data());
    raw[c.at] = c.value;
    StandardIndex out;
    EXPECT_EQ(StandardIndex::decode(raw.data(), c.size, out), c.ok);
}

const DecodeCase kDecodeCases[] = {
    {"valid", 0, 0x02, 40, true},
    {"three_longs_per_entry", 0, 0x03, 40, false},
    {"index_of_indexes", 3, 0x00, 40, false},
    {"field_index", 3, 0x80, 40, false},
    {"one_entry_more_than_fits", 4, 0x03, 40, false},
    {"entry_count_wraps_when_multiplied", 7, 0x20, 40, false},
    {"shorter_than_its_header", 0, 0x02, 23, false},
    {"fewer_entries_than_room", 4, 0x01, 40, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, StandardIndexDecode, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(SuperIndex, DecodeRefusesCountsBeyondItsChunk) {
    SuperIndex sup;
    sup.entries.resize(2);
    Bytes raw(SuperIndex::dataSize(2));
    sup.encode(raw.data());
    SuperIndex out;
    EXPECT_TRUE(SuperIndex::decode(raw.data(), raw.size(), out));
    EXPECT_FALSE(SuperIndex::decode(raw.data(), raw.size() - 1, out));
    raw[7] = 0x10;  // 0x10000002 entries
    EXPECT_FALSE(SuperIndex::decode(raw.data(), raw.size(), out));
}

}  // namespace
}  // namespace tolvane::avi

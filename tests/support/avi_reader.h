// Reads back what the tests need to check in an AVI file, by the RIFF rules
// (chunks padded to even sizes) and independently of the code under test:
// where the movie list and the "idx1" chunk are, the index entries, the main
// header's frame count and each stream header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/avi_builder.h"

namespace tolvane::test {

struct IndexRow {
    std::string id;
    std::uint32_t flags = 0;
    std::uint32_t offset = 0;  // relative to the "movi" list type
    std::uint32_t size = 0;
    bool operator==(const IndexRow&) const = default;
};

struct StreamHeaderView {
    std::string listType;  // "strl", or another list type in the header list
    std::string type;      // fccType
    std::string handler;   // fccHandler
    std::uint32_t scale = 0;
    std::uint32_t rate = 0;
    std::uint32_t length = 0;
    std::uint32_t sampleSize = 0;
    std::uint64_t headerAt = 0;  // file offset of the "strh" data
};

struct AviLayout {
    std::uint64_t movieBase = 0;            // file offset of "movi"
    std::uint32_t movieSize = 0;            // the movie list's size field
    std::optional<std::uint64_t> indexAt;   // file offset of the first "idx1" at top level
    std::uint32_t totalFrames = 0;          // dwTotalFrames
    std::vector<StreamHeaderView> streams;  // every list in "hdrl" holding an "strh"
};

// Walks the top-level chunks of a well-formed file. Throws std::runtime_error
// when the file has no movie list.
AviLayout readLayout(const Bytes& file);

// The index chunk at `at` ("idx1", size, entries); throws if there is none.
std::vector<IndexRow> readIndex(const Bytes& file, std::uint64_t at);

// The same with every offset counted from "movi", also where the writer
// counted them from the start of the file (as GStreamer does): the first
// entry says which.
std::vector<IndexRow> readIndexFromMovie(const Bytes& file, std::uint64_t at, std::uint64_t movieBase);

// The index a builder recorded for its data chunks.
std::vector<IndexRow> rowsOf(const std::vector<ChunkRecord>& records);

// One chunk as bytes: id, size, data and a pad byte for an odd size.
Bytes chunkBytes(const std::string& id, const Bytes& data);

// An AVI 2.0 standard index chunk ("ix00"...) as writers put it inside the
// movie list: after the header (wLongsPerEntry 2, index of chunks, entries in
// use, the chunk id it indexes, a 64-bit base offset, reserved) come
// (offset, size) pairs. 16 bytes behind its id sits the indexed chunk id,
// followed by the low half of the base offset.
Bytes standardIndexChunk(const std::string& id, const std::string& indexedId, std::uint64_t baseOffset,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries);

}  // namespace tolvane::test

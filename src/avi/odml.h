// The index structures of AVI 2.0 (OpenDML) files, which hold more than one
// RIFF segment and may grow beyond 4 GiB.
//
// Each movie list may carry per-stream standard index chunks "ix00", "ix01"...
// (AVISTDINDEX): a 64-bit base offset and, per data chunk, its 32-bit offset
// from that base (pointing at the chunk's data, 8 bytes past its header) and
// its size, bit 31 of which marks a frame that is not a key frame. Each
// stream's header list holds a super index "indx" (AVISUPERINDEX) with the
// absolute position, size and duration of every standard index of that
// stream. "LIST" "odml" in the header list carries "dmlh", whose first field
// is the frame count of the whole file (the main header counts only the
// first segment's frames).
//
// All records are read and written field by field in little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::avi {

// bIndexType values.
constexpr std::uint8_t kIndexOfIndexes = 0x00;  // AVI_INDEX_OF_INDEXES (super index)
constexpr std::uint8_t kIndexOfChunks = 0x01;   // AVI_INDEX_OF_CHUNKS (standard index)
// Bit 31 of a standard index entry's size: not a key frame.
constexpr std::uint32_t kNonKeyFrameBit = 0x80000000u;

// AVISTDINDEX: the data of an "ix##" chunk (the 8-byte chunk header not
// included).
struct StandardIndex {
    static constexpr std::size_t kHeaderSize = 24;  // up to the first entry
    static constexpr std::size_t kEntrySize = 8;
    static constexpr std::uint16_t kLongsPerEntry = 2;

    struct Entry {
        std::uint32_t offset = 0;  // from baseOffset to the chunk's data
        std::uint32_t size = 0;    // the chunk's size, bit 31 clear
        bool keyFrame = true;
        bool operator==(const Entry&) const = default;
    };

    std::uint8_t chunkId[4] = {0, 0, 0, 0};  // the data chunks it indexes ("00dc")
    std::uint64_t baseOffset = 0;
    std::vector<Entry> entries;

    // Bytes of chunk data for `n` entries.
    static std::uint64_t dataSize(std::uint64_t n) { return kHeaderSize + kEntrySize * n; }
    // Writes dataSize(entries.size()) bytes.
    void encode(std::uint8_t* out) const;
    // The same in pieces, for an index too large to hold: kHeaderSize bytes
    // for an index of `count` entries, then kEntrySize bytes per entry.
    static void encodeHeader(std::uint8_t* out, const std::uint8_t chunkId[4], std::uint64_t baseOffset,
                             std::uint32_t count);
    static void encodeEntry(std::uint8_t* out, const Entry& e);
    static Entry decodeEntry(const std::uint8_t* in);
    // Reads a standard index from `size` bytes of chunk data. False if the
    // header is not that of an index of chunks with two longs per entry, or
    // if the entries in use do not fit in `size`.
    static bool decode(const std::uint8_t* in, std::size_t size, StandardIndex& out);
};

// AVISUPERINDEX: the data of an "indx" chunk.
struct SuperIndex {
    static constexpr std::size_t kHeaderSize = 24;
    static constexpr std::size_t kEntrySize = 16;
    static constexpr std::uint16_t kLongsPerEntry = 4;

    struct Entry {
        std::uint64_t offset = 0;    // absolute position of the "ix##" chunk
        std::uint32_t size = 0;      // of the whole "ix##" chunk, header included
        std::uint32_t duration = 0;  // chunks (video) or samples/blocks (audio) it covers
        bool operator==(const Entry&) const = default;
    };

    std::uint8_t chunkId[4] = {0, 0, 0, 0};
    std::vector<Entry> entries;

    static std::uint64_t dataSize(std::uint64_t n) { return kHeaderSize + kEntrySize * n; }
    // Writes dataSize(entries.size()) bytes.
    void encode(std::uint8_t* out) const;
    static bool decode(const std::uint8_t* in, std::size_t size, SuperIndex& out);
};

// "dmlh" data: dwTotalFrames first, then reserved space.
constexpr std::size_t kDmlhTotalFramesAt = 0;

}  // namespace tolvane::avi

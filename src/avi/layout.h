// Where things are in an AVI file, and the records the repair reads and
// rewrites. Records are decoded and encoded field by field in little-endian;
// each keeps its raw bytes so that writing it back changes only the fields
// we set.
//
//   0  "RIFF"  4 RIFF size  8 "AVI "
//  12  "LIST" 16 header-list size 20 "hdrl"
//  24  "avih" 28 its size  32..87 main header body (56 bytes)
//  88  first chunk after the main header, normally "LIST" <size> "strl"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "avi/endian.h"

namespace tolvane::avi {

constexpr std::uint32_t kFormTypeOffset = 8;
constexpr std::uint32_t kHeaderListSizeOffset = 16;
constexpr std::uint32_t kMainHeaderOffset = 32;
constexpr std::uint32_t kFirstStreamListOffset = 88;

// Sizes in chunk headers, and offsets in "idx1" and standard indexes, are
// 32-bit: nothing they describe may reach beyond this.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// A chunk's data is padded to an even length: where its successor starts,
// counted from its data.
constexpr std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

// A chunk header: the 4-byte id, then the size of the data behind it (the
// pad byte not counted), little-endian.
constexpr std::size_t kChunkHeaderSize = 8;

// Writes a chunk header to out[0..8). Every chunk header the repair writes
// is put together here.
inline void putChunkHeader(std::uint8_t* out, const std::uint8_t* id, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) out[i] = id[i];
    putU32(out + 4, size);
}
inline void putChunkHeader(std::uint8_t* out, const char (&id)[5], std::uint32_t size) {
    putChunkHeader(out, reinterpret_cast<const std::uint8_t*>(id), size);
}

// AVIMAINHEADER body, 56 bytes.
struct MainHeader {
    static constexpr std::size_t kSize = 56;
    static constexpr std::size_t kTotalFramesAt = 16;
    std::array<std::uint8_t, kSize> raw{};

    std::uint32_t totalFrames() const { return getU32(raw.data() + kTotalFramesAt); }
    void setTotalFrames(std::uint32_t v) { putU32(raw.data() + kTotalFramesAt, v); }
};

// The 64 bytes read from the start of an "strh" chunk's data: the 56-byte
// AVISTREAMHEADER and the 8 bytes after it (normally the "strf" chunk header),
// which travel unchanged when the block is written back.
struct StreamHeaderBlock {
    static constexpr std::size_t kSize = 64;
    static constexpr std::size_t kFccTypeAt = 0;
    static constexpr std::size_t kFccHandlerAt = 4;
    static constexpr std::size_t kScaleAt = 20;
    static constexpr std::size_t kRateAt = 24;
    static constexpr std::size_t kLengthAt = 32;
    static constexpr std::size_t kSampleSizeAt = 44;
    std::array<std::uint8_t, kSize> raw{};

    const std::uint8_t* fccType() const { return raw.data() + kFccTypeAt; }
    const std::uint8_t* fccHandler() const { return raw.data() + kFccHandlerAt; }
    bool typeIs(const char* code) const;
    std::uint32_t scale() const { return getU32(raw.data() + kScaleAt); }
    std::uint32_t rate() const { return getU32(raw.data() + kRateAt); }
    std::uint32_t length() const { return getU32(raw.data() + kLengthAt); }
    void setLength(std::uint32_t v) { putU32(raw.data() + kLengthAt, v); }
    std::uint32_t sampleSize() const { return getU32(raw.data() + kSampleSizeAt); }
};

// AVIINDEXENTRY, the 16-byte element of an "idx1" chunk.
struct IndexEntry {
    static constexpr std::size_t kSize = 16;
    static constexpr std::uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME

    std::uint8_t ckid[4] = {0, 0, 0, 0};
    std::uint32_t flags = 0;
    std::uint32_t offset = 0;  // relative to the "movi" list type
    std::uint32_t length = 0;  // the chunk's size field as read

    void encode(std::uint8_t* out) const;
    static IndexEntry decode(const std::uint8_t* in);
};

}  // namespace tolvane::avi

#include "avi/odml.h"

#include <cstring>

#include "avi/endian.h"

namespace tolvane::avi {

void StandardIndex::encodeHeader(std::uint8_t* out, const std::uint8_t chunkId[4], std::uint64_t baseOffset,
                                 std::uint32_t count) {
    putU16(out, kLongsPerEntry);
    out[2] = 0;  // bIndexSubType
    out[3] = kIndexOfChunks;
    putU32(out + 4, count);
    std::memcpy(out + 8, chunkId, 4);
    putU64(out + 12, baseOffset);
    putU32(out + 20, 0);  // dwReserved
}

void StandardIndex::encodeEntry(std::uint8_t* out, const Entry& e) {
    putU32(out, e.offset);
    putU32(out + 4, (e.size & ~kNonKeyFrameBit) | (e.keyFrame ? 0 : kNonKeyFrameBit));
}

StandardIndex::Entry StandardIndex::decodeEntry(const std::uint8_t* in) {
    const std::uint32_t raw = getU32(in + 4);
    return {getU32(in), raw & ~kNonKeyFrameBit, (raw & kNonKeyFrameBit) == 0};
}

void StandardIndex::encode(std::uint8_t* out) const {
    encodeHeader(out, chunkId, baseOffset, static_cast<std::uint32_t>(entries.size()));
    std::uint8_t* p = out + kHeaderSize;
    for (const Entry& e : entries) {
        encodeEntry(p, e);
        p += kEntrySize;
    }
}

bool StandardIndex::decode(const std::uint8_t* in, std::size_t size, StandardIndex& out) {
    if (size < kHeaderSize) return false;
    if (getU16(in) != kLongsPerEntry || in[3] != kIndexOfChunks) return false;
    const std::uint32_t n = getU32(in + 4);
    // By subtraction: n comes from the file and may be anything.
    if (n > (size - kHeaderSize) / kEntrySize) return false;
    std::memcpy(out.chunkId, in + 8, 4);
    out.baseOffset = getU64(in + 12);
    out.entries.clear();
    out.entries.reserve(n);
    const std::uint8_t* p = in + kHeaderSize;
    for (std::uint32_t i = 0; i < n; ++i, p += kEntrySize) out.entries.push_back(decodeEntry(p));
    return true;
}

void SuperIndex::encode(std::uint8_t* out) const {
    putU16(out, kLongsPerEntry);
    out[2] = 0;  // bIndexSubType
    out[3] = kIndexOfIndexes;
    putU32(out + 4, static_cast<std::uint32_t>(entries.size()));
    std::memcpy(out + 8, chunkId, 4);
    std::memset(out + 12, 0, 12);  // dwReserved[3]
    std::uint8_t* p = out + kHeaderSize;
    for (const Entry& e : entries) {
        putU64(p, e.offset);
        putU32(p + 8, e.size);
        putU32(p + 12, e.duration);
        p += kEntrySize;
    }
}

bool SuperIndex::decode(const std::uint8_t* in, std::size_t size, SuperIndex& out) {
    if (size < kHeaderSize) return false;
    if (getU16(in) != kLongsPerEntry || in[3] != kIndexOfIndexes) return false;
    const std::uint32_t n = getU32(in + 4);
    if (n > (size - kHeaderSize) / kEntrySize) return false;
    std::memcpy(out.chunkId, in + 8, 4);
    out.entries.clear();
    out.entries.reserve(n);
    const std::uint8_t* p = in + kHeaderSize;
    for (std::uint32_t i = 0; i < n; ++i, p += kEntrySize)
        out.entries.push_back({getU64(p), getU32(p + 8), getU32(p + 12)});
    return true;
}

}  // namespace tolvane::avi

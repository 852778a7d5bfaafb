#include "avi/chunk_walk.h"

#include "avi/endian.h"
#include "avi/layout.h"

namespace tolvane::avi {

namespace {

// Reads the header at `pos`, and the 4 bytes behind it if `room` (bytes
// from pos to the end of the range) holds them. `room` >= 8.
std::optional<Chunk> readHeader(File& file, std::uint64_t pos, std::uint64_t room) {
    std::uint8_t head[12];
    const std::size_t want = room >= sizeof head ? sizeof head : kChunkHeaderSize;
    if (!file.seek(pos)) return std::nullopt;
    // A read past the end delivers what is there: the count says how much.
    const std::size_t got = file.read(head, want);
    if (got < kChunkHeaderSize || file.failed()) return std::nullopt;
    Chunk c;
    c.pos = pos;
    c.id.set(head);
    c.size = getU32(head + 4);
    c.hasType = got == sizeof head;
    if (c.hasType) c.type.set(head + 8);
    c.fits = c.size <= room - kChunkHeaderSize;
    return c;
}

}  // namespace

ChunkWalker::ChunkWalker(File& file, std::uint64_t begin, std::uint64_t end, WalkOptions options)
    : file_(file), pos_(begin), end_(end), options_(options) {}

ChunkWalker ChunkWalker::listContents(File& file, std::uint64_t listPos, std::uint32_t listSize,
                                      WalkOptions options) {
    // The list's data starts with its 4-byte type; a size below 4 leaves an
    // empty walk (begin beyond end).
    const std::uint64_t dataPos = listPos + kChunkHeaderSize;
    return ChunkWalker(file, dataPos + 4, dataPos + listSize, options);
}

std::optional<Chunk> ChunkWalker::next() {
    if (ended_ != WalkEnd::Walking) return std::nullopt;
    if (overran_) {
        ended_ = WalkEnd::Overrun;
        return std::nullopt;
    }
    if (visited_ >= options_.maxVisits) {
        ended_ = WalkEnd::VisitCap;
        return std::nullopt;
    }
    // pos_ may stand one past the end: a pad byte the range does not hold.
    if (pos_ >= end_) {
        ended_ = WalkEnd::RangeEnd;
        return std::nullopt;
    }
    if (end_ - pos_ < kChunkHeaderSize) {
        ended_ = WalkEnd::CutHeader;
        return std::nullopt;
    }
    const auto chunk = readHeader(file_, pos_, end_ - pos_);
    if (!chunk) {
        // The range may reach beyond the file: the file's end cut the header.
        ended_ = file_.failed() ? WalkEnd::ReadFailed : WalkEnd::CutHeader;
        return std::nullopt;
    }
    ++visited_;
    if (!chunk->fits) {
        // Nothing behind a chunk that runs past the end lies inside the range.
        overran_ = true;
        pos_ = end_;
        return chunk;
    }
    // Fits: dataPos + size <= end_, so the step cannot wrap.
    const std::uint64_t size = chunk->size;
    pos_ = chunk->dataPos() + (options_.step == Step::Padded ? padded(size) : size);
    return chunk;
}

std::optional<Chunk> readChunkAt(File& file, std::uint64_t pos) {
    const std::uint64_t fileSize = file.size();
    if (pos >= fileSize || fileSize - pos < kChunkHeaderSize) return std::nullopt;
    return readHeader(file, pos, fileSize - pos);
}

}  // namespace tolvane::avi

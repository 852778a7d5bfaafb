#include "repair/writer_flags.h"

#include <algorithm>
#include <cstring>

#include "avi/chunk_walk.h"
#include "avi/endian.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "repair/segments.h"

namespace tolvane::repair {

namespace {

constexpr std::uint32_t kKey = avi::IndexEntry::kKeyFrame;

bool readAt(avi::File& file, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    return file.seek(pos) && file.read(out, n) == n && !file.eof();
}

// Does a chunk with this id and size field start at `pos`?
bool chunkAt(avi::File& file, std::uint64_t pos, const std::uint8_t* id, std::uint32_t size) {
    std::uint8_t head[8];
    return readAt(file, pos, head, 8) && std::memcmp(head, id, 4) == 0 && avi::getU32(head + 4) == size;
}

// An id that may name a chunk of data: printable, and no list, filler or
// index of the file's own structure.
bool namesData(const avi::FourCC& id) {
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(id.s[i]);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return !id.is("LIST") && !id.is("JUNK") && !id.is("idx1") && !id.is("RIFF") && !id.is("movi") &&
           !avi::isStreamIndexChunk(id);
}

// Entries of an old index, `width` bytes each from `at`, read a batch at a
// time as a search moves through them.
class EntryReader {
public:
    EntryReader(std::uint64_t at, std::uint64_t count, std::size_t width)
        : at_(at), count_(count), width_(width) {}

    std::uint64_t count() const { return count_; }
    // Entry i (< count()); null if it cannot be read.
    const std::uint8_t* entry(avi::File& file, std::uint64_t i) {
        constexpr std::size_t kBatch = 512;
        if (i < first_ || i >= first_ + loaded_) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, count_ - i));
            batch_.resize(n * width_);
            if (!readAt(file, at_ + width_ * i, batch_.data(), batch_.size())) {
                loaded_ = 0;
                return nullptr;
            }
            first_ = i;
            loaded_ = n;
        }
        return batch_.data() + width_ * (i - first_);
    }

private:
    std::uint64_t at_;
    std::uint64_t count_;
    std::size_t width_;
    std::vector<std::uint8_t> batch_;
    std::uint64_t first_ = 0;
    std::uint64_t loaded_ = 0;
};

}  // namespace

// "idx1": id, flags, offset, size per entry.
struct WriterFlags::Legacy {
    EntryReader entries;
    std::uint64_t base;      // entry offsets count from here
    std::uint64_t next = 0;  // where the next search starts
};

// One stream's standard indexes, one after the other.
struct WriterFlags::Standard {
    std::vector<avi::SuperIndex::Entry> indexes;
    std::size_t current = 0;  // the index being searched
    std::optional<EntryReader> entries;
    std::uint8_t chunkId[4] = {0, 0, 0, 0};
    std::uint64_t base = 0;
    std::uint64_t next = 0;

    // Opens indexes[current]; false if it is no standard index we can read.
    bool open(avi::File& file) {
        const avi::SuperIndex::Entry& e = indexes[current];
        std::uint8_t head[8 + avi::StandardIndex::kHeaderSize];
        if (!readAt(file, e.offset, head, sizeof head) || !avi::isStreamIndexChunk(avi::FourCC(head)))
            return false;
        const std::uint8_t* h = head + 8;
        if (avi::getU16(h) != avi::StandardIndex::kLongsPerEntry || h[3] != avi::kIndexOfChunks) return false;
        const std::uint32_t sizeField = avi::getU32(head + 4);
        if (sizeField < avi::StandardIndex::kHeaderSize) return false;
        // The entries in use, as far as the chunk and the file hold them.
        const std::uint64_t room =
            (sizeField - avi::StandardIndex::kHeaderSize) / avi::StandardIndex::kEntrySize;
        const std::uint64_t at = e.offset + sizeof head;
        const std::uint64_t inFile =
            at < file.size() ? (file.size() - at) / avi::StandardIndex::kEntrySize : 0;
        std::memcpy(chunkId, h + 8, 4);
        base = avi::getU64(h + 12);
        entries.emplace(at, std::min<std::uint64_t>({avi::getU32(h + 4), room, inFile}),
                        avi::StandardIndex::kEntrySize);
        next = 0;
        return true;
    }

    // The entry the walk stands at, in this index or the next one that can
    // be read; nothing when none is left (or it cannot be read).
    std::optional<avi::StandardIndex::Entry> peek(avi::File& file) {
        while (current < indexes.size()) {
            if (!entries && !open(file)) {
                ++current;
                continue;
            }
            if (next >= entries->count()) {
                entries.reset();
                ++current;
                continue;
            }
            const std::uint8_t* raw = entries->entry(file, next);
            if (!raw) return std::nullopt;
            return avi::StandardIndex::decodeEntry(raw);
        }
        return std::nullopt;
    }
};

WriterFlags::WriterFlags() = default;
WriterFlags::~WriterFlags() = default;

void WriterFlags::useLegacyIndex(avi::File& file, std::uint64_t movieBase, std::uint32_t movieSize) {
    // A recorder that died before it closed the file left no index, and
    // often no movie list size either.
    if (movieSize == 0) return;
    // Behind the movie list, past a writer's padding.
    avi::ChunkWalker walk(file, movieBase + avi::padded(movieSize), file.size(),
                          {avi::Step::Padded, kMaxChunksBehindMovieList});
    std::optional<avi::Chunk> index;
    while (const auto chunk = walk.next()) {
        if (chunk->id.is("idx1")) {
            index = chunk;
            break;
        }
        if (!chunk->id.is("JUNK")) return;
    }
    if (!index) return;
    // The entries as far as the file holds them: a recorder that died while
    // writing its index left the size it meant to reach.
    const std::uint64_t at = index->dataPos();
    const std::uint64_t inFile = at < file.size() ? (file.size() - at) / avi::IndexEntry::kSize : 0;
    EntryReader entries(at, std::min<std::uint64_t>(index->size / avi::IndexEntry::kSize, inFile),
                        avi::IndexEntry::kSize);
    // Offsets count from "movi" or from the start of the file: the first
    // entries that lead to their chunk either way say which.
    const std::uint64_t tries = std::min<std::uint64_t>(entries.count(), 16);
    for (std::uint64_t i = 0; i < tries; ++i) {
        const std::uint8_t* raw = entries.entry(file, i);
        if (!raw) return;
        const auto e = avi::IndexEntry::decode(raw);
        for (const std::uint64_t base : {movieBase, std::uint64_t{0}}) {
            if (chunkAt(file, base + e.offset, e.ckid, e.length)) {
                legacy_ = std::make_unique<Legacy>(Legacy{std::move(entries), base});
                return;
            }
        }
    }
}

void WriterFlags::useStandardIndexes(avi::File& file) {
    avi::walkStreamLists(file, [&](const avi::StreamList& list) {
        if (list.index >= kMaxStreams) return false;
        const auto space = findSuperIndexSpace(file, list.listPos, list.listSize);
        if (!space || !space->isIndex) return true;
        // At most as many entries as segments are followed.
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>(space->size, avi::SuperIndex::dataSize(kMaxSegments)));
        std::vector<std::uint8_t> data(size);
        avi::SuperIndex super;
        if (!readAt(file, space->pos + 8, data.data(), data.size()) ||
            !avi::SuperIndex::decode(data.data(), data.size(), super) || super.entries.empty())
            return true;
        if (standard_.size() <= list.index) standard_.resize(list.index + 1);
        standard_[list.index] = std::make_unique<Standard>();
        standard_[list.index]->indexes = std::move(super.entries);
        return true;
    });
}

std::optional<std::uint64_t> WriterFlags::legacyOffsetBase() const {
    if (!legacy_) return std::nullopt;
    return legacy_->base;
}

WriterFlags::Found WriterFlags::find(avi::File& file, const avi::FourCC& id, std::uint64_t headerPos,
                                     std::uint32_t size, unsigned segment) {
    Found found;
    if (legacy_ && segment == 0 && headerPos >= legacy_->base) {
        Legacy& l = *legacy_;
        const std::uint64_t target = headerPos - l.base;
        while (l.next < l.entries.count()) {
            const std::uint8_t* raw = l.entries.entry(file, l.next);
            if (!raw) break;
            const auto e = avi::IndexEntry::decode(raw);
            if (e.offset > target) break;
            ++l.next;
            if (e.offset == target && std::memcmp(e.ckid, id.bytes(), 4) == 0 && e.length == size) {
                found.legacy = e.flags;
                break;
            }
            // An entry the scan went past: its chunk must be gone.
            noteIfIntact(file, l.base + e.offset, e.ckid, e.length);
        }
    }
    if (!avi::hasStreamChunkShape(id)) return found;
    const unsigned stream = avi::streamNumber(id);
    if (stream >= standard_.size() || !standard_[stream]) return found;
    Standard& s = *standard_[stream];
    const std::uint64_t dataPos = headerPos + 8;
    while (const auto e = s.peek(file)) {
        const std::uint64_t at = s.base + e->offset;
        if (at > dataPos) return found;
        ++s.next;
        if (at == dataPos && std::memcmp(s.chunkId, id.bytes(), 4) == 0 && e->size == size) {
            found.standardKey = e->keyFrame;
            return found;
        }
        if (at >= 8) noteIfIntact(file, at - 8, s.chunkId, e->size);
    }
    return found;
}

std::vector<avi::IndexEntry> WriterFlags::leadingMarkers(avi::File& file) {
    constexpr std::uint64_t kMaxMarkers = 4;
    std::vector<avi::IndexEntry> markers;
    // Offset 0 names "movi" only where the offsets count from there.
    if (!legacy_ || legacy_->base == 0) return markers;
    Legacy& l = *legacy_;
    // The movie list's first chunk is 4 bytes behind "movi".
    for (std::uint64_t i = 0; i < std::min(kMaxMarkers, l.entries.count()); ++i) {
        const std::uint8_t* raw = l.entries.entry(file, i);
        if (!raw) break;
        const auto e = avi::IndexEntry::decode(raw);
        if (e.offset != 0 || e.length != 0 || avi::hasStreamChunkShape(avi::FourCC(e.ckid))) break;
        markers.push_back(e);
    }
    return markers;
}

std::optional<std::uint64_t> WriterFlags::droppedIntactChunk(avi::File& file) {
    // The entries behind the last chunk the scan took, until one is found.
    if (legacy_) {
        Legacy& l = *legacy_;
        for (; l.next < l.entries.count() && !dropped_; ++l.next) {
            const std::uint8_t* raw = l.entries.entry(file, l.next);
            if (!raw) break;
            const auto e = avi::IndexEntry::decode(raw);
            noteIfIntact(file, l.base + e.offset, e.ckid, e.length);
        }
    }
    for (auto& standard : standard_) {
        if (!standard) continue;
        Standard& s = *standard;
        while (!dropped_) {
            const auto e = s.peek(file);
            if (!e) break;
            ++s.next;
            if (s.base + e->offset >= 8) noteIfIntact(file, s.base + e->offset - 8, s.chunkId, e->size);
        }
    }
    return dropped_;
}

// A chunk that an entry of the writer's points at and that the scan did not
// take: where it is still there as the entry describes it, the new index
// would lose it. Only a chunk of data counts: an id of printable letters
// that names no list, filler or index (the scan steps over those, and
// their entries describe no frame).
void WriterFlags::noteIfIntact(avi::File& file, std::uint64_t pos, const std::uint8_t* id,
                               std::uint32_t size) {
    if (dropped_ || !namesData(avi::FourCC(id))) return;
    if (pos + 8 + std::uint64_t{size} > file.size()) return;
    if (chunkAt(file, pos, id, size)) dropped_ = pos;
}

}  // namespace tolvane::repair

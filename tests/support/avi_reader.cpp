/*
 * Reads back an AVI file's layout by walking RIFF chunks, each stepped over as 8 header bytes plus
 * its size plus a pad byte for odd sizes. readLayout scans the top level and hands the "hdrl" list
 * to readHeaderList. readIndex and readIndexFromMovie decode "idx1" entries into IndexRow values
 * that rowsOf makes comparable with what a builder recorded. chunkBytes and standardIndexChunk
 * produce chunk bytes for tests to splice in.
 */
#include "support/avi_reader.h"

#include <stdexcept>

namespace tolvane::test {

namespace {

// Every four-character code is read through this check, so a truncated file throws instead of
// reading past the vector.
std::string text4(const Bytes& b, std::uint64_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("read beyond the end of the file");
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// `end` is the list's end by its size field, but the walk also stops at the file's end, so a list
// claiming more than the file holds is cut short.
void readHeaderList(const Bytes& f, std::uint64_t from, std::uint64_t end, AviLayout& out) {
    std::uint64_t p = from;
    while (p + 8 <= end && p + 8 <= f.size()) {
        const std::string id = text4(f, p);
        const std::uint32_t size = get32(f, p + 4);
        if (id == "LIST" && p + 12 <= f.size()) {
            const std::string type = text4(f, p + 8);
            // Only a list whose first sub-chunk is "strh" counts as a stream, whatever its list
            // type; the fields are read at their AVISTREAMHEADER offsets from the data start.
            if (p + 20 <= f.size() && text4(f, p + 12) == "strh") {
                const std::uint64_t h = p + 20;
                StreamHeaderView s;
                s.listType = type;
                s.type = text4(f, h);
                s.handler = text4(f, h + 4);
                s.scale = get32(f, h + 20);
                s.rate = get32(f, h + 24);
                s.length = get32(f, h + 32);
                s.sampleSize = get32(f, h + 44);
                s.headerAt = h;
                out.streams.push_back(s);
            }
        }
        p += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
}

}  // namespace

AviLayout readLayout(const Bytes& f) {
    AviLayout out;
    // 88 bytes reach the end of the main header body; dwTotalFrames sits 16 bytes into that body,
    // at 48.
    if (f.size() < 88) throw std::runtime_error("too short for an AVI file");
    out.totalFrames = get32(f, 48);
    bool movie = false;
    // Starts behind "RIFF", its size and "AVI ". A second RIFF segment is skipped whole by its
    // size.
    std::uint64_t p = 12;
    while (p + 8 <= f.size()) {
        const std::string id = text4(f, p);
        const std::uint32_t size = get32(f, p + 4);
        if (id == "LIST" && p + 12 <= f.size()) {
            const std::string type = text4(f, p + 8);
            if (type == "hdrl") readHeaderList(f, p + 12, p + 8 + static_cast<std::uint64_t>(size), out);
            // Only the first movie list counts; movieBase is the offset of its "movi" type, the
            // base that "idx1" offsets use.
            if (type == "movi" && !movie) {
                movie = true;
                out.movieBase = p + 8;
                out.movieSize = size;
            }
        } else if (id == "idx1" && !out.indexAt) {
            out.indexAt = p;
        }
        p += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    if (!movie) throw std::runtime_error("no movie list");
    return out;
}

std::vector<IndexRow> readIndex(const Bytes& f, std::uint64_t at) {
    if (text4(f, at) != "idx1") throw std::runtime_error("no idx1 chunk at " + std::to_string(at));
    const std::uint32_t size = get32(f, at + 4);
    if (size % 16 != 0 || at + 8 + size > f.size()) throw std::runtime_error("bad idx1 size");
    std::vector<IndexRow> rows;
    for (std::uint64_t e = at + 8; e < at + 8 + size; e += 16) {
        rows.push_back({text4(f, e), get32(f, e + 4), get32(f, e + 8), get32(f, e + 12)});
    }
    return rows;
}

std::vector<IndexRow> readIndexFromMovie(const Bytes& f, std::uint64_t at, std::uint64_t movieBase) {
    std::vector<IndexRow> rows = readIndex(f, at);
    if (rows.empty()) return rows;
    const IndexRow& first = rows.front();
    const auto holds = [&](std::uint64_t pos) {
        return pos + 8 <= f.size() && text4(f, pos) == first.id && get32(f, pos + 4) == first.size;
    };
    // With movieBase 2048 and a first entry at 4, the chunk is looked for at 2052. An index
    // counted from the file start stores 2052; 4100 holds no match but 2052 does, so every offset
    // drops by 2048.
    if (!holds(movieBase + first.offset) && first.offset >= movieBase && holds(first.offset))
        for (IndexRow& r : rows) r.offset -= static_cast<std::uint32_t>(movieBase);
    return rows;
}

std::vector<IndexRow> rowsOf(const std::vector<ChunkRecord>& records) {
    std::vector<IndexRow> rows;
    for (const auto& r : records) rows.push_back({r.id, r.flags, r.offset, r.size});
    return rows;
}

Bytes chunkBytes(const std::string& id, const Bytes& data) {
    Bytes b;
    putText(b, id);
    put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}

Bytes standardIndexChunk(const std::string& id, const std::string& indexedId, std::uint64_t baseOffset,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    Bytes d;
    put16(d, 2);     // wLongsPerEntry
    d.push_back(0);  // bIndexSubType
    d.push_back(1);  // bIndexType: AVI_INDEX_OF_CHUNKS
    put32(d, static_cast<std::uint32_t>(entries.size()));
    putText(d, indexedId);
    put32(d, static_cast<std::uint32_t>(baseOffset));
    // The 64-bit base offset is stored as two 32-bit halves, low half first.
    put32(d, static_cast<std::uint32_t>(baseOffset >> 32));
    put32(d, 0);  // dwReserved
    for (const auto& [offset, size] : entries) {
        put32(d, offset);
        put32(d, size);
    }
    return chunkBytes(id, d);
}

}  // namespace tolvane::test

#include "repair/segments.h"

#include "avi/chunk_walk.h"
#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "avi/odml.h"

namespace tolvane::repair {

namespace {

bool readAt(avi::File& file, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    return file.seek(pos) && file.read(out, n) == n && !file.eof();
}

// Is there a "RIFF" id at `at`, inside the file?
bool riffIdAt(avi::File& file, std::uint64_t at, std::uint64_t fileSize) {
    std::uint8_t id[4];
    return at < fileSize && fileSize - at >= 4 && readAt(file, at, id, 4) && avi::FourCC(id).is("RIFF");
}

// The movie list of a segment that starts at `start`: the first "LIST"
// "movi" among the segment's top-level chunks (writers put it first, some
// behind a "JUNK" chunk). The list may run past the end of the file: that
// is the recording cut off.
std::optional<std::uint64_t> findSegmentMovieList(avi::File& file, std::uint64_t start,
                                                  std::uint64_t fileSize, std::uint32_t& movieSize) {
    avi::ChunkWalker walk(file, start + 12, fileSize);
    while (const auto chunk = walk.next()) {
        if (chunk->isList("movi")) {
            movieSize = chunk->size;
            return chunk->pos + 8;
        }
        // Anything but filler before the movie list is not a segment we know.
        if (!chunk->id.is("JUNK") && !chunk->id.is("LIST")) return std::nullopt;
    }
    return std::nullopt;
}

// The next segment by the sizes inside this one, for a RIFF size that leads
// nowhere: behind the movie list by its size, past the chunks a writer puts
// between it and the next segment ("idx1" in the first, "JUNK" padding).
std::optional<Segment> segmentBehindMovieList(avi::File& file, const Segment& seg, std::uint64_t fileSize) {
    std::uint64_t movieBase = seg.movieBase;
    std::uint32_t movieSize = seg.movieSize;
    if (movieBase == 0) {
        const auto movie = findSegmentMovieList(file, seg.start, fileSize, movieSize);
        if (!movie) return std::nullopt;
        movieBase = *movie;
    }
    const auto riff = riffBehind(file, movieBase + avi::padded(movieSize), fileSize);
    return riff ? segmentAt(file, *riff, fileSize) : std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> riffBehind(avi::File& file, std::uint64_t from, std::uint64_t fileSize) {
    // `from` may be odd (the end of an old "idx1" by its size): the next
    // segment may start there, or on the even position a writer padded to.
    if (from < fileSize && fileSize - from >= 8)
        for (std::uint64_t at : {from, avi::padded(from)})
            if (riffIdAt(file, at, fileSize)) return at;
    // A writer puts an "idx1" and "JUNK" padding in between, a few at most.
    avi::ChunkWalker walk(file, avi::padded(from), fileSize, {avi::Step::Padded, kMaxChunksBehindMovieList});
    while (const auto chunk = walk.next()) {
        if (chunk->id.is("RIFF")) return chunk->pos;
        if (!chunk->id.is("idx1") && !chunk->id.is("JUNK")) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> nextRiffBySize(avi::File& file, std::uint64_t start, std::uint64_t fileSize) {
    std::uint8_t raw[4];
    if (!readAt(file, start + 4, raw, 4)) return std::nullopt;
    const std::uint64_t riffEnd = start + 8 + static_cast<std::uint64_t>(avi::getU32(raw));
    // The RIFF chunk is padded to an even size; accept either place (at
    // most one of them can hold "RIFF": the two overlap by three bytes).
    for (std::uint64_t at : {riffEnd, avi::padded(riffEnd)})
        if (riffIdAt(file, at, fileSize)) return at;
    return std::nullopt;
}

std::optional<Segment> segmentAt(avi::File& file, std::uint64_t at, std::uint64_t fileSize) {
    std::uint8_t head[12];
    if (at >= fileSize || fileSize - at < 12 || !readAt(file, at, head, 12)) return std::nullopt;
    if (!avi::FourCC(head).is("RIFF") || !avi::FourCC(head + 8).is("AVIX")) return std::nullopt;
    Segment s;
    s.start = at;
    s.end = fileSize;
    const auto movie = findSegmentMovieList(file, at, fileSize, s.movieSize);
    if (!movie) return std::nullopt;
    s.movieBase = *movie;
    return s;
}

std::vector<Segment> findSegments(avi::File& file, std::uint64_t fileSize) {
    std::vector<Segment> segments(1);
    segments[0].start = 0;
    segments[0].end = fileSize;
    extendSegments(file, fileSize, segments);
    return segments;
}

void extendSegments(avi::File& file, std::uint64_t fileSize, std::vector<Segment>& segments) {
    // Each step moves forward by at least 8 + 12 bytes, so the walk ends;
    // the cap keeps a hostile file of tiny segments from filling memory (a
    // recording's segments are hundreds of megabytes each).
    while (segments.size() < kMaxSegments) {
        Segment& last = segments.back();
        const auto riff = nextRiffBySize(file, last.start, fileSize);
        std::optional<Segment> next = riff ? segmentAt(file, *riff, fileSize) : std::nullopt;
        // A wrong RIFF size in front of a segment that follows all the same
        // would hide it and every one behind it.
        if (!next) next = segmentBehindMovieList(file, last, fileSize);
        if (!next || next->start <= last.start) break;
        last.end = next->start;
        segments.push_back(*next);
    }
}

std::optional<ReservedChunk> findSuperIndexSpace(avi::File& file, std::uint64_t listPos,
                                                 std::uint32_t listSize) {
    auto walk = avi::ChunkWalker::listContents(file, listPos, listSize);
    std::optional<ReservedChunk> junk;
    while (const auto chunk = walk.next()) {
        // A chunk that claims more than its list holds is no place to write.
        if (!chunk->fits) break;
        if (chunk->id.is("indx")) return ReservedChunk{chunk->pos, chunk->size, true};
        if (chunk->id.is("JUNK") && !junk) junk = ReservedChunk{chunk->pos, chunk->size, false};
    }
    return junk;
}

std::optional<std::uint64_t> findDmlhTotalFrames(avi::File& file) {
    // The header list is the first chunk inside the RIFF chunk.
    const auto headerList = avi::readChunkAt(file, avi::kHeaderListSizeOffset - 4);
    if (!headerList) return std::nullopt;
    auto walk = avi::ChunkWalker::listContents(file, headerList->pos, headerList->size);
    while (const auto chunk = walk.next()) {
        if (!chunk->isList("odml")) continue;
        // Only the first "odml" list counts.
        auto inner = walk.enter(*chunk);
        while (const auto sub = inner.next())
            if (sub->id.is("dmlh") && sub->size >= 4 && sub->fits) return sub->dataPos();
        return std::nullopt;
    }
    return std::nullopt;
}

bool usesSuperIndexes(avi::File& file) {
    bool inUse = false;
    bool roomEverywhere = true;
    avi::walkStreamLists(file, [&](const avi::StreamList& list) {
        const auto space = findSuperIndexSpace(file, list.listPos, list.listSize);
        if (!space || space->size < avi::SuperIndex::dataSize(1)) {
            roomEverywhere = false;
            return false;
        }
        // nEntriesInUse of an index of indexes.
        std::uint8_t head[8];
        if (space->isIndex && readAt(file, space->pos + 8, head, 8) && head[3] == avi::kIndexOfIndexes &&
            avi::getU32(head + 4) > 0)
            inUse = true;
        return true;
    });
    return inUse && roomEverywhere;
}

}  // namespace tolvane::repair

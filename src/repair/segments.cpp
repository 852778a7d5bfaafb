#include "repair/segments.h"

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "avi/odml.h"

namespace tolvane::repair {

namespace {

// A walk over chunks in a list visits at most this many; real header lists
// hold a few dozen.
constexpr unsigned kMaxChunksVisited = 4096;

bool readAt(avi::File& file, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    return file.seek(pos) && file.read(out, n) == n && !file.eof();
}

// The movie list of a segment that starts at `start`: the first "LIST"
// "movi" among the segment's top-level chunks (writers put it first, some
// behind a "JUNK" chunk).
std::optional<std::uint64_t> findSegmentMovieList(avi::File& file, std::uint64_t start,
                                                  std::uint64_t fileSize, std::uint32_t& movieSize) {
    std::uint64_t p = start + 12;
    for (unsigned visited = 0; visited < kMaxChunksVisited && p < fileSize && fileSize - p >= 12; ++visited) {
        std::uint8_t head[12];
        if (!readAt(file, p, head, 12)) return std::nullopt;
        const avi::FourCC id(head);
        if (id.is("LIST") && avi::FourCC(head + 8).is("movi")) {
            movieSize = avi::getU32(head + 4);
            return p + 8;
        }
        // Anything but filler before the movie list is not a segment we know.
        if (!id.is("JUNK") && !id.is("LIST")) return std::nullopt;
        p += 8 + avi::padded(avi::getU32(head + 4));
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
    std::uint64_t p = from;
    for (unsigned visited = 0; visited < 4 && p < fileSize && fileSize - p >= 8; ++visited) {
        std::uint8_t head[8];
        for (std::uint64_t at : {p, avi::padded(p)})
            if (at < fileSize && fileSize - at >= 4 && readAt(file, at, head, 4) &&
                avi::FourCC(head).is("RIFF"))
                return at;
        p = avi::padded(p);
        if (!readAt(file, p, head, 8)) return std::nullopt;
        const avi::FourCC id(head);
        if (!id.is("idx1") && !id.is("JUNK")) return std::nullopt;
        p += 8 + avi::padded(avi::getU32(head + 4));
    }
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
        std::uint8_t raw[4];
        if (!readAt(file, last.start + 4, raw, 4)) break;
        const std::uint64_t riffEnd = last.start + 8 + static_cast<std::uint64_t>(avi::getU32(raw));
        std::optional<Segment> next;
        // The RIFF chunk is padded to an even size; accept either place.
        for (std::uint64_t at : {riffEnd, avi::padded(riffEnd)}) {
            if ((next = segmentAt(file, at, fileSize))) break;
        }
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
    const std::uint64_t listEnd = listPos + 8 + static_cast<std::uint64_t>(listSize);
    std::uint64_t p = listPos + 12;
    std::optional<ReservedChunk> junk;
    for (unsigned visited = 0; visited < kMaxChunksVisited && p < listEnd && listEnd - p >= 8; ++visited) {
        std::uint8_t head[8];
        if (!readAt(file, p, head, 8)) break;
        const avi::FourCC id(head);
        const std::uint32_t size = avi::getU32(head + 4);
        // A chunk that claims more than its list holds is no place to write.
        if (size > listEnd - p - 8) break;
        if (id.is("indx")) return ReservedChunk{p, size, true};
        if (id.is("JUNK") && !junk) junk = ReservedChunk{p, size, false};
        p += 8 + avi::padded(size);
    }
    return junk;
}

std::optional<std::uint64_t> findDmlhTotalFrames(avi::File& file) {
    std::uint8_t raw[4];
    if (!readAt(file, avi::kHeaderListSizeOffset, raw, 4)) return std::nullopt;
    const std::uint64_t hdrlEnd =
        avi::kHeaderListSizeOffset + 4 + static_cast<std::uint64_t>(avi::getU32(raw));
    std::uint64_t p = avi::kMainHeaderOffset - 8;  // "avih"
    for (unsigned visited = 0; visited < kMaxChunksVisited && p < hdrlEnd && hdrlEnd - p >= 12; ++visited) {
        std::uint8_t head[12];
        if (!readAt(file, p, head, 12)) break;
        const std::uint32_t size = avi::getU32(head + 4);
        if (avi::FourCC(head).is("LIST") && avi::FourCC(head + 8).is("odml")) {
            const std::uint64_t listEnd = p + 8 + static_cast<std::uint64_t>(size);
            std::uint64_t q = p + 12;
            for (unsigned inner = 0; inner < kMaxChunksVisited && q < listEnd && listEnd - q >= 12; ++inner) {
                std::uint8_t sub[8];
                if (!readAt(file, q, sub, 8)) return std::nullopt;
                const std::uint32_t subSize = avi::getU32(sub + 4);
                if (avi::FourCC(sub).is("dmlh") && subSize >= 4 && subSize <= listEnd - q - 8) return q + 8;
                q += 8 + avi::padded(subSize);
            }
            return std::nullopt;
        }
        p += 8 + avi::padded(size);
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

// The RIFF segments of an AVI 2.0 (OpenDML) file, and the places in its
// header list that the repair of such a file rewrites.
//
//   RIFF <size> "AVI "   headers, LIST "movi", "idx1"
//   RIFF <size> "AVIX"   LIST "movi"
//   RIFF <size> "AVIX"   LIST "movi"   ...
//
// Each segment starts where the one before it ends by its RIFF size. A
// recorder that stopped without closing the file leaves the last segment's
// sizes wrong or zero: the last segment therefore always runs to the end of
// the file, whatever its sizes say.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "avi/file.h"

namespace tolvane::repair {

// At most this many segments are followed: 4096 of the usual 1 GiB are
// 4 TiB. Every segment costs the repair a little memory for each of its
// streams.
constexpr std::size_t kMaxSegments = 4096;

struct Segment {
    std::uint64_t start = 0;      // its "RIFF" id
    std::uint64_t end = 0;        // where the next segment starts; the end of the file for the last
    std::uint64_t movieBase = 0;  // its movie list's "movi" type (0: not looked for, first segment)
    std::uint32_t movieSize = 0;  // that list's size field as found
};

// The segments that follow the first one ("AVIX" with a movie list), behind
// a first segment whose movie list the caller finds. The first entry is the
// first segment with movieBase 0. A following "RIFF" whose movie list cannot
// be found (a file cut inside the segment's header) ends the list there.
// Where a RIFF size leads nowhere, the segment's movie list size (and the
// "idx1" or "JUNK" chunks behind the list) may still lead to the next one.
std::vector<Segment> findSegments(avi::File& file, std::uint64_t fileSize);

// Follows the segments on behind the last one in `segments` (whose end is
// then the next one's start) by the same rules.
void extendSegments(avi::File& file, std::uint64_t fileSize, std::vector<Segment>& segments);

// Where the RIFF chunk that starts at `start` ends by its size field, if a
// "RIFF" id is there (or on the even position behind it, where the writer
// padded): the first step from a segment to the next, and the test for a
// file of more than one segment.
std::optional<std::uint64_t> nextRiffBySize(avi::File& file, std::uint64_t start, std::uint64_t fileSize);

// Between a movie list and what follows it a writer puts an "idx1" and some
// "JUNK" padding: a walk that looks behind a movie list takes this many
// chunks at most.
constexpr unsigned kMaxChunksBehindMovieList = 4;

// The first "RIFF" id at `from` or behind it, past the chunks a writer puts
// between a movie list and the next segment ("idx1", "JUNK"): at most a few
// steps, each landing where a chunk ends or on the next even position.
std::optional<std::uint64_t> riffBehind(avi::File& file, std::uint64_t from, std::uint64_t fileSize);

// The segment that starts at `at`, if a "RIFF" "AVIX" with a movie list we
// can find is there; it runs to the end of the file.
std::optional<Segment> segmentAt(avi::File& file, std::uint64_t at, std::uint64_t fileSize);

// A chunk in a header list: the reserved space for a super index.
struct ReservedChunk {
    std::uint64_t pos = 0;   // its id
    std::uint32_t size = 0;  // its size field
    bool isIndex = false;    // "indx" (else "JUNK", a placeholder)
};

// The super index space in the stream list at listPos (size listSize): the
// first "indx" chunk, else the first "JUNK" chunk behind the stream header.
std::optional<ReservedChunk> findSuperIndexSpace(avi::File& file, std::uint64_t listPos,
                                                 std::uint32_t listSize);

// A file of one segment whose header uses AVI 2.0 indexes: some stream
// list's "indx" super index has entries in use, and every stream list has
// room for one (an "indx", or a "JUNK" placeholder). Such a file was cut
// off before its writer began the second segment (or after it, inside the
// first), and its super indexes must be made to agree with what survived,
// as its "idx1" must. A header that merely has AVI 2.0 parts ("dmlh", empty
// super indexes or placeholders, as writers leave them in files that never
// reached the size that needs them), or that has no room for them, is that
// of an ordinary file: "idx1" indexes it.
bool usesSuperIndexes(avi::File& file);

// Position of the "dmlh" frame count in "LIST" "odml" inside the header
// list, if the file has one.
std::optional<std::uint64_t> findDmlhTotalFrames(avi::File& file);

}  // namespace tolvane::repair

// Where the new file of a rebuild breaks into RIFF segments (AVI 2.0), for
// a result that does not fit one RIFF chunk of at most `limit` bytes.
//
//   RIFF "AVI "  header list, LIST "movi" <the file's bytes>, zeros for "idx1"
//   RIFF "AVIX"  LIST "movi" <the file's bytes>
//   ...
//   RIFF "AVIX"  LIST "movi" <the file's bytes to its end>, then the indexes
//
// The file's bytes go in order; a segment ends only in front of a chunk
// header that the repair's own scanner takes, found by that scanner run
// over each stretch of the file as a movie list of its own (a view, nothing
// written). Damaged stretches stay whole inside one segment wherever a
// break between two good chunks fits. Every segment, with what the repair
// later writes into it (the first segment's "idx1", every standard index
// behind the last chunk of the last segment), stays within the limit.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/file.h"
#include "core/window_ops.h"

namespace tolvane::rebuild {

struct SegmentPlan {
    // Where each segment's data begins in the damaged file; the first is
    // where the movie data begins, the last segment's data runs to its end.
    std::vector<std::uint64_t> starts;
    // Chunks the scanner takes in the first segment: room for its "idx1".
    std::uint64_t firstEntries = 0;
};

enum class PlanEnd { Planned, Single, Stopped, ReadFailed, OutOfMemory, TooManySegments };

// Plans the segments of the new file for the damaged `file` (of `fileSize`
// bytes), whose movie data begins at `start`. `header` is the first
// segment's header up to and including its "LIST" <size> "movi" (the
// stream lists the scanner reads); `ordinaryHeader` the same for a file of
// one RIFF chunk. Single: the result, "idx1" included, fits one RIFF chunk
// of `limit` bytes after all (plan.firstEntries says how many chunks).
PlanEnd planSegments(avi::File& file, std::uint64_t fileSize, std::uint64_t start,
                     const std::vector<std::uint8_t>& header, std::uint64_t ordinaryHeader,
                     std::uint64_t limit, WindowOps& ops, SegmentPlan& plan);

// Bytes in front of the data of every segment but the first: "RIFF" <size>
// "AVIX" "LIST" <size> "movi".
inline constexpr std::uint64_t kSegmentHeader = 24;

}  // namespace tolvane::rebuild

// The rebuild of a recording whose header is gone (zeroed, overwritten, or
// a fragment that begins inside the movie data), from a good recording of
// the same device taken as a reference.
//
// The new file is the reference's stream headers and formats, then a movie
// list holding the file's bytes from its first believable chunk on, in
// order; a result larger than one RIFF chunk may be (1 GiB) is written as
// AVI 2.0, its segments breaking between chunks (see segment_plan.h). That file is then repaired in place by the ordinary repair: the
// one movie-list scan steps over the damage, the key-frame rules flag the
// chunks, and the write-back puts the index behind the last good chunk and
// sets the frame counts, stream lengths and sizes from what the new file
// holds. Where the file's own header is readable, it is used instead, and
// the rebuild is the repair into a new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/window_ops.h"
#include "repair/repair.h"

namespace tolvane::rebuild {

// Rebuilds `file` with `reference`'s header into the new file `output`
// (created exclusively; none is left when the run does not complete). With
// options.dryRun, `output` is not used and nothing is written: the report
// says what the rebuild would produce. A reference that does not fit the
// file is refused (Reason::ReferenceMismatch) before anything is created.
// No RIFF segment of the new file exceeds `segmentLimit` bytes (tests
// lower it to see segments in a small file).
inline constexpr std::uint64_t kSegmentLimit = std::uint64_t{1} << 30;
repair::Report run(WindowOps& ops, const std::filesystem::path& file, const std::filesystem::path& reference,
                   const std::filesystem::path& output, const repair::Options& options = {},
                   std::uint64_t segmentLimit = kSegmentLimit);

}  // namespace tolvane::rebuild

// A strict reader of AVI 2.0 files for the tests: it finds the data chunks
// through the structure alone, as a player that trusts the indexes does, and
// throws std::runtime_error at the first thing that does not hold.
//
// - The segments (one or more) follow one another by their RIFF sizes
//   ("AVI " first, then "AVIX"), and none claims bytes beyond the end of the
//   file; each holds a movie list inside it.
// - Each stream's super index ("indx" in its "strl") is an index of indexes
//   whose entries lead to "ix##" chunks of that stream, of the size the entry
//   gives, inside a movie list; each is a standard index of chunks whose
//   entries point at chunks with the indexed id and the recorded size, inside
//   a movie list; the durations add up.
//
// It reads the file by seeking, so it copes with sparse files of any size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/odml_builder.h"

namespace tolvane::test {

struct OdmlStreamView {
    std::string type;  // fccType
    std::uint32_t scale = 1;
    std::uint32_t rate = 1;
    std::uint32_t length = 0;
    std::uint32_t sampleSize = 0;
    std::vector<OdmlChunk> chunks;  // in super index order
    std::uint64_t bytes = 0;
};

struct OdmlView {
    struct SegmentView {
        std::uint64_t start = 0;
        std::uint64_t end = 0;  // by its RIFF size
        std::uint64_t movieBase = 0;
        std::uint64_t movieEnd = 0;
    };
    std::vector<SegmentView> segments;
    std::uint32_t totalFrames = 0;
    std::optional<std::uint32_t> dmlhFrames;
    std::vector<OdmlStreamView> streams;
};

OdmlView readOdml(const std::filesystem::path& path);

}  // namespace tolvane::test

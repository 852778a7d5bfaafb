// Where a recording's movie data can be believed to begin when its header
// cannot be: chunk headers ("##dc", "##db", "##wb", "##__") that name a
// stream and fit in the file, chained one to the next, or a surviving
// "LIST movi" header. The rebuild takes its first chunk from here, and the
// inspection tells a file whose header is lost from one that is no
// recording at all.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "avi/file.h"
#include "avi/fourcc.h"

namespace tolvane::rebuild {

// A chunk header at `pos` that names a stream of the reference, with a
// size that fits in the file.
struct ChunkAt {
    avi::FourCC id;
    std::uint32_t size = 0;
};

std::optional<ChunkAt> chunkAt(avi::File& file, std::uint64_t pos, std::uint64_t fileSize, unsigned streams);

// Whether a chain of chunk headers starts at `pos`: the first with data,
// each leading exactly to the next (kChainToBelieve of them, or to the end
// of the file).
bool chainAt(avi::File& file, std::uint64_t pos, std::uint64_t fileSize, unsigned streams);

// Where the movie data is believed to begin: behind a surviving "movi"
// list header, or at the first chain of chunk headers, searched in the
// first `limit` bytes. `pump` is asked now and then; false stops the search.
std::optional<std::uint64_t> firstChunk(avi::File& file, std::uint64_t fileSize, unsigned streams,
                                        const std::function<bool()>& pump,
                                        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace tolvane::rebuild

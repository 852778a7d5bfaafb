// Walking the chunks of a RIFF list, or of a stretch of the file, one header
// at a time through the file layer.
//
//   <id 4> <size 4, little-endian> <size bytes of data> [pad byte if size is odd]
//
// Every size comes from the file and may be anything, so the walk is built
// to end whatever the data says:
// - a header is read only where the walked range still holds its 8 bytes,
//   checked by subtraction (`end - pos >= 8`): `pos + 8 <= end` could wrap;
// - a chunk's data fits only if `size <= end - dataPos`, again by
//   subtraction; a chunk that does not fit is handed out (the caller may want
//   it: a movie list cut off by the end of a recording) and ends the walk,
//   since nothing behind it lies inside the range;
// - every step moves forward by at least 8 bytes, so no chunk is seen twice;
// - at most `maxVisits` chunks are visited: a range of millions of empty
//   chunks costs a bounded number of reads.
#pragma once

#include <cstdint>
#include <optional>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "avi/layout.h"

namespace tolvane::avi {

// A walk visits at most this many chunks. Real header lists hold a few
// dozen; this leaves room for writers that pad with many small chunks.
constexpr unsigned kMaxChunksVisited = 4096;

struct Chunk {
    std::uint64_t pos = 0;  // its id
    FourCC id;
    std::uint32_t size = 0;  // its size field as read
    FourCC type;             // the 4 bytes behind the header: a list's type
    bool hasType = false;    // those 4 bytes were there to read
    bool fits = false;       // its data ends inside the walked range

    std::uint64_t dataPos() const { return pos + kChunkHeaderSize; }
    bool isList(const char* listType) const { return id.is("LIST") && hasType && type.is(listType); }
};

// How far a chunk's successor starts behind its data.
enum class Step {
    Padded,  // the format's rule: data padded to an even length
    Exact,   // by the size field alone, as the walks over the header list's
             // top-level chunks and stream lists read it (an odd list size
             // there comes from a writer that left out the pad byte)
};

// Why a walk ended.
enum class WalkEnd {
    Walking,     // it has not
    RangeEnd,    // the last chunk ended at (or its pad byte just past) the range's end
    CutHeader,   // fewer than 8 bytes remain in the range or the file
    Overrun,     // the last chunk handed out claimed more than the range holds
    VisitCap,    // maxVisits chunks were handed out
    ReadFailed,  // the file layer reported an I/O error
};

struct WalkOptions {
    Step step = Step::Padded;
    unsigned maxVisits = kMaxChunksVisited;
};

class ChunkWalker {
public:
    // Walks the chunks in [begin, end). Positions are file positions, far
    // below 2^63, so `dataPos + size` of a chunk that fits cannot wrap.
    ChunkWalker(File& file, std::uint64_t begin, std::uint64_t end, WalkOptions options = {});

    // The chunks of the list whose "LIST" id is at listPos with this size
    // field: from behind its type to where its size says it ends.
    static ChunkWalker listContents(File& file, std::uint64_t listPos, std::uint32_t listSize,
                                    WalkOptions options = {});

    // The next chunk; nullopt once the walk has ended (see ended()). Leaves
    // the file position wherever the read left it.
    std::optional<Chunk> next();

    // A walk over the sub-chunks of `list` (a chunk this walk handed out),
    // with the same options. The walk never descends on its own.
    ChunkWalker enter(const Chunk& list) const { return listContents(file_, list.pos, list.size, options_); }

    // Where the next header would be read.
    std::uint64_t position() const { return pos_; }
    unsigned visited() const { return visited_; }
    WalkEnd ended() const { return ended_; }

private:
    File& file_;
    std::uint64_t pos_;
    std::uint64_t end_;
    WalkOptions options_;
    unsigned visited_ = 0;
    bool overran_ = false;
    WalkEnd ended_ = WalkEnd::Walking;
};

// The header of the chunk at `pos`, read without a walk (a list's first
// sub-chunk, a chunk a size points at); `fits` counts to the end of the
// file. nullopt if the file does not hold 8 bytes there.
std::optional<Chunk> readChunkAt(File& file, std::uint64_t pos);

}  // namespace tolvane::avi

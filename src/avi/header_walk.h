// The walk over the stream lists in the header list.
//
// It starts with the chunk at offset 88 (the first one after the main
// header) and steps from chunk to chunk by the size field, with no rounding
// to an even size, for as long as the chunk is a "LIST". For each "LIST" of
// type "strl" (stream n is the n-th such list, counting from 0) whose first
// sub-chunk is "strh", it reads the 64-byte stream header block.
//
// The steps are those of the one chunk walker (bounds by subtraction, a cap
// on visits); the walk ends at the first chunk that is not a "LIST", at one
// that runs past the end of the file, or where a header is cut off.
#pragma once

#include <cstdint>
#include <functional>

#include "avi/file.h"
#include "avi/layout.h"

namespace tolvane::avi {

struct StreamList {
    unsigned index = 0;           // n for the n-th "strl" list
    std::uint64_t listPos = 0;    // position of the list's "LIST" id
    std::uint32_t listSize = 0;   // the list's size field
    std::uint64_t blockPos = 0;   // where the 64-byte block starts (strh data)
    std::uint32_t strhSize = 0;   // the "strh" chunk's size field
    StreamHeaderBlock block;
};

// Calls `visit` for every stream list with a stream header; `visit` returns
// false to end the walk. Leaves the file position wherever the walk stopped.
void walkStreamLists(File& file, const std::function<bool(const StreamList&)>& visit);

}  // namespace tolvane::avi

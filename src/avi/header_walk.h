// The walk over the stream lists in the header list.
//
// It starts with the chunk at offset 88 (the first one after the main
// header) and steps from chunk to chunk by the size field, with no rounding
// to an even size, for as long as the chunk is a "LIST". For each "LIST" of
// type "strl" (stream n is the n-th such list, counting from 0) whose first
// sub-chunk is "strh", it reads the 64-byte stream header block.
//
// Positions are 64-bit and every step moves forward by at least 8 bytes, so a
// hostile size cannot lead the walk back to a chunk it has seen (in 32-bit
// arithmetic 0xFFFFFFF8 would); the walk ends at the first chunk that is not
// a "LIST" or when a read reaches the end of the file.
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

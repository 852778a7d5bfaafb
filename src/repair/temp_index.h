// The temporary index "~temp.idx" that a repair fills while it scans: the
// header of an "idx1" chunk (8 bytes), then one 16-byte "idx1" entry per
// data chunk, in the order the scan found them. Entries go to the disk and
// not to memory, so that a file of millions of chunks costs no more memory
// than a small one. In an AVI 2.0 file the entries of every segment follow
// one another (their offsets relative to their own segment's "movi"); only
// the first segment's become "idx1", the rest feed the standard indexes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avi/file.h"

namespace tolvane::repair {

// Where the first entry starts.
constexpr std::uint64_t kTempEntriesAt = 8;

// Copies the first `entries` entries of the temporary file to `pos` in the
// AVI file as an "idx1" chunk, chunk header first, through `buffer`
// (`bufferSize` bytes, at least 16). Changes the file.
bool copyLegacyIndex(avi::File& avi, avi::File& temp, std::uint64_t pos, std::uint32_t entries,
                     std::uint8_t* buffer, std::size_t bufferSize);

}  // namespace tolvane::repair

// The small in-place edits both write-backs make: a size field, a "JUNK"
// header over bytes that must be stepped over, the main header's frame
// count. Each seeks first and reports whether every step worked.
#pragma once

#include <cstdint>

#include "avi/file.h"

namespace tolvane::repair {

bool writeU32At(avi::File& file, std::uint64_t pos, std::uint32_t value);

// A "JUNK" chunk header at `from` that covers the bytes up to `end` (at
// least 8 further on). An odd count leaves the last byte as its pad byte.
bool writeJunkHeader(avi::File& file, std::uint64_t from, std::uint64_t end);

// Sets dwTotalFrames in the main header; its other fields stay as they are.
bool writeTotalFrames(avi::File& file, std::uint32_t frames);

// Writes `n` zeros from the current position on.
bool writeZeros(avi::File& file, std::uint64_t n);

}  // namespace tolvane::repair

// The small edits both write-backs plan: a "JUNK" header over bytes that
// must be stepped over, the frame counts, the streams' lengths.
#pragma once

#include <array>
#include <cstdint>

#include "avi/file.h"
#include "repair/streams.h"
#include "repair/write_plan.h"

namespace tolvane::repair {

// A "JUNK" chunk header at `from` that covers the bytes up to `end` (at
// least 8 further on). An odd count leaves the last byte as its pad byte.
void planJunkHeader(WritePlan& plan, std::uint64_t from, std::uint64_t end);
// Where such a chunk ends, its size field rounded down to even.
std::uint64_t junkEnd(std::uint64_t from, std::uint64_t end);

// dwTotalFrames in the main header; its other fields stay as they are.
void planTotalFrames(WritePlan& plan, std::uint32_t frames);

// The whole file's frame count in "dmlh", if the header list has one in
// front of `headersEnd`. False if a read failed.
bool planDmlhFrames(avi::File& file, WritePlan& plan, std::uint64_t headersEnd, std::uint32_t frames);

// Chunks and bytes found per stream.
struct StreamTotals {
    std::array<std::uint32_t, kMaxStreams> chunks{};
    std::array<std::uint64_t, kMaxStreams> bytes{};
};

// Each video and audio stream's dwLength from its own chunks (see
// lengthInStreamUnits). `file` is read as the plan leaves it; a stream
// header found in [protectFrom, protectTo) lies in movie data or in the new
// index, and is left alone. False if a read failed.
bool planStreamLengths(avi::File& file, WritePlan& plan, const StreamTotals& totals,
                       std::uint64_t protectFrom, std::uint64_t protectTo);

}  // namespace tolvane::repair

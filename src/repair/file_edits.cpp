#include "repair/file_edits.h"

#include <cstring>

#include "avi/endian.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "repair/segments.h"

namespace tolvane::repair {

std::uint64_t junkEnd(std::uint64_t from, std::uint64_t end) { return from + 8 + ((end - from - 8) & ~1ull); }

void planJunkHeader(WritePlan& plan, std::uint64_t from, std::uint64_t end) {
    std::uint8_t raw[avi::kChunkHeaderSize];
    avi::putChunkHeader(raw, "JUNK", static_cast<std::uint32_t>(junkEnd(from, end) - from - 8));
    plan.put(from, raw, sizeof raw);
}

void planTotalFrames(WritePlan& plan, std::uint32_t frames) {
    plan.putU32(avi::kMainHeaderOffset + avi::MainHeader::kTotalFramesAt, frames);
}

bool planDmlhFrames(avi::File& file, WritePlan& plan, std::uint64_t headersEnd, std::uint32_t frames) {
    const auto dmlh = findDmlhTotalFrames(file);
    if (file.failed()) return false;
    // A header list whose size reaches into the movie data could show a
    // "dmlh" there: that is not the header's.
    if (dmlh && *dmlh + 4 <= headersEnd) plan.putU32(*dmlh, frames);
    return true;
}

bool planStreamLengths(avi::File& file, WritePlan& plan, const StreamTotals& totals,
                       std::uint64_t protectFrom, std::uint64_t protectTo) {
    bool ok = true;
    avi::walkStreamLists(file, [&](const avi::StreamList& list) {
        // After a failed read the walk may have skipped a stream list, and
        // the lists behind it would get another stream's length.
        if (file.failed()) return ok = false;
        if (list.blockPos + avi::StreamHeaderBlock::kSize > protectFrom && list.blockPos < protectTo)
            return true;
        const avi::StreamHeaderBlock& block = list.block;
        if (!block.typeIs("auds") && !block.typeIs("vids") && !block.typeIs("iavs")) return true;
        const unsigned n = list.index;
        const std::uint32_t count = n < kMaxStreams ? totals.chunks[n] : 0;
        const std::uint64_t bytes = n < kMaxStreams ? totals.bytes[n] : 0;
        const StreamInfo info = readStreamInfo(file, list);
        // A writer's length that counts this content in a unit readers use stays.
        if (lengthFitsContent(info, block.length(), count, bytes)) return true;
        plan.putU32(list.blockPos + avi::StreamHeaderBlock::kLengthAt,
                    lengthInStreamUnits(info, count, bytes));
        return true;
    });
    return ok && !file.failed();
}

}  // namespace tolvane::repair

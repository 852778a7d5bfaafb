/*
 * Sets or clears the key-frame bit of one video stream's entries in the temporary index, run by
 * run. It follows the chosen way: only the first picture, the scan's first-byte verdicts, or the
 * rule applied to each chunk's first byte read from the file. It returns how many entries end up
 * flagged, or nothing if an edit or a read of the file failed.
 */
#include "repair/key_frame_fallback.h"

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/layout.h"
#include "repair/temp_index.h"

namespace tolvane::repair {

std::optional<std::uint32_t> reflagStream(avi::File& avi, avi::File& temp, const std::vector<EntryRun>& runs,
                                          unsigned n, Reflag how, KeyFrameRule rule,
                                          const std::vector<bool>* firstByteKeys) {
    constexpr std::uint32_t kKey = avi::IndexEntry::kKeyFrame;
    std::uint32_t keys = 0;
    for (const EntryRun& run : runs) {
        // The scan's verdicts, where they cover this run.
        const bool known = how == Reflag::ByRule && rule == KeyFrameRule::FirstByte && firstByteKeys &&
                           run.firstEntry + run.entries <= firstByteKeys->size();
        // Counts every entry of the run, skipped ones included (the loop's increment runs on
        // continue too), so that it stays the entry's position in firstByteKeys.
        std::uint64_t index = run.firstEntry;
        const bool ok =
            editEntries(temp, run.firstEntry, run.entries, [&](std::uint8_t* e, std::size_t count) {
                bool changed = false;
                for (std::size_t i = 0; i < count; ++i, e += avi::IndexEntry::kSize, ++index) {
                    avi::IndexEntry entry = avi::IndexEntry::decode(e);
                    const avi::FourCC id(entry.ckid);
                    const std::uint32_t size = entry.length;
                    // Only non-empty video data chunks of stream n are touched; every other entry
                    // keeps its flags.
                    if (!avi::isDataChunk(id) || !avi::isVideoChunk(id) || avi::streamNumber(id) != n ||
                        size == 0)
                        continue;
                    std::uint32_t flags = 0;
                    if (how == Reflag::FirstPicture) {
                        // keys carries over from earlier runs, so only the stream's first
                        // non-empty picture across all runs gets the key bit.
                        flags = keys == 0 ? kKey : 0;
                    } else if (known) {
                        flags = (*firstByteKeys)[index] ? kKey : 0;
                    } else {
                        // A chunk cut off before its first byte reads it as 0, as
                        // the scan does.
                        const std::uint64_t dataPos = run.movieBase + entry.offset + 8;
                        std::uint8_t first = 0;
                        avi.seek(dataPos);
                        avi.read(&first, 1);
                        flags = keyFrameFlags(rule, avi, dataPos, size, first);
                    }
                    keys += flags != 0;
                    // Only the key bit is replaced; the entry's other flag bits stay.
                    const std::uint32_t now = (entry.flags & ~kKey) | flags;
                    if (now != entry.flags) {
                        entry.flags = now;
                        entry.encode(e);
                        changed = true;
                    }
                }
                // True only if some entry in this batch was re-encoded.
                return changed;
            });
        if (!ok) return std::nullopt;
    }
    // A read of the file that failed, not one at its end.
    if (avi.failed()) return std::nullopt;
    return keys;
}

}  // namespace tolvane::repair

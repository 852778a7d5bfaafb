// The write-back of an ordinary AVI file (one RIFF chunk, one movie list),
// once its movie list is scanned: the new "idx1" directly behind the last
// good chunk, the movie list's and the RIFF chunk's sizes, and the frame
// counts. It is a plan (see write_plan.h): nothing is written here.
#pragma once

#include <cstdint>
#include <optional>

#include "avi/file.h"
#include "repair/file_edits.h"
#include "repair/write_plan.h"

namespace tolvane::repair {

struct OrdinaryWriteInput {
    std::uint64_t movieBase = 0;    // file offset of "movi"
    std::uint64_t cursor = 0;       // where the new "idx1" goes, from movieBase
    std::uint32_t entryCount = 0;   // entries in the temporary index, from its first
    std::uint32_t frames = 0;       // video chunks among them
    std::uint64_t oldIndexEnd = 0;  // end of the old "idx1" the scan stopped at; 0 if none
    // Added to each entry's offset: the distance from where the writer's
    // own "idx1" counted its offsets to "movi" (see legacyOffsetShift).
    std::uint32_t offsetShift = 0;
    StreamTotals totals;
};

// How far the new "idx1" entries' offsets move from "movi" to count as the
// writer's own index counted them (`base`: where its offsets counted from;
// nothing when there is no such index), so that a healthy file's index is
// rebuilt as it was. 0 unless every offset up to `indexEnd` stays 32-bit.
std::uint32_t legacyOffsetShift(std::optional<std::uint64_t> base, std::uint64_t movieBase,
                                std::uint64_t indexEnd);

// Plans the write-back over `avi` as it is. `temp` is the temporary index
// (null in a dry run). False if a read failed.
bool planOrdinaryWriteBack(const OrdinaryWriteInput& in, avi::File& avi, avi::File* temp, WritePlan& plan);

}  // namespace tolvane::repair

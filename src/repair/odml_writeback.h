// The write-back of an AVI 2.0 (OpenDML) file, once its movie lists are
// scanned: the standard indexes, the super indexes, "idx1" for the first
// segment, the segment sizes and the frame counts.
//
// Nothing moves: a standard index goes where an old one of the same stream
// was if it fits there, else it is appended behind the last chunk of the
// last movie list, which (with its RIFF chunk) grows over it. A super index
// goes into the space its stream list reserved. The write-back is a plan
// (see write_plan.h): everything is placed and checked here, and nothing is
// written.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "core/window_ops.h"
#include "repair/file_edits.h"
#include "repair/segments.h"
#include "repair/streams.h"
#include "repair/write_plan.h"

namespace tolvane::repair {

// The chunks of one stream in one segment.
struct StreamTally {
    unsigned stream = 0;
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t firstData = 0;  // file position of its first chunk's data
};

// What the scan of one segment's movie list found.
struct SegmentScan {
    std::uint64_t end = 0;         // file position where the scan ended: behind the last good chunk
    std::uint64_t firstEntry = 0;  // its first entry in the temporary index, counting from 0
    std::uint32_t entries = 0;
    std::uint32_t frames = 0;          // video chunks
    std::vector<StreamTally> streams;  // in stream order, only streams with chunks here
};

// An old "ix##" chunk the scan stepped over: a place for a new standard index.
struct OldStdIndex {
    unsigned segment = 0;
    unsigned stream = 0;
    std::uint64_t pos = 0;   // its "ix##" id
    std::uint32_t size = 0;  // its size field
};

struct OdmlWriteInput {
    std::vector<Segment> segments;   // the first with the movie list the scan used
    std::vector<SegmentScan> scans;  // one per segment
    std::vector<OldStdIndex> oldIndexes;
    std::vector<StreamInfo> streams;    // as the stream lists declare them
    std::vector<avi::FourCC> chunkIds;  // per stream, the first chunk id met (zeros: none)
    std::uint64_t fileSize = 0;
    StreamTotals totals;  // the whole file's chunks per stream
    // Added to the offsets of the first segment's "idx1" (see legacyOffsetShift).
    std::uint32_t legacyShift = 0;
    // Per entry of the temporary index: its standard index entry takes the
    // other key-frame flag than its "idx1" entry (see MovieScanResult).
    const std::vector<bool>* standardKeyFlips = nullptr;
};

enum class PlanEnd {
    Planned,
    Failed,    // a read failed
    NoRoom,    // a super index does not fit its space; logged
    TooLarge,  // the indexes would not fit 32-bit sizes; logged
};

// Plans the write-back over `avi` as it is, and logs what goes where.
// `temp` is the temporary index: every segment's entries, in order (see
// temp_index.h); null in a dry run.
PlanEnd planOdmlWriteBack(const OdmlWriteInput& in, avi::File& avi, avi::File* temp, WindowOps& ops,
                          WritePlan& plan);

}  // namespace tolvane::repair

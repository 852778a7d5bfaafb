// What the repair needs to know of each stream before it scans: its type,
// codec and sample size, in the order of the "strl" lists (stream n is the
// n-th list, and the n in a chunk id "00dc"/"01wb" points at it).
#pragma once

#include <cstdint>
#include <vector>

#include "avi/file.h"
#include "avi/fourcc.h"

namespace tolvane::repair {

// Chunk ids carry two digits: at most 100 streams can hold chunks.
constexpr unsigned kMaxStreams = 100;

struct StreamInfo {
    avi::FourCC type;             // "vids", "auds", ...
    avi::FourCC handler;          // fccHandler of the stream header
    avi::FourCC compression;      // biCompression of a video format, raw bytes
    std::uint16_t formatTag = 0;  // wFormatTag of an audio format
    std::uint32_t sampleSize = 0;
    // H.264 copied from MP4: the NAL length size (1, 2 or 4) of the avcC
    // record behind the video format; 0 where there is none.
    std::uint8_t nalLengthSize = 0;
};

// A stream's length, or a standard index's duration, in the stream's own
// units: video counts its chunks (frames); audio counts samples when they
// have a fixed size (PCM: bytes / sample size), chunks (blocks) otherwise
// (MP3, AC3).
std::uint32_t lengthInStreamUnits(bool audio, std::uint32_t sampleSize, std::uint64_t chunks,
                                  std::uint64_t bytes);

// Reads every stream list reachable by the header walk.
std::vector<StreamInfo> readStreams(avi::File& file);

}  // namespace tolvane::repair

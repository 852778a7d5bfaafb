// What the repair needs to know of each stream before it scans: its type,
// codec and sample size, in the order of the "strl" lists (stream n is the
// n-th list, and the n in a chunk id "00dc"/"01wb" points at it).
#pragma once

#include <cstdint>
#include <vector>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"

namespace tolvane::repair {

// Chunk ids carry two digits: at most 100 streams can hold chunks.
constexpr unsigned kMaxStreams = 100;

struct StreamInfo {
    avi::FourCC type;             // "vids", "auds", "iavs", ...
    avi::FourCC handler;          // fccHandler of the stream header
    avi::FourCC compression;      // biCompression of a video format, raw bytes
    std::uint16_t formatTag = 0;  // wFormatTag of an audio format
    std::uint32_t sampleSize = 0;
    // H.264 copied from MP4: the NAL length size (1, 2 or 4) of the avcC
    // record behind the video format; 0 where there is none.
    std::uint8_t nalLengthSize = 0;
    std::uint32_t scale = 0;  // dwScale and dwRate: rate / scale units a second
    std::uint32_t rate = 0;
    // An audio format's nAvgBytesPerSec and nBlockAlign.
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
};

// A stream's length, or a standard index's duration, in the stream's own
// units: video counts its chunks (frames); audio with a fixed sample size
// counts its samples (bytes / lengthUnitBytes), other audio (MP3, AC3) its
// chunks (blocks).
std::uint32_t lengthInStreamUnits(const StreamInfo& stream, std::uint64_t chunks, std::uint64_t bytes);

// The bytes per unit of a fixed-size audio stream's length: dwSampleSize,
// except where the header says otherwise. A writer that sets dwSampleSize to
// one channel's sample and nBlockAlign to the whole block counts blocks, and
// its rate says so (dwRate / dwScale blocks of nBlockAlign bytes make
// nAvgBytesPerSec). 0 for a stream whose length counts chunks.
std::uint32_t lengthUnitBytes(const StreamInfo& stream);

// The stream's dwLength as a writer may have set it for this content:
// readers count in chunks, in bytes / dwSampleSize or in bytes /
// nBlockAlign. A length that equals any of them is right and stays.
bool lengthFitsContent(const StreamInfo& stream, std::uint32_t length, std::uint64_t chunks,
                       std::uint64_t bytes);

// What one stream list says of its stream.
StreamInfo readStreamInfo(avi::File& file, const avi::StreamList& list);

// Reads every stream list reachable by the header walk.
std::vector<StreamInfo> readStreams(avi::File& file);

}  // namespace tolvane::repair

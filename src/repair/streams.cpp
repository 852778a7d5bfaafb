#include "repair/streams.h"

#include "avi/endian.h"
#include "avi/header_walk.h"
#include "avi/layout.h"

namespace tolvane::repair {

namespace {

// The 40-byte BITMAPINFOHEADER of a video format may be followed by the
// codec's own record. For H.264 taken from MP4 that is avcC:
// configurationVersion 1, profile, compatibility, level, then a byte whose
// low two bits are the NAL length size minus one (3 is not allowed).
std::uint8_t avcNalLengthSize(avi::File& file, std::uint64_t strf, std::uint32_t strfSize) {
    constexpr std::uint32_t kBitmapHeader = 40;
    std::uint8_t avcc[5];
    if (strfSize < kBitmapHeader + sizeof avcc) return 0;
    if (!file.seek(strf + 8 + kBitmapHeader) || file.read(avcc, sizeof avcc) != sizeof avcc || file.eof())
        return 0;
    if (avcc[0] != 1) return 0;
    const unsigned size = (avcc[4] & 3u) + 1;
    return size == 3 ? 0 : static_cast<std::uint8_t>(size);
}

}  // namespace

std::uint32_t lengthUnitBytes(const StreamInfo& stream) {
    if (!stream.type.is("auds") || stream.sampleSize == 0) return 0;
    const std::uint64_t block = stream.blockAlign;
    if (block > 0 && block != stream.sampleSize && stream.scale > 0 &&
        std::uint64_t{stream.avgBytesPerSec} * stream.scale == block * stream.rate)
        return stream.blockAlign;
    return stream.sampleSize;
}

std::uint32_t lengthInStreamUnits(const StreamInfo& stream, std::uint64_t chunks, std::uint64_t bytes) {
    const std::uint32_t unit = lengthUnitBytes(stream);
    return static_cast<std::uint32_t>(unit > 0 ? bytes / unit : chunks);
}

bool lengthFitsContent(const StreamInfo& stream, std::uint32_t length, std::uint64_t chunks,
                       std::uint64_t bytes) {
    if (length == chunks) return true;
    if (!stream.type.is("auds")) return false;
    for (const std::uint64_t unit : {std::uint64_t{stream.sampleSize}, std::uint64_t{stream.blockAlign}})
        if (unit > 0 && length == bytes / unit) return true;
    return false;
}

StreamInfo readStreamInfo(avi::File& file, const avi::StreamList& list) {
    StreamInfo info;
    info.type.set(list.block.fccType());
    info.handler.set(list.block.fccHandler());
    info.sampleSize = list.block.sampleSize();
    info.scale = list.block.scale();
    info.rate = list.block.rate();
    // The "strf" chunk follows the stream header (padded to an even size).
    // Its format record starts with biSize (video, biCompression at +16)
    // or WAVEFORMATEX (audio): wFormatTag, nChannels, nSamplesPerSec,
    // nAvgBytesPerSec at +8, nBlockAlign at +12.
    const std::uint64_t strf = list.blockPos + avi::padded(list.strhSize);
    std::uint8_t head[8 + 20];
    if (file.seek(strf) && file.read(head, sizeof head) == sizeof head && avi::FourCC(head).is("strf")) {
        if (info.type.is("vids")) {
            info.compression.set(head + 8 + 16);
            info.nalLengthSize = avcNalLengthSize(file, strf, avi::getU32(head + 4));
        }
        if (info.type.is("auds")) {
            info.formatTag = avi::getU16(head + 8);
            info.avgBytesPerSec = avi::getU32(head + 8 + 8);
            info.blockAlign = avi::getU16(head + 8 + 12);
        }
    }
    return info;
}

std::vector<StreamInfo> readStreams(avi::File& file) {
    std::vector<StreamInfo> streams;
    avi::walkStreamLists(file, [&](const avi::StreamList& list) {
        if (list.index >= streams.size()) streams.resize(list.index + 1);
        streams[list.index] = readStreamInfo(file, list);
        return true;
    });
    return streams;
}

}  // namespace tolvane::repair

#include "repair/streams.h"

#include "avi/endian.h"
#include "avi/header_walk.h"

namespace tolvane::repair {

std::vector<StreamInfo> readStreams(avi::File& file) {
    std::vector<StreamInfo> streams;
    avi::walkStreamLists(file, [&](const avi::StreamList& list) {
        StreamInfo info;
        info.type.set(list.block.fccType());
        info.handler.set(list.block.fccHandler());
        info.sampleSize = list.block.sampleSize();
        // The "strf" chunk follows the stream header (padded to an even size).
        // Its format record starts with biSize (video, biCompression at +16)
        // or wFormatTag (audio).
        const std::uint64_t strf = list.blockPos + list.strhSize + (list.strhSize & 1);
        std::uint8_t head[8 + 20];
        if (file.seek(strf) && file.read(head, sizeof head) == sizeof head && avi::FourCC(head).is("strf")) {
            if (info.type.is("vids")) info.compression.set(head + 8 + 16);
            if (info.type.is("auds")) info.formatTag = avi::getU16(head + 8);
        }
        if (list.index >= streams.size()) streams.resize(list.index + 1);
        streams[list.index] = info;
        return true;
    });
    return streams;
}

}  // namespace tolvane::repair

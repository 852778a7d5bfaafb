#include "avi/header_walk.h"

#include "avi/endian.h"
#include "avi/fourcc.h"

namespace tolvane::avi {

namespace {
// Reads a chunk's id and size at `pos`; false at the end of the file, where
// the buffer would otherwise still hold the previous id.
bool readChunkHeader(File& file, std::uint64_t pos, FourCC& id, std::uint32_t& size) {
    std::uint8_t head[8];
    if (!file.seek(pos) || file.read(head, 8) != 8 || file.eof()) return false;
    id.set(head);
    size = getU32(head + 4);
    return true;
}
}  // namespace

void walkStreamLists(File& file, const std::function<bool(const StreamList&)>& visit) {
    std::uint64_t pos = kFirstStreamListOffset;
    FourCC id;
    std::uint32_t size = 0;
    unsigned streams = 0;
    while (readChunkHeader(file, pos, id, size) && id.is("LIST")) {
        std::uint8_t type[4];
        if (file.read(type, 4) == 4 && !file.eof() && FourCC(type).is("strl")) {
            StreamList list;
            list.index = streams++;
            list.listPos = pos;
            list.listSize = size;
            std::uint8_t sub[8];
            if (file.read(sub, 8) == 8 && !file.eof() && FourCC(sub).is("strh")) {
                list.strhSize = getU32(sub + 4);
                list.blockPos = file.tell();
                if (file.read(list.block.raw.data(), StreamHeaderBlock::kSize) == StreamHeaderBlock::kSize &&
                    !file.eof() && !visit(list))
                    return;
            }
        }
        pos += 8 + static_cast<std::uint64_t>(size);
    }
}

}  // namespace tolvane::avi

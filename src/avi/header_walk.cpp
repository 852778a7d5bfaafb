#include "avi/header_walk.h"

#include "avi/chunk_walk.h"

namespace tolvane::avi {

void walkStreamLists(File& file, const std::function<bool(const StreamList&)>& visit) {
    ChunkWalker walk(file, kFirstStreamListOffset, file.size(), {Step::Exact});
    unsigned streams = 0;
    while (const auto chunk = walk.next()) {
        if (!chunk->id.is("LIST")) return;
        if (!chunk->isList("strl")) continue;
        StreamList list;
        list.index = streams++;
        list.listPos = chunk->pos;
        list.listSize = chunk->size;
        // The stream header is the list's first chunk, read wherever the
        // list's size says it ends: the block is there in files whose list
        // sizes are wrong.
        const auto strh = readChunkAt(file, chunk->pos + 12);
        if (!strh || !strh->id.is("strh")) continue;
        list.strhSize = strh->size;
        list.blockPos = strh->dataPos();
        if (!file.seek(list.blockPos)) return;
        if (file.read(list.block.raw.data(), StreamHeaderBlock::kSize) == StreamHeaderBlock::kSize &&
            !file.eof() && !visit(list))
            return;
    }
}

}  // namespace tolvane::avi

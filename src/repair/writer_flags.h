// The key-frame flags a file's writer gave its chunks, where its own
// indexes survive. The writer knew its codec better than any rule of ours:
// where an old index still describes a chunk the scan finds (the same id,
// position and size), the new index takes that entry's flags. A healthy
// file's index is then rebuilt as it was, byte for byte.
//
// The old indexes are read alongside the scan, a batch at a time, in the
// order of the movie data: the first segment's "idx1" (whose offsets count
// from "movi" or, as some writers have it, from the start of the file), and
// for an AVI 2.0 file each stream's standard indexes, found through its
// super index. Memory stays small whatever the file's size.
//
// The same walk keeps the writer's evidence: an entry of theirs that points
// at a chunk still intact in the file (its id and size at that place) which
// the scan did not take would be lost from the new index. The repair asks
// for that before it writes anything, and writes nothing if so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "avi/layout.h"
#include "avi/odml.h"
#include "repair/streams.h"

namespace tolvane::repair {

class WriterFlags {
public:
    WriterFlags();
    ~WriterFlags();
    WriterFlags(const WriterFlags&) = delete;
    WriterFlags& operator=(const WriterFlags&) = delete;

    // The "idx1" behind the first movie list (movie base `movieBase`, list
    // size `movieSize` as found), if one is there and its entries can be
    // matched with chunks. Reads a little of the file.
    void useLegacyIndex(avi::File& file, std::uint64_t movieBase, std::uint32_t movieSize);
    // Each stream's standard indexes, as its super index lists them.
    void useStandardIndexes(avi::File& file);

    // Where the offsets of the writer's "idx1" count from: its "movi", or 0
    // for a writer that gave file positions. Nothing without such an index.
    std::optional<std::uint64_t> legacyOffsetBase() const;

    // What the writer's indexes say of one chunk: the flags of its "idx1"
    // entry, and whether its standard index calls it a key frame. Each kind
    // of index keeps its own: writers do not always agree with themselves.
    struct Found {
        std::optional<std::uint32_t> legacy;
        std::optional<bool> standardKey;
        bool any() const { return legacy || standardKey; }
    };

    // What the writer's indexes say of the chunk `id` of `size` bytes whose
    // header is at `headerPos`, in segment `segment` (0 for the first or
    // only one). Chunks must be asked for in file order. Reads the file.
    Found find(avi::File& file, const avi::FourCC& id, std::uint64_t headerPos, std::uint32_t size,
               unsigned segment);

    // The entries at the head of the writer's "idx1" that name no chunk but
    // the movie list itself (offset 0, size 0: a marker some DV writers put
    // first); the new index keeps them where they were. At most a few.
    std::vector<avi::IndexEntry> leadingMarkers(avi::File& file);

    // After the last chunk was asked for: whether any entry of the writer's
    // indexes points at a chunk that is intact in the file and was not
    // asked for. The file position of the first such chunk's header.
    std::optional<std::uint64_t> droppedIntactChunk(avi::File& file);

private:
    struct Legacy;
    struct Standard;
    void noteIfIntact(avi::File& file, std::uint64_t pos, const std::uint8_t* id, std::uint32_t size);
    std::unique_ptr<Legacy> legacy_;
    std::vector<std::unique_ptr<Standard>> standard_;  // per stream; null where none
    std::optional<std::uint64_t> dropped_;             // the first intact chunk passed over
};

}  // namespace tolvane::repair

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
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "avi/file.h"
#include "avi/fourcc.h"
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

    // The flags the writer's index gives the chunk `id` of `size` bytes
    // whose header is at `headerPos`, in segment `segment` (0 for the first
    // or only one); nothing where no old index describes it. Chunks must be
    // asked for in file order. Reads the file.
    std::optional<std::uint32_t> find(avi::File& file, const avi::FourCC& id, std::uint64_t headerPos,
                                      std::uint32_t size, unsigned segment);

private:
    struct Legacy;
    struct Standard;
    std::unique_ptr<Legacy> legacy_;
    std::vector<std::unique_ptr<Standard>> standard_;  // per stream; null where none
};

}  // namespace tolvane::repair

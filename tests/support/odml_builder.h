// Builds AVI 2.0 (OpenDML) files of several RIFF segments for the tests:
//
//   RIFF "AVI "  LIST hdrl (strl ... indx, LIST odml dmlh)  LIST movi (chunks, ix##...)  idx1
//   RIFF "AVIX"  LIST movi (chunks, ix##...)
//   ...
//
// as a writer that closed the file properly leaves it: a standard index per
// stream at the end of each movie list, the super indexes filled in, the
// frame counts right. Tests then damage the result the ways recordings break.
// Large stretches ("JUNK" in a movie list) are not stored: the result is a
// list of pieces that a sparse file holds, so that segments may lie beyond
// 4 GiB without using the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/avi_builder.h"

namespace tolvane::test {

// A data chunk as a reader that follows the indexes finds it.
struct OdmlChunk {
    std::string id;
    std::uint64_t pos = 0;  // absolute position of its header
    std::uint32_t size = 0;
    bool keyFrame = true;
    unsigned segment = 0;
    bool operator==(const OdmlChunk&) const = default;
};

struct SparseFile {
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;  // position, bytes; the rest reads as zeros

    Bytes flat() const;
    void write(const std::filesystem::path& path) const;
};

// Zeroes the data of every "indx" super index in the first `headerBytes`
// bytes of the file at `path`, as a recorder that died before it filled them
// in leaves them; returns how many it found.
int zeroSuperIndexes(const std::filesystem::path& path, std::size_t headerBytes = 16384);

class OdmlBuilder {
public:
    // Streams as in AviBuilder; each gets room for `superIndexSlots` super
    // index entries (unless the spec names its own).
    explicit OdmlBuilder(std::vector<StreamSpec> streams, std::uint32_t superIndexSlots = 16);

    // Starts the next segment ("RIFF" "AVIX").
    OdmlBuilder& newSegment();
    // A data chunk of `size` bytes whose first byte is `first` (for DIV3
    // video, bit 0x40 marks a frame that is not a key frame).
    OdmlBuilder& chunk(const std::string& id, std::uint32_t size, std::uint8_t first = 0);
    // A "JUNK" chunk whose data is left as a hole (zeros) in the file.
    OdmlBuilder& junk(std::uint32_t size);

    // What a writer that did not close the file leaves out.
    OdmlBuilder& standardIndexes(bool on);
    OdmlBuilder& superIndexes(bool on);
    OdmlBuilder& legacyIndex(bool on);

    SparseFile build();

    // After build(): every data chunk, in file order; each segment's RIFF
    // position; each standard index chunk's position and its stream.
    const std::vector<OdmlChunk>& chunks() const { return chunks_; }
    const std::vector<std::uint64_t>& segmentStarts() const { return segmentStarts_; }
    struct IndexChunkAt {
        unsigned segment;
        unsigned stream;
        std::uint64_t pos;
        std::uint32_t size;  // its size field
    };
    const std::vector<IndexChunkAt>& standardIndexChunks() const { return stdIndexes_; }
    // Absolute position of stream n's super index chunk ("indx" or "JUNK").
    std::uint64_t superIndexAt(unsigned n) const { return superAt_.at(n); }

private:
    struct Item {
        bool isJunk = false;
        std::string id;
        std::uint32_t size = 0;
        std::uint8_t first = 0;
    };
    std::vector<StreamSpec> streams_;
    std::vector<std::vector<Item>> segments_{1};
    bool stdIndexes_on_ = true;
    bool superIndexes_ = true;
    bool legacy_ = true;

    std::vector<OdmlChunk> chunks_;
    std::vector<std::uint64_t> segmentStarts_;
    std::vector<IndexChunkAt> stdIndexes_;
    std::vector<std::uint64_t> superAt_;
};

}  // namespace tolvane::test

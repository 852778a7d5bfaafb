// The new file of a rebuild as a list of pieces: bytes made in memory (the
// headers of the RIFF segments and their movie lists), ranges of the
// damaged file's bytes, and zeros (room kept for an index). The same list
// is written into the new file, and read as the new file would be by a
// check that writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "avi/file.h"

namespace tolvane::rebuild {

struct Piece {
    enum class Kind { Bytes, Source, Zeros };
    Kind kind = Kind::Bytes;
    std::uint64_t size = 0;
    std::uint64_t from = 0;           // Source: where the range starts in the damaged file
    std::vector<std::uint8_t> bytes;  // Bytes: the bytes themselves (size of them)
};

class Pieces {
public:
    void addBytes(std::vector<std::uint8_t> bytes);
    void addSource(std::uint64_t from, std::uint64_t size);
    void addZeros(std::uint64_t size);
    const std::vector<Piece>& list() const { return pieces_; }
    std::uint64_t size() const { return size_; }

private:
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

// The new file as the pieces make it, read-only, reading the damaged file
// `source` for its ranges: owned, or (the second) borrowed for the view's
// lifetime.
std::unique_ptr<avi::File> openPieces(std::shared_ptr<const Pieces> pieces, std::unique_ptr<avi::File> source);
std::unique_ptr<avi::File> viewPieces(std::shared_ptr<const Pieces> pieces, avi::File& source);

// Why writing the pieces stopped.
enum class WriteEnd { Written, Stopped, ReadFailed, WriteFailed };

// Writes the pieces into `out` from its start: the bytes, then each range
// of `source` copied by the file layer's ranged copy (the system copies it
// where it can) in steps of at most 64 MiB, asking `goOn` between steps.
WriteEnd writePieces(const Pieces& pieces, avi::File& source, avi::File& out, const std::function<bool()>& goOn);

}  // namespace tolvane::rebuild

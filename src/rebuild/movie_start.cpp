// The start of the movie data, found by chunk headers alone.
#include "rebuild/movie_start.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "avi/endian.h"
#include "avi/layout.h"

namespace tolvane::rebuild {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Chained chunk headers that make a believable start of movie data.
constexpr unsigned kChainToBelieve = 3;

}  // namespace

std::optional<ChunkAt> chunkAt(avi::File& file, std::uint64_t pos, std::uint64_t fileSize, unsigned streams) {
    if (pos > fileSize || fileSize - pos < 8) return std::nullopt;
    const auto b = file.look(pos, 8);
    if (b.size() < 8) return std::nullopt;
    ChunkAt c;
    std::memcpy(c.id.s, b.data(), 4);
    c.size = avi::getU32(b.data() + 4);
    if (!avi::isDataChunk(c.id) || avi::streamNumber(c.id) >= streams) return std::nullopt;
    if (c.size > fileSize - pos - 8) return std::nullopt;
    return c;
}

// Whether a chain of chunk headers starts at `pos`: the first with data,
// each leading exactly to the next (kChainToBelieve of them, or to the end
// of the file). The remnants of a destroyed header ("00dc" with size 0 in
// an index's reserved space, among zeros) open no such chain.
bool chainAt(avi::File& file, std::uint64_t pos, std::uint64_t fileSize, unsigned streams) {
    const auto first = chunkAt(file, pos, fileSize, streams);
    if (!first || first->size == 0) return false;
    std::uint64_t at = pos;
    for (unsigned n = 0; n < kChainToBelieve; ++n) {
        const auto c = chunkAt(file, at, fileSize, streams);
        if (!c) return false;
        at += 8 + avi::padded(c->size);
        if (at >= fileSize) return true;
    }
    return true;
}

// Where the movie data is believed to begin: behind a surviving "movi"
// list header, or at the first chain of chunk headers, searched in the
// first `limit` bytes. `pump` is asked now and then; false stops the search.
std::optional<std::uint64_t> firstChunk(avi::File& file, std::uint64_t fileSize, unsigned streams,
                                        const std::function<bool()>& pump, std::uint64_t limit) {
    constexpr std::size_t kBlock = 1u << 20;
    const std::uint64_t end = std::min(fileSize, limit);
    for (std::uint64_t block = 0; block < end; block += kBlock) {
        if (!pump()) return std::nullopt;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock + 12, fileSize - block));
        Bytes bytes(n);
        if (!file.seek(block) || file.read(bytes.data(), n) != n) return std::nullopt;
        const std::size_t last =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::min<std::size_t>(kBlock, n), end - block));
        for (std::size_t i = 0; i < last; ++i) {
            const std::uint8_t c = bytes[i];
            if (c == 'L' && n - i >= 12 && std::memcmp(&bytes[i], "LIST", 4) == 0 &&
                std::memcmp(&bytes[i + 8], "movi", 4) == 0)
                return block + i + 12;
            // The id is told from the bytes at hand first: most bytes that
            // are digits open no chunk id, and need no look into the file.
            if (c < '0' || c > '9') continue;
            if (n - i >= 4 && !avi::isDataChunk(avi::FourCC(&bytes[i]))) continue;
            if (chainAt(file, block + i, fileSize, streams)) return block + i;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::rebuild

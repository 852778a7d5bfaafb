// Recordings whose header is gone, made from whole ones the ways disks and
// recovery programs leave them, for the rebuild from a reference: the
// header zeroed or overwritten, a fragment that starts inside a chunk, a
// ".CHK" file a disk check saved (whole clusters from the middle), and, to
// show the file's own header is still used, one that lost only its index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/avi_builder.h"

namespace tolvane::test {

enum class HeaderDamage { Zeroed, Overwritten, FragmentFrom30, ChkFragment, ReadableHeader };

inline constexpr HeaderDamage kHeaderDamages[] = {HeaderDamage::Zeroed, HeaderDamage::Overwritten,
                                                  HeaderDamage::FragmentFrom30, HeaderDamage::ChkFragment,
                                                  HeaderDamage::ReadableHeader};

const char* headerDamageName(HeaderDamage d);

struct HeaderDamaged {
    Bytes bytes;
    std::uint64_t from = 0;  // the original's bytes [from, to) survive, at bytes[0, to - from)
    std::uint64_t to = 0;    //   (zeroed or overwritten: at their own place)
    bool keepsPlace = false; // the bytes before `from` are still there (destroyed)
};

// Zeroed: the first 64 KiB. Overwritten: the first 4 KiB, random. From 30 %:
// the bytes from 30 % of the file to its end (mid-chunk, as good as
// always). ".CHK": the bytes between two 32 KiB boundaries, the first at 20 %
// of the file (and not before 32 KiB), the second at 70 %. Readable header:
// the last 2000 bytes (the index) cut off.
HeaderDamaged damageHeader(const Bytes& original, HeaderDamage kind);

// A chunk of a whole file's movie list.
struct MovieChunk {
    std::uint64_t pos;  // of its header, in the file
    std::string id;
    std::uint32_t size;
};

// The movie list's chunks of a whole, ordinary (one RIFF chunk) AVI file,
// walked by their sizes; nothing if the walk meets no "movi" list.
std::vector<MovieChunk> movieChunks(const Bytes& file);

// Whether the chunk lies wholly within the bytes that survived.
inline bool survives(const MovieChunk& c, const HeaderDamaged& d) {
    return c.pos >= d.from && c.pos + 8 + c.size <= d.to;
}

}  // namespace tolvane::test

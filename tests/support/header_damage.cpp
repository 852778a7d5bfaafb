/*
 * Builds header-damaged variants of a whole AVI file, each recording which span of the original
 * survived and where that span now sits. It also walks the movie list of a whole file, so a test
 * can check which chunks fall inside that span.
 */
#include "support/header_damage.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace tolvane::test {

const char* headerDamageName(HeaderDamage d) {
    switch (d) {
        case HeaderDamage::Zeroed:
            return "zeroed";
        case HeaderDamage::Overwritten:
            return "overwritten";
        case HeaderDamage::FragmentFrom30:
            return "fragment_from_30";
        case HeaderDamage::ChkFragment:
            return "chk_fragment";
        case HeaderDamage::ReadableHeader:
            return "readable_header";
    }
    return "";
}

// Starts as an undamaged copy with the whole range [0, size) surviving; each case then narrows
// from and to, or rewrites bytes in place.
HeaderDamaged damageHeader(const Bytes& original, HeaderDamage kind) {
    HeaderDamaged d{original, 0, original.size(), false};
    switch (kind) {
        case HeaderDamage::Zeroed:
            d.from = std::min<std::uint64_t>(64 * 1024, original.size());
            std::fill_n(d.bytes.begin(), d.from, 0);
            d.keepsPlace = true;
            break;
        case HeaderDamage::Overwritten: {
            d.from = std::min<std::uint64_t>(4096, original.size());
            // The fixed seed makes the overwritten bytes the same on every run, so a failure
            // repeats.
            std::mt19937 random(26);
            for (std::size_t i = 0; i < d.from; ++i) d.bytes[i] = static_cast<std::uint8_t>(random());
            d.keepsPlace = true;
            break;
        }
        case HeaderDamage::FragmentFrom30:
            // For example, a 1,000,000-byte file gets from = 300,000, and the copy holds bytes
            // 300,000 to the end at offset 0.
            d.from = original.size() * 3 / 10;
            d.bytes.assign(original.begin() + static_cast<long>(d.from), original.end());
            break;
        case HeaderDamage::ChkFragment: {
            const std::uint64_t block = 32 * 1024;
            // For a 1,000,000-byte file, from = 200,000 / 32768 = 6 blocks = 196,608, and to =
            // 700,000 / 32768 = 21 blocks = 688,128.
            d.from = std::max(block, original.size() / 5 / block * block);
            d.to = std::max(d.from, original.size() * 7 / 10 / block * block);
            d.bytes.assign(original.begin() + static_cast<long>(d.from), original.begin() + static_cast<long>(d.to));
            break;
        }
        case HeaderDamage::ReadableHeader:
            // The index is gone, the header is not.
            d.bytes.resize(original.size() - std::min<std::size_t>(2000, original.size()));
            d.to = d.bytes.size();
            d.keepsPlace = true;
            break;
    }
    return d;
}

std::vector<MovieChunk> movieChunks(const Bytes& f) {
    // Reads the little-endian size field 4 bytes past a chunk header. The top byte is widened
    // first, so the shift by 24 is done on an unsigned value rather than an int.
    const auto u32 = [&](std::size_t at) {
        return f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | std::uint32_t{f[at + 7]} << 24;
    };
    std::vector<MovieChunk> out;
    // Skips the 12-byte RIFF header, then steps over top-level chunks by 8 + size bytes, plus 1
    // when the size is odd (size 5 steps 14), until it reaches LIST movi.
    std::uint64_t at = 12;
    std::uint64_t movieEnd = 0;
    while (at + 12 <= f.size()) {
        const std::uint32_t size = u32(at);
        if (std::memcmp(&f[at], "LIST", 4) == 0 && std::memcmp(&f[at + 8], "movi", 4) == 0) {
            // The list's size counts from its "movi" tag, so the list ends 8 + size bytes past its
            // header. The end is clamped to the file so that a cut-off list is not read past the
            // file's end.
            movieEnd = std::min<std::uint64_t>(at + 8 + size, f.size());
            at += 12;
            break;
        }
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    // movieEnd stays 0 when no movi list was found, which leaves the result empty.
    while (movieEnd != 0 && at + 8 <= movieEnd) {
        const std::uint32_t size = u32(at);
        out.push_back({at, std::string(reinterpret_cast<const char*>(&f[at]), 4), size});
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return out;
}

}  // namespace tolvane::test

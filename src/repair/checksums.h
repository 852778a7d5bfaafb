// The two checksums of an undo file: SHA-256 over the bytes a repair
// changes (strong enough that a file changed since cannot pass for the one
// the repair left), and CRC-32 over each record (a torn or flipped record is
// refused before anything is restored).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvane::repair {

// SHA-256 (FIPS 180-4), fed in pieces of any size.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void add(const void* data, std::size_t n);
    // The digest of everything added; the object is spent afterwards.
    Digest finish();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingLen_ = 0;
    std::uint64_t total_ = 0;
};

// CRC-32 as zlib and PNG compute it (reflected, polynomial 0xEDB88320),
// continued from `crc` (0 to start).
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t crc = 0);

}  // namespace tolvane::repair

#include "repair/temp_index.h"

#include <algorithm>
#include <cstring>

#include "avi/endian.h"
#include "avi/layout.h"

namespace tolvane::repair {

bool copyLegacyIndex(avi::File& avi, avi::File& temp, std::uint64_t pos, std::uint32_t entries,
                     std::uint8_t* buffer, std::size_t bufferSize) {
    constexpr std::uint64_t kEntry = avi::IndexEntry::kSize;
    if (entries * kEntry > avi::kMax32) return false;
    const auto indexSize = static_cast<std::uint32_t>(entries * kEntry);
    std::uint8_t raw[8];
    avi::putU32(raw, indexSize);
    if (!temp.seek(4) || !temp.write(raw, 4)) return false;
    std::memcpy(raw, "idx1", 4);
    avi::putU32(raw + 4, indexSize);
    if (!avi.seek(pos) || !avi.write(raw, 8)) return false;
    if (!temp.seek(kTempEntriesAt)) return false;
    const std::size_t step = bufferSize - bufferSize % kEntry;
    std::uint64_t left = indexSize;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, step));
        if (temp.read(buffer, n) != n || !avi.write(buffer, n)) return false;
        left -= n;
    }
    return true;
}

}  // namespace tolvane::repair

#include "repair/file_edits.h"

#include <algorithm>
#include <cstring>

#include "avi/endian.h"
#include "avi/layout.h"

namespace tolvane::repair {

bool writeU32At(avi::File& file, std::uint64_t pos, std::uint32_t value) {
    std::uint8_t raw[4];
    avi::putU32(raw, value);
    return file.seek(pos) && file.write(raw, 4);
}

bool writeJunkHeader(avi::File& file, std::uint64_t from, std::uint64_t end) {
    std::uint64_t size = end - from - 8;
    if (size & 1) --size;
    std::uint8_t raw[8];
    std::memcpy(raw, "JUNK", 4);
    avi::putU32(raw + 4, static_cast<std::uint32_t>(size));
    return file.seek(from) && file.write(raw, 8);
}

bool writeTotalFrames(avi::File& file, std::uint32_t frames) {
    avi::MainHeader main;
    if (!file.seek(avi::kMainHeaderOffset) || file.read(main.raw.data(), main.raw.size()) != main.raw.size())
        return false;
    main.setTotalFrames(frames);
    return file.seek(avi::kMainHeaderOffset) && file.write(main.raw.data(), main.raw.size());
}

bool writeZeros(avi::File& file, std::uint64_t n) {
    static const std::uint8_t zeros[4096] = {};
    while (n > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof zeros));
        if (!file.write(zeros, k)) return false;
        n -= k;
    }
    return true;
}

}  // namespace tolvane::repair

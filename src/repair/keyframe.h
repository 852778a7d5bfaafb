// Key-frame flags for the rebuilt index.
#pragma once

#include <cstdint>

#include "avi/layout.h"

namespace tolvane::repair {

// The MS-MPEG-4 picture-type rule: bit 0x40 of the first data byte is clear
// on an intra frame.
inline std::uint32_t keyFrameFlags(std::uint8_t firstByte) {
    return (firstByte & 0x40) == 0 ? avi::IndexEntry::kKeyFrame : 0;
}

}  // namespace tolvane::repair

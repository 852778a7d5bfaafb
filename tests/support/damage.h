// The frame numbers of a report's damaged spots, for tests whose cases give
// only those (the frame numbers the damage lines name).
#pragma once

#include <cstdint>
#include <vector>

#include "repair/repair.h"

namespace tolvane::test {

inline std::vector<std::uint32_t> damagedFrames(const repair::Report& report) {
    std::vector<std::uint32_t> frames;
    for (const repair::DamagedSpot& spot : report.damaged) frames.push_back(spot.frame);
    return frames;
}

}  // namespace tolvane::test

// Key frames for a video stream that the scan left without any.
//
// A video stream whose pictures carry no key-frame flag at all leaves a
// player nothing to seek to (and some refuse to play it). Once the scan is
// complete, such a stream's flags are set anew in the temporary index: by
// the codec's rule where they came from the writer's index, by the first
// byte where the rule found none, and where that finds none either, on the
// stream's first picture, where decoding may always start.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "avi/file.h"
#include "repair/keyframe.h"

namespace tolvane::repair {

// Entries of the temporary index whose offsets count from one "movi".
struct EntryRun {
    std::uint64_t firstEntry = 0;
    std::uint64_t entries = 0;
    std::uint64_t movieBase = 0;
};

enum class Reflag {
    ByRule,        // the rule given
    FirstPicture,  // the stream's first chunk that holds data
};

// Sets the key-frame flag of every chunk of stream n in `runs` anew, reading
// what the rule needs from `avi`; other flags stay. `firstByteKeys`, where
// given, holds the first-byte rule's verdict on every entry of the temporary
// index as the scan read it: the first-byte rule then reads nothing. Returns
// how many it flagged; nothing if a read of either file or a write of the
// temporary index failed. Changes the temporary index only.
std::optional<std::uint32_t> reflagStream(avi::File& avi, avi::File& temp, const std::vector<EntryRun>& runs,
                                          unsigned n, Reflag how,
                                          KeyFrameRule rule = KeyFrameRule::FirstByte,
                                          const std::vector<bool>* firstByteKeys = nullptr);

}  // namespace tolvane::repair

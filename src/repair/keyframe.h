// Key-frame flags for the rebuilt index.
//
// A player seeks by the AVIIF_KEYFRAME flags of "idx1": it jumps to a flagged
// chunk and starts decoding there. A flag on a predicted frame shows a broken
// picture; no flag at all leaves nothing to seek to. Whether a chunk starts a
// picture that decodes on its own is a property of the stream's codec, so the
// flag comes from a rule chosen by the stream the chunk belongs to (its fccType,
// and for video the biCompression of its format or the fccHandler of its
// header), applied to the first bytes of the chunk's data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "avi/layout.h"
#include "repair/streams.h"

namespace tolvane::repair {

enum class KeyFrameRule {
    Always,     // audio, and intra-only video (MJPEG, uncompressed, HuffYUV, DV, ...)
    FirstByte,  // MS-MPEG-4 family, and any codec we do not know: bit 0x40 of byte 0 clear
    TopBit,     // WMV2: bit 0x80 of byte 0 (the picture type) clear
    Mpeg4Vop,   // MPEG-4 Part 2: the chunk's first VOP is intra-coded
    H264Idr,    // H.264 in Annex B form: the chunk holds an IDR slice
    Ffv1,       // FFV1: the first range-coded symbol, the key-frame bit, is 1
};

// The rule of a video codec tag (a biCompression or fccHandler value, letters
// in either case); nothing for a tag the table does not hold.
std::optional<KeyFrameRule> codecRule(const avi::FourCC& tag);

// The rule for a chunk with this id. `stream` is the stream list the id's two
// digits name, or null when the headers declare no such stream; then the id
// alone decides ("wb" is audio).
KeyFrameRule keyFrameRule(const StreamInfo* stream, const avi::FourCC& id);

// No rule looks further into a chunk than this.
constexpr std::size_t kKeyFrameReadLimit = 4096;

// Flags of a chunk of `size` bytes whose leading bytes are `head` (the whole
// chunk, or as much of it as could be read, up to kKeyFrameReadLimit).
std::uint32_t keyFrameFlags(KeyFrameRule rule, std::span<const std::uint8_t> head, std::uint32_t size);

// Flags of the chunk of `size` bytes whose data starts at `dataPos` in `file`,
// reading only what the rule needs. `firstByte` is the first data byte as the
// scan already read it, which the first-byte rules use as they are. Seeks and
// reads the file; leaves its position undefined.
std::uint32_t keyFrameFlags(KeyFrameRule rule, avi::File& file, std::uint64_t dataPos, std::uint32_t size,
                            std::uint8_t firstByte);

// The MS-MPEG-4 picture-type rule: bit 0x40 of the first data byte is clear
// on an intra frame.
inline std::uint32_t keyFrameFlags(std::uint8_t firstByte) {
    return (firstByte & 0x40) == 0 ? avi::IndexEntry::kKeyFrame : 0;
}

}  // namespace tolvane::repair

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
    Always,         // audio, and intra-only video (MJPEG, uncompressed, HuffYUV, DV, ...)
    FirstByte,      // MS-MPEG-4 family, and any codec we do not know: bit 0x40 of byte 0 clear
    TopBit,         // WMV2: bit 0x80 of byte 0 (the picture type) clear
    Vp8Frame,       // VP8: bit 0 of the frame tag (byte 0) clear
    Mpeg4Vop,       // MPEG-4 Part 2: the chunk's first VOP is intra-coded
    H264Idr,        // H.264 in Annex B form: the chunk holds an IDR slice
    H264Length1,    // H.264 as NAL units behind a 1-, 2- or 4-byte big-endian length
    H264Length2,    // (the avcC form of MP4, copied into AVI): the chunk holds an
    H264Length4,    // IDR slice
    HevcIrap,       // HEVC in Annex B form: the chunk holds an IRAP picture (NAL types 16-23)
    Mpeg12Picture,  // MPEG-1/2 video: the first picture header says I
    H263Picture,    // H.263: the picture header's coding type (PTYPE, PLUSPTYPE) says intra
    Flv1Picture,    // Sorenson H.263 (FLV1): the picture header's type says intra
    Ffv1,           // FFV1: the first range-coded symbol, the key-frame bit, is 1
};

// The rule of a video codec tag (a biCompression or fccHandler value, letters
// in either case); nothing for a tag the table does not hold.
std::optional<KeyFrameRule> codecRule(const avi::FourCC& tag);

// The rule for a chunk with this id. `stream` is the stream list the id's two
// digits name, or null when the headers declare no such stream; then the id
// alone decides ("wb" is audio). H.264 whose format record carries an avcC
// record gets the length-prefixed rule with that record's NAL length size.
KeyFrameRule keyFrameRule(const StreamInfo* stream, const avi::FourCC& id);

// The rule for a stream, decided at the first chunk the scan meets of it:
// as keyFrameRule(), except that a stream whose format names no codec
// (biCompression 0, which would read as uncompressed) but whose chunk starts
// with an HEVC parameter set behind a start code is HEVC. `firstChunk` is
// the start of that chunk (16 bytes are enough).
KeyFrameRule streamRule(const StreamInfo* stream, const avi::FourCC& id,
                        std::span<const std::uint8_t> firstChunk);

// The chunk starts with a start code and an HEVC video, sequence or picture
// parameter set.
bool startsWithHevcParameterSet(std::span<const std::uint8_t> head);

// The rule an H.264 stream gets for NAL units behind lengths of `size` bytes
// (1, 2 or 4); nothing for any other size.
std::optional<KeyFrameRule> h264LengthRule(unsigned size);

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

}  // namespace tolvane::repair

#include "repair/keyframe.h"

#include <algorithm>
#include <array>

namespace tolvane::repair {

namespace {

constexpr std::uint32_t kKey = avi::IndexEntry::kKeyFrame;

// A tag as a little-endian number with its letters in upper case, so that
// "xvid" and "XVID", "h264" and "H264", "dvsd" and "DVSD" meet in one entry.
constexpr std::uint32_t tagKey(const std::uint8_t* b) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        std::uint8_t c = b[i];
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        v = (v << 8) | c;
    }
    return v;
}

constexpr std::uint32_t tagKey(const char (&text)[5]) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                               static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
    return tagKey(b);
}

struct CodecEntry {
    std::uint32_t key;
    KeyFrameRule rule;
};

using enum KeyFrameRule;

// The codecs we know, by the tags writers put in biCompression and
// fccHandler. A tag that is not here gets the first-byte rule.
// clang-format off
constexpr CodecEntry kCodecs[] = {
    // MS-MPEG-4 v2/v3 and the DivX ;-) 3 hacks of it, and WMV1, which shares its
    // picture header: the picture type is the first two bits, 00 for intra.
    // Listed although the first-byte rule is the default, so that a DivX 3 file
    // whose fccHandler says "DIVX" is not taken for MPEG-4 Part 2.
    {tagKey("DIV3"), FirstByte}, {tagKey("DIV4"), FirstByte}, {tagKey("DIV5"), FirstByte},
    {tagKey("DIV6"), FirstByte}, {tagKey("MP43"), FirstByte}, {tagKey("MPG3"), FirstByte},
    {tagKey("MP42"), FirstByte}, {tagKey("DIV2"), FirstByte}, {tagKey("AP41"), FirstByte},
    {tagKey("DVX3"), FirstByte}, {tagKey("COL0"), FirstByte}, {tagKey("COL1"), FirstByte},
    {tagKey("WMV1"), FirstByte},
    // WMV2 codes the picture type in the first bit alone.
    {tagKey("WMV2"), TopBit},
    // MPEG-4 Part 2 (ASP): Xvid, DivX 4/5/6, ffmpeg's own, and relatives.
    {tagKey("XVID"), Mpeg4Vop}, {tagKey("DIVX"), Mpeg4Vop}, {tagKey("DX50"), Mpeg4Vop},
    {tagKey("FMP4"), Mpeg4Vop}, {tagKey("MP4V"), Mpeg4Vop}, {tagKey("MP4S"), Mpeg4Vop},
    {tagKey("M4S2"), Mpeg4Vop}, {tagKey("3IV2"), Mpeg4Vop}, {tagKey("RMP4"), Mpeg4Vop},
    {tagKey("SMP4"), Mpeg4Vop}, {tagKey("UMP4"), Mpeg4Vop}, {tagKey("DXGM"), Mpeg4Vop},
    {tagKey("XVIX"), Mpeg4Vop}, {tagKey("BLZ0"), Mpeg4Vop}, {tagKey("HDX4"), Mpeg4Vop},
    {tagKey("DM4V"), Mpeg4Vop}, {tagKey("SEDG"), Mpeg4Vop}, {tagKey("WV1F"), Mpeg4Vop},
    {tagKey("GEOX"), Mpeg4Vop}, {tagKey("DREX"), Mpeg4Vop}, {tagKey("DYM4"), Mpeg4Vop},
    // H.264; in AVI nearly always Annex B (start codes), whatever the tag.
    {tagKey("H264"), H264Idr}, {tagKey("X264"), H264Idr}, {tagKey("AVC1"), H264Idr},
    {tagKey("DAVC"), H264Idr}, {tagKey("VSSH"), H264Idr},
    {tagKey("FFV1"), Ffv1},
    // Intra-only codecs: every frame decodes on its own.
    {tagKey("MJPG"), Always}, {tagKey("JPEG"), Always}, {tagKey("AVRN"), Always},
    {tagKey("LJPG"), Always}, {tagKey("JPGL"), Always}, {tagKey("MJLS"), Always},
    {tagKey("DMB1"), Always}, {tagKey("MJ2C"), Always}, {tagKey("MPNG"), Always},
    {tagKey("PNG "), Always}, {tagKey("HFYU"), Always}, {tagKey("FFVH"), Always},
    {tagKey("LAGS"), Always}, {tagKey("MAGY"), Always}, {tagKey("ULRG"), Always},
    {tagKey("ULRA"), Always}, {tagKey("ULY0"), Always}, {tagKey("ULY2"), Always},
    {tagKey("ULY4"), Always}, {tagKey("ULH0"), Always}, {tagKey("ULH2"), Always},
    {tagKey("ULH4"), Always}, {tagKey("DVSD"), Always}, {tagKey("DV25"), Always},
    {tagKey("DV50"), Always}, {tagKey("DVHD"), Always}, {tagKey("DVSL"), Always},
    {tagKey("CDVC"), Always}, {tagKey("CDVH"), Always},
    // Uncompressed pictures.
    {tagKey("DIB "), Always}, {tagKey("RGB "), Always}, {tagKey("RAW "), Always},
    {tagKey("YUY2"), Always}, {tagKey("YUYV"), Always}, {tagKey("UYVY"), Always},
    {tagKey("YVYU"), Always}, {tagKey("2VUY"), Always}, {tagKey("YV12"), Always},
    {tagKey("I420"), Always}, {tagKey("IYUV"), Always}, {tagKey("YV16"), Always},
    {tagKey("Y800"), Always}, {tagKey("GREY"), Always}, {tagKey("V210"), Always},
    {tagKey("R210"), Always},
    {3, Always},  // BI_BITFIELDS: uncompressed RGB with colour masks
};
// clang-format on

// biCompression 0 is BI_RGB, uncompressed.
constexpr std::uint32_t kBiRgb = 0;

enum class Verdict { Key, NotKey, Undecided };

Verdict bit(bool key) { return key ? Verdict::Key : Verdict::NotKey; }

// MPEG-4 Part 2: a picture is a VOP, start code 00 00 01 B6, whose first two
// bits are the coding type (0 intra, 1 predicted, 2 bidirectional, 3 sprite).
// The first picture of a stream follows the VOS/VO/VOL headers and maybe a
// GOV header; a packed DivX 5 chunk holds a P-VOP and then a B-VOP. Start
// codes cannot occur inside the coded data, so the first match is the first VOP.
Verdict mpeg4Vop(std::span<const std::uint8_t> b) {
    for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xB6) continue;
        if (i + 4 == b.size()) return Verdict::Undecided;
        return bit((b[i + 4] >> 6) == 0);
    }
    return Verdict::Undecided;
}

// H.264 Annex B: NAL units behind 00 00 01 (or 00 00 00 01, the same with a
// leading zero); the low five bits of the byte after the start code are the
// NAL unit type. 5 is a slice of an IDR picture, where decoding may start;
// 1-4 are slices (or slice partitions) of other pictures. Parameter sets, SEI
// and access unit delimiters (6-9 and the rest) come before the slices and
// are stepped over. Emulation prevention keeps start codes out of NAL data.
Verdict h264Idr(std::span<const std::uint8_t> b) {
    for (std::size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        if (i + 3 == b.size()) return Verdict::Undecided;
        const unsigned type = b[i + 3] & 0x1F;
        if (type == 5) return Verdict::Key;
        if (type >= 1 && type <= 4) return Verdict::NotKey;
        i += 3;  // on past the start code and the NAL header
    }
    return Verdict::Undecided;
}

// FFV1 (RFC 9043): a frame starts with the key-frame bit, coded as one binary
// symbol of the range coder with the context state at its initial 128. The
// decoder starts with range R = 0xFF00 and low L = the first two bytes, big
// endian; with state S the split is r = R * S / 256, and the bit is 1 when
// L >= R - r. A byte missing at the end of a cut chunk reads as zero.
Verdict ffv1(std::span<const std::uint8_t> b) {
    constexpr std::uint32_t range = 0xFF00;
    constexpr std::uint32_t state = 128;
    constexpr std::uint32_t split = (range * state) >> 8;
    const std::uint32_t low =
        (static_cast<std::uint32_t>(b.size() > 0 ? b[0] : 0) << 8) | (b.size() > 1 ? b[1] : 0);
    return bit(low >= range - split);
}

Verdict decide(KeyFrameRule rule, std::span<const std::uint8_t> b) {
    switch (rule) {
        case Always:
            return Verdict::Key;
        case FirstByte:
            return b.empty() ? Verdict::NotKey : bit((b[0] & 0x40) == 0);
        case TopBit:
            return b.empty() ? Verdict::NotKey : bit((b[0] & 0x80) == 0);
        case Mpeg4Vop:
            return mpeg4Vop(b);
        case H264Idr:
            return h264Idr(b);
        case Ffv1:
            return ffv1(b);
    }
    return Verdict::NotKey;
}

// How many leading bytes to try first: most chunks decide within them, and
// only the first frame of a stream (with its headers) needs more.
std::size_t firstLook(KeyFrameRule rule) { return rule == Ffv1 ? 2 : 64; }

KeyFrameRule byChunkId(const avi::FourCC& id) { return id.s[2] == 'w' ? Always : FirstByte; }

}  // namespace

std::optional<KeyFrameRule> codecRule(const avi::FourCC& tag) {
    const std::uint32_t key = tagKey(tag.bytes());
    for (const CodecEntry& e : kCodecs) {
        if (e.key == key) return e.rule;
    }
    return std::nullopt;
}

KeyFrameRule keyFrameRule(const StreamInfo* stream, const avi::FourCC& id) {
    if (!stream) return byChunkId(id);
    // "iavs" is interleaved DV, whose frames are all intra.
    if (stream->type.is("auds") || stream->type.is("iavs")) return Always;
    if (!stream->type.is("vids")) return byChunkId(id);
    // biCompression is what decoders go by; fccHandler is often the name of
    // the program that wrote the file, so it only speaks when the format's
    // tag is missing or unknown.
    const bool rgb = tagKey(stream->compression.bytes()) == kBiRgb;
    if (!rgb) {
        if (auto rule = codecRule(stream->compression)) return *rule;
    }
    if (auto rule = codecRule(stream->handler)) return *rule;
    return rgb ? Always : FirstByte;
}

std::uint32_t keyFrameFlags(KeyFrameRule rule, std::span<const std::uint8_t> head, std::uint32_t size) {
    // An empty chunk (a dropped frame, as capture programs write them) holds
    // no picture to start from.
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>({head.size(), size, kKeyFrameReadLimit});
    return decide(rule, head.first(n)) == Verdict::Key ? kKey : 0;
}

std::uint32_t keyFrameFlags(KeyFrameRule rule, avi::File& file, std::uint64_t dataPos, std::uint32_t size,
                            std::uint8_t firstByte) {
    if (size == 0) return 0;
    switch (rule) {
        case Always:
            return kKey;
        case FirstByte:
        case TopBit:
            return decide(rule, std::span<const std::uint8_t>(&firstByte, 1)) == Verdict::Key ? kKey : 0;
        default:
            break;
    }
    // Read a little first and the rest of the bounded look only if the
    // answer is not in it, so that the scan stays cheap on large frames.
    std::array<std::uint8_t, kKeyFrameReadLimit> buffer;
    const std::size_t limit = std::min<std::size_t>(size, buffer.size());
    std::size_t have = 0;
    for (const std::size_t want : {std::min(firstLook(rule), limit), limit}) {
        if (want > have) {
            file.seek(dataPos + have);
            const std::size_t got = file.read(buffer.data() + have, want - have);
            have += std::min(got, want - have);
        }
        const Verdict verdict = decide(rule, std::span<const std::uint8_t>(buffer.data(), have));
        if (verdict != Verdict::Undecided) return verdict == Verdict::Key ? kKey : 0;
        // The file ended inside the chunk: there is nothing more to read.
        if (have < want) break;
    }
    // No intra picture in the bytes we looked at.
    return 0;
}

}  // namespace tolvane::repair

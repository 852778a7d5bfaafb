#include "repair/keyframe.h"

#include <algorithm>
#include <cstring>

#include "repair/start_code.h"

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
    // Copied from MP4 it is length-prefixed; the avcC record then says so.
    {tagKey("H264"), H264Idr}, {tagKey("X264"), H264Idr}, {tagKey("AVC1"), H264Idr},
    {tagKey("DAVC"), H264Idr}, {tagKey("VSSH"), H264Idr},
    {tagKey("HEVC"), HevcIrap}, {tagKey("H265"), HevcIrap}, {tagKey("X265"), HevcIrap},
    {tagKey("HVC1"), HevcIrap}, {tagKey("HEV1"), HevcIrap},
    // MPEG-1 and MPEG-2 video, also under the DirectShow subtype numbers.
    {tagKey("MPG1"), Mpeg12Picture}, {tagKey("MPG2"), Mpeg12Picture}, {tagKey("MPEG"), Mpeg12Picture},
    {tagKey("PIM1"), Mpeg12Picture}, {tagKey("PIM2"), Mpeg12Picture}, {tagKey("MMES"), Mpeg12Picture},
    {tagKey("EM2V"), Mpeg12Picture}, {tagKey("M701"), Mpeg12Picture}, {tagKey("M702"), Mpeg12Picture},
    {tagKey("M703"), Mpeg12Picture}, {tagKey("M704"), Mpeg12Picture}, {tagKey("M705"), Mpeg12Picture},
    {0x10000001, Mpeg12Picture}, {0x10000002, Mpeg12Picture},
    {tagKey("H263"), H263Picture}, {tagKey("U263"), H263Picture}, {tagKey("X263"), H263Picture},
    {tagKey("M263"), H263Picture}, {tagKey("L263"), H263Picture}, {tagKey("S263"), H263Picture},
    {tagKey("VX1K"), H263Picture}, {tagKey("VIV1"), H263Picture}, {tagKey("ILVR"), H263Picture},
    {tagKey("FLV1"), Flv1Picture},
    {tagKey("VP80"), Vp8Frame},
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
    for (std::size_t i = findStartCode(b, 0); i + 4 <= b.size(); i = findStartCode(b, i + 1)) {
        if (b[i + 3] != 0xB6) continue;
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
    // (The next search starts past the start code and the NAL header.)
    for (std::size_t i = findStartCode(b, 0); i + 3 <= b.size(); i = findStartCode(b, i + 4)) {
        if (i + 3 == b.size()) return Verdict::Undecided;
        const unsigned type = b[i + 3] & 0x1F;
        if (type == 5) return Verdict::Key;
        if (type >= 1 && type <= 4) return Verdict::NotKey;
    }
    return Verdict::Undecided;
}

// H.264 as length-prefixed NAL units: a big-endian length of `lengthSize`
// bytes, then the NAL unit, whose header's low five bits are its type (as in
// Annex B). A length that runs past the chunk, or a NAL header with its
// forbidden bit set, means the chunk is not in this form after all (some
// writers keep the avcC record and store start codes): it is read as Annex B.
Verdict h264Length(std::span<const std::uint8_t> b, unsigned lengthSize, std::uint32_t chunkSize) {
    std::uint64_t i = 0;
    while (i + lengthSize < b.size()) {
        std::uint64_t length = 0;
        for (unsigned k = 0; k < lengthSize; ++k) length = (length << 8) | b[i + k];
        const std::uint8_t header = b[i + lengthSize];
        if (length == 0 || (header & 0x80) != 0 || i + lengthSize + length > chunkSize) return h264Idr(b);
        const unsigned type = header & 0x1F;
        if (type == 5) return Verdict::Key;
        if (type >= 1 && type <= 4) return Verdict::NotKey;
        i += lengthSize + length;
    }
    return Verdict::Undecided;
}

// HEVC Annex B: behind each start code a two-byte NAL header whose bits 1-6
// of the first byte are the type. 16-23 are the pictures decoding may start
// at (IRAP: BLA, IDR, CRA); 0-15 are slices of other pictures (or reserved
// for them); parameter sets, delimiters and SEI (32 and up) come first.
Verdict hevcIrap(std::span<const std::uint8_t> b) {
    for (std::size_t i = findStartCode(b, 0); i + 3 <= b.size(); i = findStartCode(b, i + 4)) {
        if (i + 3 == b.size()) return Verdict::Undecided;
        const unsigned type = (b[i + 3] >> 1) & 0x3F;
        if (type >= 16 && type <= 23) return Verdict::Key;
        if (type < 16) return Verdict::NotKey;
    }
    return Verdict::Undecided;
}

// MPEG-1/2 video: the picture header, start code 00 00 01 00, carries a
// 10-bit temporal reference and then the 3-bit picture_coding_type (1 I,
// 2 P, 3 B, 4 D). Sequence and GOP headers come before an I picture.
Verdict mpeg12Picture(std::span<const std::uint8_t> b) {
    for (std::size_t i = findStartCode(b, 0); i + 4 <= b.size(); i = findStartCode(b, i + 1)) {
        if (b[i + 3] != 0x00) continue;
        if (i + 6 > b.size()) return Verdict::Undecided;
        return bit(((b[i + 5] >> 3) & 7) == 1);
    }
    return Verdict::Undecided;
}

// Bits of a picture header, most significant first.
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> b, std::size_t bitPos) : b_(b), pos_(bitPos) {}
    // The next `n` (at most 24) bits; nothing when the bytes end first.
    std::optional<std::uint32_t> take(unsigned n) {
        if (pos_ + n > 8 * b_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k, ++pos_) v = (v << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_;
};

// The picture start codes of H.263 (22 bits: 16 zeros, 1, 00000) and of
// Sorenson's variant (17 bits: 16 zeros, 1) both start a frame's chunk with
// 00 00 and a byte whose top bit is set.
bool startsWithPictureStartCode(std::span<const std::uint8_t> b, std::uint8_t mask) {
    return b.size() >= 3 && b[0] == 0 && b[1] == 0 && (b[2] & mask) == 0x80;
}

// H.263: PSC (22 bits), temporal reference (8), PTYPE: 1, 0, split screen,
// document camera, freeze release, source format (3), then the picture
// coding type bit (0 intra). Source format 7 is PLUSPTYPE (H.263+): UFEP (3),
// OPPTYPE (18) when UFEP is 1, then MPPTYPE whose first 3 bits are the
// picture type (000 intra).
Verdict h263Picture(std::span<const std::uint8_t> b) {
    if (!startsWithPictureStartCode(b, 0xFC)) return Verdict::Undecided;
    BitReader r(b, 22 + 8);
    const auto marker = r.take(2);
    if (!r.take(3)) return Verdict::Undecided;
    const auto format = r.take(3);
    if (!marker || !format) return Verdict::Undecided;
    if (*marker != 2) return Verdict::NotKey;
    if (*format != 7) {
        const auto inter = r.take(1);
        return inter ? bit(*inter == 0) : Verdict::Undecided;
    }
    const auto ufep = r.take(3);
    if (!ufep) return Verdict::Undecided;
    if (*ufep == 1 && !r.take(18)) return Verdict::Undecided;
    const auto type = r.take(3);
    return type ? bit(*type == 0) : Verdict::Undecided;
}

// Sorenson H.263 (FLV1): PSC (17 bits), version (5), temporal reference (8),
// picture size (3) followed by an 8- or 16-bit width and height for sizes 0
// and 1, then the picture type (2 bits: 0 intra, 1 inter, 2 disposable).
Verdict flv1Picture(std::span<const std::uint8_t> b) {
    if (!startsWithPictureStartCode(b, 0x80)) return Verdict::Undecided;
    BitReader r(b, 17 + 5 + 8);
    const auto size = r.take(3);
    if (!size) return Verdict::Undecided;
    if (*size <= 1 && !r.take(*size == 0 ? 16 : 32)) return Verdict::Undecided;
    const auto type = r.take(2);
    return type ? bit(*type == 0) : Verdict::Undecided;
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

Verdict decide(KeyFrameRule rule, std::span<const std::uint8_t> b, std::uint32_t size) {
    switch (rule) {
        case Always:
            return Verdict::Key;
        case FirstByte:
            return b.empty() ? Verdict::NotKey : bit((b[0] & 0x40) == 0);
        case TopBit:
            return b.empty() ? Verdict::NotKey : bit((b[0] & 0x80) == 0);
        case Vp8Frame:
            return b.empty() ? Verdict::NotKey : bit((b[0] & 0x01) == 0);
        case Mpeg4Vop:
            return mpeg4Vop(b);
        case H264Idr:
            return h264Idr(b);
        case H264Length1:
            return h264Length(b, 1, size);
        case H264Length2:
            return h264Length(b, 2, size);
        case H264Length4:
            return h264Length(b, 4, size);
        case HevcIrap:
            return hevcIrap(b);
        case Mpeg12Picture:
            return mpeg12Picture(b);
        case H263Picture:
            return h263Picture(b);
        case Flv1Picture:
            return flv1Picture(b);
        case Ffv1:
            return ffv1(b);
    }
    return Verdict::NotKey;
}

// The rules that need no more than the first data byte, which the scan has
// already read.
bool byFirstByte(KeyFrameRule rule) { return rule == FirstByte || rule == TopBit || rule == Vp8Frame; }

// How many leading bytes to try first: most chunks decide within them, and
// only the first frame of a stream (with its headers) needs more.
std::size_t firstLook(KeyFrameRule rule) { return rule == Ffv1 ? 2 : 64; }

// A chunk of a stream the headers do not describe: a video frame ("db",
// "dc") by its first byte; a DV frame ("__") is whole in itself, and so is
// every other kind (audio, text, subtitles).
KeyFrameRule byChunkId(const avi::FourCC& id) {
    return avi::isVideoChunk(id) && id.s[2] == 'd' ? FirstByte : Always;
}

}  // namespace

std::optional<KeyFrameRule> codecRule(const avi::FourCC& tag) {
    const std::uint32_t key = tagKey(tag.bytes());
    for (const CodecEntry& e : kCodecs) {
        if (e.key == key) return e.rule;
    }
    return std::nullopt;
}

namespace {

KeyFrameRule ruleByTags(const StreamInfo* stream, const avi::FourCC& id) {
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

}  // namespace

KeyFrameRule keyFrameRule(const StreamInfo* stream, const avi::FourCC& id) {
    const KeyFrameRule rule = ruleByTags(stream, id);
    if (rule == H264Idr && stream) {
        if (auto length = h264LengthRule(stream->nalLengthSize)) return *length;
    }
    return rule;
}

std::optional<KeyFrameRule> h264LengthRule(unsigned size) {
    switch (size) {
        case 1:
            return H264Length1;
        case 2:
            return H264Length2;
        case 4:
            return H264Length4;
        default:
            return std::nullopt;
    }
}

bool startsWithHevcParameterSet(std::span<const std::uint8_t> b) {
    const std::size_t at = b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1                ? 3
                           : b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1 ? 4
                                                                                               : 0;
    if (at == 0 || b.size() < at + 2) return false;
    // forbidden bit 0, type 32-34 (VPS, SPS, PPS), layer 0, temporal id + 1 not 0
    const unsigned type = (b[at] >> 1) & 0x3F;
    return (b[at] & 0x81) == 0 && type >= 32 && type <= 34 && (b[at + 1] & 0xF8) == 0 && (b[at + 1] & 7) != 0;
}

KeyFrameRule streamRule(const StreamInfo* stream, const avi::FourCC& id,
                        std::span<const std::uint8_t> firstChunk) {
    const KeyFrameRule rule = keyFrameRule(stream, id);
    // ffmpeg writes HEVC with biCompression and fccHandler 0, which would
    // read as uncompressed pictures: every frame a key frame.
    if (rule == Always && stream && stream->type.is("vids") &&
        tagKey(stream->compression.bytes()) == kBiRgb && startsWithHevcParameterSet(firstChunk))
        return HevcIrap;
    return rule;
}

std::uint32_t keyFrameFlags(KeyFrameRule rule, std::span<const std::uint8_t> head, std::uint32_t size) {
    // An empty chunk (a dropped frame, as capture programs write them) holds
    // no picture to start from.
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>({head.size(), size, kKeyFrameReadLimit});
    return decide(rule, head.first(n), size) == Verdict::Key ? kKey : 0;
}

std::uint32_t keyFrameFlags(KeyFrameRule rule, avi::File& file, std::uint64_t dataPos, std::uint32_t size,
                            std::uint8_t firstByte) {
    if (size == 0) return 0;
    if (rule == Always) return kKey;
    if (byFirstByte(rule))
        return decide(rule, std::span<const std::uint8_t>(&firstByte, 1), size) == Verdict::Key ? kKey : 0;
    // Look at a little first and at the rest of the bounded look only if the
    // answer is not in it, so that the scan stays cheap on large frames. The
    // bytes are the file layer's own (the block of its small reads),
    // not a copy.
    const std::size_t limit = std::min<std::size_t>(size, kKeyFrameReadLimit);
    std::size_t have = 0;
    for (const std::size_t want : {std::min(firstLook(rule), limit), limit}) {
        if (want <= have) continue;
        const std::span<const std::uint8_t> look = file.look(dataPos, want);
        have = look.size();
        const Verdict verdict = decide(rule, look, size);
        if (verdict != Verdict::Undecided) return verdict == Verdict::Key ? kKey : 0;
        // The file ended inside the chunk: there is nothing more to read.
        if (have < want) break;
    }
    // No intra picture in the bytes we looked at.
    return 0;
}

}  // namespace tolvane::repair

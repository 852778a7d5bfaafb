// Key-frame flags of the rebuilt index: which rule each stream gets, each
// rule's edges on chunks built from bytes, and files written by ffmpeg whose
// index was cut off, where the rebuilt flags must equal the ones ffmpeg wrote.

#include "repair/keyframe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "avi/file.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/odml_builder.h"
#include "support/odml_reader.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using repair::KeyFrameRule;

constexpr std::uint32_t kKey = 0x10;

// "00 00 01 b6 10" -> bytes.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes fill(std::size_t n, std::uint8_t v = 0xA5) { return Bytes(n, v); }

// ---------------------------------------------------------------------------
// Which rule a stream gets.

struct RuleCase {
    const char* name;
    std::optional<repair::StreamInfo> stream;  // nothing: the id names no declared stream
    const char* id;
    KeyFrameRule expected;
};

repair::StreamInfo streamOf(const char* type, const char* handler, const char* compression) {
    repair::StreamInfo s;
    s.type.set(reinterpret_cast<const std::uint8_t*>(type));
    s.handler.set(reinterpret_cast<const std::uint8_t*>(handler));
    s.compression.set(reinterpret_cast<const std::uint8_t*>(compression));
    return s;
}

constexpr char kZero[5] = {0, 0, 0, 0, 0};

repair::StreamInfo withNalLengthSize(repair::StreamInfo s, std::uint8_t size) {
    s.nalLengthSize = size;
    return s;
}

const char kMpeg2Number[5] = {0x02, 0x00, 0x00, 0x10, 0};  // biCompression 0x10000002

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(KeyFrameRuleTest, ChosenByStreamAndCodec) {
    const RuleCase& c = GetParam();
    const avi::FourCC id(reinterpret_cast<const std::uint8_t*>(c.id));
    EXPECT_EQ(repair::keyFrameRule(c.stream ? &*c.stream : nullptr, id), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KeyFrameRuleTest,
    ::testing::Values(
        RuleCase{"audio_stream_always", streamOf("auds", "\1\0\0\0", kZero), "01wb", KeyFrameRule::Always},
        RuleCase{"interleaved_dv_always", streamOf("iavs", "dvsd", kZero), "00dc", KeyFrameRule::Always},
        RuleCase{"undeclared_audio_id_always", std::nullopt, "03wb", KeyFrameRule::Always},
        RuleCase{"undeclared_video_id_first_byte", std::nullopt, "03dc", KeyFrameRule::FirstByte},
        RuleCase{"xvid_upper", streamOf("vids", "XVID", "XVID"), "00dc", KeyFrameRule::Mpeg4Vop},
        RuleCase{"xvid_lower", streamOf("vids", "xvid", "xvid"), "00dc", KeyFrameRule::Mpeg4Vop},
        RuleCase{"dx50_with_divx_handler", streamOf("vids", "divx", "DX50"), "00dc", KeyFrameRule::Mpeg4Vop},
        // DivX 3 files often name the DivX program as handler: the format's
        // biCompression decides.
        RuleCase{"div3_with_divx_handler", streamOf("vids", "DIVX", "DIV3"), "00dc", KeyFrameRule::FirstByte},
        RuleCase{"mp43", streamOf("vids", "MP43", "MP43"), "00dc", KeyFrameRule::FirstByte},
        RuleCase{"unknown_compression_known_handler", streamOf("vids", "FMP4", "ABCD"), "00dc",
                 KeyFrameRule::Mpeg4Vop},
        RuleCase{"h264_lower", streamOf("vids", "h264", "h264"), "00dc", KeyFrameRule::H264Idr},
        RuleCase{"avc1", streamOf("vids", "avc1", "AVC1"), "00dc", KeyFrameRule::H264Idr},
        RuleCase{"ffv1", streamOf("vids", "FFV1", "FFV1"), "00dc", KeyFrameRule::Ffv1},
        RuleCase{"wmv2", streamOf("vids", "WMV2", "WMV2"), "00dc", KeyFrameRule::TopBit},
        RuleCase{"mjpg", streamOf("vids", "mjpg", "MJPG"), "00dc", KeyFrameRule::Always},
        RuleCase{"dvsd", streamOf("vids", "dvsd", "dvsd"), "00dc", KeyFrameRule::Always},
        RuleCase{"huffyuv", streamOf("vids", "HFYU", "HFYU"), "00dc", KeyFrameRule::Always},
        RuleCase{"yuy2", streamOf("vids", "YUY2", "YUY2"), "00dc", KeyFrameRule::Always},
        RuleCase{"bi_rgb", streamOf("vids", kZero, kZero), "00db", KeyFrameRule::Always},
        RuleCase{"bi_rgb_dib_handler", streamOf("vids", "DIB ", kZero), "00db", KeyFrameRule::Always},
        // A zero biCompression next to a handler we know: the format record
        // was not there to read, and the handler names the codec.
        RuleCase{"no_format_h264_handler", streamOf("vids", "H264", kZero), "00dc", KeyFrameRule::H264Idr},
        RuleCase{"unknown_codec_first_byte", streamOf("vids", "QQQQ", "QQQQ"), "00dc",
                 KeyFrameRule::FirstByte},
        // An avcC record behind the format: NAL units behind lengths of its size.
        RuleCase{"avc1_with_avcc_length_4", withNalLengthSize(streamOf("vids", "avc1", "avc1"), 4), "00dc",
                 KeyFrameRule::H264Length4},
        RuleCase{"h264_with_avcc_length_2", withNalLengthSize(streamOf("vids", "H264", "H264"), 2), "00dc",
                 KeyFrameRule::H264Length2},
        RuleCase{"h264_with_avcc_length_1", withNalLengthSize(streamOf("vids", "H264", "H264"), 1), "00dc",
                 KeyFrameRule::H264Length1},
        RuleCase{"hevc", streamOf("vids", "HEVC", "HEVC"), "00dc", KeyFrameRule::HevcIrap},
        RuleCase{"h265_lower", streamOf("vids", "h265", "h265"), "00dc", KeyFrameRule::HevcIrap},
        RuleCase{"mpg2", streamOf("vids", "mpg2", "mpg2"), "00dc", KeyFrameRule::Mpeg12Picture},
        RuleCase{"mpg1", streamOf("vids", "mpg1", "mpg1"), "00dc", KeyFrameRule::Mpeg12Picture},
        RuleCase{"mpeg2_subtype_number", streamOf("vids", kZero, kMpeg2Number), "00dc",
                 KeyFrameRule::Mpeg12Picture},
        RuleCase{"h263", streamOf("vids", "H263", "H263"), "00dc", KeyFrameRule::H263Picture},
        RuleCase{"flv1", streamOf("vids", "FLV1", "FLV1"), "00dc", KeyFrameRule::Flv1Picture},
        RuleCase{"vp80", streamOf("vids", "VP80", "VP80"), "00dc", KeyFrameRule::Vp8Frame}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream whose format names no codec (biCompression 0) is told by its
// first chunk: ffmpeg writes HEVC so.
struct FirstChunkCase {
    const char* name;
    repair::StreamInfo stream;
    Bytes firstChunk;
    KeyFrameRule expected;
};

void PrintTo(const FirstChunkCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameFirstChunkTest : public ::testing::TestWithParam<FirstChunkCase> {};

TEST_P(KeyFrameFirstChunkTest, DecidesAStreamThatNamesNoCodec) {
    const FirstChunkCase& c = GetParam();
    const avi::FourCC id(reinterpret_cast<const std::uint8_t*>("00dc"));
    EXPECT_EQ(repair::streamRule(&c.stream, id, c.firstChunk), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, KeyFrameFirstChunkTest,
                         ::testing::Values(
                             // The first chunk as ffmpeg writes it: the video parameter set behind
                             // a four-byte start code.
                             FirstChunkCase{"hevc_vps", streamOf("vids", kZero, kZero),
                                            hex("00 00 00 01 40 01 0c 01 ff ff"), KeyFrameRule::HevcIrap},
                             FirstChunkCase{"hevc_sps_3_byte_start_code", streamOf("vids", kZero, kZero),
                                            hex("00 00 01 42 01 01 01"), KeyFrameRule::HevcIrap},
                             FirstChunkCase{"hevc_pps", streamOf("vids", kZero, kZero),
                                            hex("00 00 00 01 44 01 c1 72"), KeyFrameRule::HevcIrap},
                             // An HEVC slice first is no parameter set: the stream is taken as it says.
                             FirstChunkCase{"hevc_slice_first", streamOf("vids", kZero, kZero),
                                            hex("00 00 00 01 26 01 af"), KeyFrameRule::Always},
                             // H.264's sequence parameter set does not read as HEVC's.
                             FirstChunkCase{"h264_sps", streamOf("vids", kZero, kZero),
                                            hex("00 00 00 01 67 f4 00 0b"), KeyFrameRule::Always},
                             FirstChunkCase{"rgb_pixels", streamOf("vids", kZero, kZero),
                                            hex("00 00 00 00 ff ff 80 80"), KeyFrameRule::Always},
                             // A nuh_layer_id or a temporal id of 0 is no HEVC NAL header.
                             FirstChunkCase{"bad_layer", streamOf("vids", kZero, kZero),
                                            hex("00 00 01 40 09 0c"), KeyFrameRule::Always},
                             FirstChunkCase{"bad_temporal_id", streamOf("vids", kZero, kZero),
                                            hex("00 00 01 40 00 0c"), KeyFrameRule::Always},
                             // A named codec is not second-guessed.
                             FirstChunkCase{"named_codec_keeps_its_rule", streamOf("vids", "XVID", "XVID"),
                                            hex("00 00 00 01 40 01 0c 01"), KeyFrameRule::Mpeg4Vop},
                             FirstChunkCase{"audio_stays_audio", streamOf("auds", kZero, kZero),
                                            hex("00 00 00 01 40 01 0c 01"), KeyFrameRule::Always}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Each rule on chunks built from bytes, through both ways in: the bytes in
// memory, and the chunk read from a file (a little at first, more only when
// the answer is not in the first bytes).

struct ByteCase {
    const char* name;
    KeyFrameRule rule;
    Bytes data;                         // what the file holds of the chunk
    std::optional<std::uint32_t> size;  // the chunk's size field, if not data.size()
    bool key;
};

// MPEG-4 Part 2 headers as an encoder puts them before the first picture:
// visual object sequence, visual object, video object, video object layer,
// user data, group of VOPs.
const Bytes kVos = hex("00 00 01 b0 01");
const Bytes kVo = hex("00 00 01 b5 89 13");
const Bytes kVol = hex("00 00 01 00 00 00 01 20 00 c4 8d 88 00 cd 05 04 0f 14 43");
const Bytes kUserData = hex("00 00 01 b2 58 76 69 44 30 30 36 39");
const Bytes kGov = hex("00 00 01 b3 00 10 07");
const Bytes kMpeg4Headers = cat({kVos, kVo, kVol, kUserData, kGov});
// VOPs: the two bits after the start code are the coding type.
const Bytes kIVop = hex("00 00 01 b6 10 f0 23 0a 3c");
const Bytes kPVop = hex("00 00 01 b6 50 f0 23 0a 3c");
const Bytes kBVop = hex("00 00 01 b6 91 60 23 85 f0");

// H.264 NAL units: sequence and picture parameter sets, SEI, access unit
// delimiter, an IDR slice and a non-IDR slice.
const Bytes kSps = hex("00 00 00 01 67 f4 00 0b 91 9b 28 50 8f c4");
const Bytes kPps = hex("00 00 00 01 68 eb e3 c4 48 44");
const Bytes kSei = hex("00 00 01 06 05 10 dc 45 e9 bd e6 d9 48 b7 96 2c d8 20 d9 23 ee ef 80");
const Bytes kAud = hex("00 00 00 01 09 10");
const Bytes kIdr4 = hex("00 00 00 01 65 88 84 00 33 ff");
const Bytes kIdr3 = hex("00 00 01 65 88 84 00 33 ff");
const Bytes kSlice = hex("00 00 00 01 41 9a 21 6c 43 3f");
const Bytes kSliceUnreferenced = hex("00 00 01 01 9e 42 79 0f");
// An SEI as x264 writes it into the first frame: its options as text, long
// enough that the IDR slice lies beyond the first bytes the scan looks at.
const Bytes kLongSei = cat({hex("00 00 01 06 05 ff ff a7"), fill(677, 0x61), hex("80")});

// Length-prefixed H.264: an SEI, an IDR slice, a slice of a P picture.
const Bytes kAvcSei4 = hex("00 00 00 08 06 05 04 aa bb cc dd 80");
const Bytes kAvcIdr4 = hex("00 00 00 05 65 88 84 00 33");
const Bytes kAvcSlice4 = hex("00 00 00 92 41 9a 21 6c 43 3f fd d0");

// HEVC NAL units: video, sequence and picture parameter sets, an IDR slice.
const Bytes kHevcVps = hex("00 00 00 01 40 01 0c 01 ff ff 04 08");
const Bytes kHevcSps = hex("00 00 00 01 42 01 01 04 08 00 00 03");
const Bytes kHevcPps = hex("00 00 00 01 44 01 c1 72 b4 62 40");
const Bytes kHevcIdr = hex("00 00 01 26 01 af 1d 80 a3 6f");

// MPEG-1/2: sequence header and extension, group of pictures, an I picture
// (picture_coding_type 1 in bits 3-5 of the header's second byte).
const Bytes kMpeg2Sequence = hex("00 00 01 b3 0a 00 78 23 ff ff e0 18 00 00 01 b5 14 8a 00 01 00 00");
const Bytes kMpegGop = hex("00 00 01 b8 00 08 00 40");
const Bytes kMpegIPicture = hex("00 00 01 00 00 0f ff f8 00 00 01 01 12 7a");

const ByteCase kByteCases[] = {
    // Every rule: a zero-size chunk holds no picture.
    {"empty_always", KeyFrameRule::Always, {}, 0, false},
    {"empty_first_byte", KeyFrameRule::FirstByte, {}, 0, false},
    {"empty_ffv1", KeyFrameRule::Ffv1, {}, 0, false},
    {"always_whatever_bytes", KeyFrameRule::Always, hex("40 ff"), std::nullopt, true},

    {"first_byte_00", KeyFrameRule::FirstByte, hex("00 5a"), std::nullopt, true},
    {"first_byte_40", KeyFrameRule::FirstByte, hex("40 5a"), std::nullopt, false},
    {"first_byte_7f", KeyFrameRule::FirstByte, hex("7f 5a"), std::nullopt, false},
    {"first_byte_bf_only_0x40_counts", KeyFrameRule::FirstByte, hex("bf 5a"), std::nullopt, true},

    {"wmv2_intra", KeyFrameRule::TopBit, hex("00 5a"), std::nullopt, true},
    {"wmv2_predicted", KeyFrameRule::TopBit, hex("88 5a"), std::nullopt, false},
    {"wmv2_0x40_does_not_count", KeyFrameRule::TopBit, hex("40 5a"), std::nullopt, true},

    {"vop_intra", KeyFrameRule::Mpeg4Vop, kIVop, std::nullopt, true},
    {"vop_predicted", KeyFrameRule::Mpeg4Vop, kPVop, std::nullopt, false},
    {"vop_bidirectional", KeyFrameRule::Mpeg4Vop, kBVop, std::nullopt, false},
    {"vop_intra_after_headers", KeyFrameRule::Mpeg4Vop, cat({kMpeg4Headers, kIVop}), std::nullopt, true},
    {"vop_predicted_after_headers", KeyFrameRule::Mpeg4Vop, cat({kMpeg4Headers, kPVop}), std::nullopt, false},
    {"vop_none_headers_only", KeyFrameRule::Mpeg4Vop, kMpeg4Headers, std::nullopt, false},
    {"vop_none_at_all", KeyFrameRule::Mpeg4Vop, fill(300), std::nullopt, false},
    {"vop_packed_predicted_then_intra", KeyFrameRule::Mpeg4Vop, cat({kPVop, kIVop}), std::nullopt, false},
    {"vop_start_code_without_type", KeyFrameRule::Mpeg4Vop, hex("00 00 01 b6"), std::nullopt, false},
    {"vop_intra_behind_first_look", KeyFrameRule::Mpeg4Vop, cat({fill(200), kIVop}), std::nullopt, true},
    // The coding type at byte 4095, the last one looked at; then at byte 4096.
    {"vop_intra_at_read_limit", KeyFrameRule::Mpeg4Vop, cat({fill(4091), kIVop}), std::nullopt, true},
    {"vop_intra_beyond_read_limit", KeyFrameRule::Mpeg4Vop, cat({fill(4092), kIVop}), std::nullopt, false},
    // Start codes across the end of the first look (64 bytes) are found in
    // the second; across the read limit, never. A look that ends in the
    // first bytes of a start code decides nothing.
    {"vop_code_across_first_look_end", KeyFrameRule::Mpeg4Vop, cat({fill(62), kIVop}), std::nullopt, true},
    {"vop_code_one_byte_over_first_look", KeyFrameRule::Mpeg4Vop, cat({fill(61), kIVop}), std::nullopt, true},
    {"vop_type_first_byte_behind_first_look", KeyFrameRule::Mpeg4Vop, cat({fill(60), kIVop}), std::nullopt, true},
    {"vop_code_across_read_limit", KeyFrameRule::Mpeg4Vop, cat({fill(4094), kIVop}), std::nullopt, false},
    {"vop_chunk_ends_in_00_00", KeyFrameRule::Mpeg4Vop, cat({fill(62), hex("00 00")}), std::nullopt, false},
    {"vop_chunk_ends_in_00_00_01", KeyFrameRule::Mpeg4Vop, cat({fill(61), hex("00 00 01")}), std::nullopt, false},
    // The code found whatever stands before it: at offset 0 (above), behind
    // a fourth zero, behind more zeros, behind ones and near misses.
    {"vop_four_byte_start_code", KeyFrameRule::Mpeg4Vop, hex("00 00 00 01 b6 10 f0"), std::nullopt, true},
    {"vop_behind_many_zeros", KeyFrameRule::Mpeg4Vop, cat({fill(40, 0x00), kIVop}), std::nullopt, true},
    {"vop_behind_ones", KeyFrameRule::Mpeg4Vop, cat({fill(40, 0x01), kIVop}), std::nullopt, true},
    {"vop_behind_near_misses", KeyFrameRule::Mpeg4Vop,
     cat({hex("00 01 b6 00 00 02 b6 01 00 01 00 00 b6 00 00 01 b5 00"), kIVop}), std::nullopt, true},
    {"vop_near_misses_only", KeyFrameRule::Mpeg4Vop, hex("00 01 b6 00 00 02 b6 01 00 01 b6 10 00 00 00 b6 10"),
     std::nullopt, false},
    // A recording cut inside its last chunk: judged by the bytes that are there.
    {"vop_intra_cut_short", KeyFrameRule::Mpeg4Vop, cat({kMpeg4Headers, kIVop}), 20000, true},
    {"vop_cut_before_vop", KeyFrameRule::Mpeg4Vop, kMpeg4Headers, 20000, false},

    {"h264_sps_pps_idr", KeyFrameRule::H264Idr, cat({kSps, kPps, kIdr4}), std::nullopt, true},
    {"h264_idr_3_byte_start_code", KeyFrameRule::H264Idr, kIdr3, std::nullopt, true},
    {"h264_aud_sei_idr", KeyFrameRule::H264Idr, cat({kAud, kSei, kIdr3}), std::nullopt, true},
    {"h264_aud_sei_slice", KeyFrameRule::H264Idr, cat({kAud, kSei, kSlice}), std::nullopt, false},
    {"h264_slice", KeyFrameRule::H264Idr, kSlice, std::nullopt, false},
    {"h264_unreferenced_slice", KeyFrameRule::H264Idr, kSliceUnreferenced, std::nullopt, false},
    {"h264_parameter_sets_only", KeyFrameRule::H264Idr, cat({kSps, kPps}), std::nullopt, false},
    {"h264_long_sei_then_idr", KeyFrameRule::H264Idr, cat({kSps, kPps, kLongSei, kIdr4}), std::nullopt, true},
    {"h264_idr_code_across_first_look_end", KeyFrameRule::H264Idr, cat({fill(62), kIdr3}), std::nullopt, true},
    // (A slice whose NAL header lies behind the first look, then an IDR
    // slice: the first slice decides.)
    {"h264_slice_nal_header_behind_first_look", KeyFrameRule::H264Idr,
     cat({fill(61), kSliceUnreferenced, kIdr3}), std::nullopt, false},
    {"h264_chunk_ends_in_00_00_01", KeyFrameRule::H264Idr, cat({kAud, fill(50), hex("00 00 01")}), std::nullopt,
     false},
    {"h264_idr_behind_ones_and_zeros", KeyFrameRule::H264Idr, cat({hex("01 00 01 00 00 00 00"), kIdr4}),
     std::nullopt, true},
    // Length-prefixed NAL units carry no start codes: nothing to go by.
    {"h264_without_start_codes", KeyFrameRule::H264Idr, hex("00 00 00 06 65 88 84 00 33 ff"), std::nullopt,
     false},

    // Length-prefixed H.264 (from MP4): an SEI, then the slice.
    {"avc_length4_sei_idr", KeyFrameRule::H264Length4, cat({kAvcSei4, kAvcIdr4}), std::nullopt, true},
    {"avc_length4_slice", KeyFrameRule::H264Length4, kAvcSlice4, 150, false},
    {"avc_length4_long_sei_then_idr", KeyFrameRule::H264Length4,
     cat({hex("00 00 02 ab 06 05 ff ff a7"), fill(678, 0x61), kAvcIdr4}), std::nullopt, true},
    {"avc_length2_idr", KeyFrameRule::H264Length2, hex("00 05 65 88 84 00 33"), std::nullopt, true},
    {"avc_length2_slice", KeyFrameRule::H264Length2, hex("00 05 41 9a 21 6c 43"), std::nullopt, false},
    {"avc_length1_sei_idr", KeyFrameRule::H264Length1, hex("03 06 05 80 05 65 88 84 00 33"), std::nullopt,
     true},
    // The avcC record kept, the chunks in Annex B form all the same.
    {"avc_annex_b_after_all_idr", KeyFrameRule::H264Length4, cat({kSps, kPps, kIdr4}), std::nullopt, true},
    {"avc_annex_b_after_all_slice", KeyFrameRule::H264Length4, cat({kAud, kSlice}), std::nullopt, false},
    // A length that runs past the chunk (and no start code): nothing to go by.
    {"avc_length_past_the_chunk", KeyFrameRule::H264Length4, hex("00 00 40 00 65 88 84"), std::nullopt,
     false},

    // HEVC Annex B as ffmpeg's libx265 writes it: parameter sets, SEI, then
    // the slice; IRAP NAL types 16-23 (IDR_W_RADL 19, CRA 21, BLA 16).
    {"hevc_idr_after_parameter_sets", KeyFrameRule::HevcIrap, cat({kHevcVps, kHevcSps, kHevcPps, kHevcIdr}),
     std::nullopt, true},
    {"hevc_cra", KeyFrameRule::HevcIrap, hex("00 00 01 2a 01 af 1d"), std::nullopt, true},
    {"hevc_bla", KeyFrameRule::HevcIrap, hex("00 00 01 20 01 af 1d"), std::nullopt, true},
    {"hevc_trail_r", KeyFrameRule::HevcIrap, hex("00 00 00 01 02 01 d0 21 49"), std::nullopt, false},
    {"hevc_trail_n", KeyFrameRule::HevcIrap, hex("00 00 00 01 00 01 e0 24 fd"), std::nullopt, false},
    {"hevc_rasl", KeyFrameRule::HevcIrap, hex("00 00 01 10 01 e0 24"), std::nullopt, false},
    {"hevc_parameter_sets_only", KeyFrameRule::HevcIrap, cat({kHevcVps, kHevcSps, kHevcPps}), std::nullopt,
     false},
    {"hevc_idr_code_across_first_look_end", KeyFrameRule::HevcIrap, cat({fill(63), kHevcIdr}), std::nullopt,
     true},

    // MPEG-2 as ffmpeg writes it: the sequence header (and its extension)
    // before an I picture; P and B pictures start with the picture header.
    {"mpeg2_i_after_sequence_header", KeyFrameRule::Mpeg12Picture,
     cat({kMpeg2Sequence, kMpegGop, kMpegIPicture}), std::nullopt, true},
    {"mpeg2_p", KeyFrameRule::Mpeg12Picture, hex("00 00 01 00 00 d7 ff fb 80 00 00 01 b5"), std::nullopt,
     false},
    {"mpeg2_b", KeyFrameRule::Mpeg12Picture, hex("00 00 01 00 00 5f ff fb b8 00 00 01 b5"), std::nullopt,
     false},
    // Quantiser matrices push the picture header past the first look.
    {"mpeg1_i_after_matrices", KeyFrameRule::Mpeg12Picture,
     cat({hex("00 00 01 b3 0a 00 78 13 ff ff e0 1b"), fill(128, 0x10), kMpegGop, kMpegIPicture}),
     std::nullopt, true},
    {"mpeg_sequence_header_only", KeyFrameRule::Mpeg12Picture, kMpeg2Sequence, std::nullopt, false},
    {"mpeg_picture_header_cut", KeyFrameRule::Mpeg12Picture, hex("00 00 01 00 00"), std::nullopt, false},
    // The picture header across the end of the first look: its coding type
    // lies behind it.
    {"mpeg2_i_picture_across_first_look_end", KeyFrameRule::Mpeg12Picture, cat({fill(60), kMpegIPicture}),
     std::nullopt, true},

    // H.263 as ffmpeg writes it (QCIF): PTYPE's coding type bit.
    {"h263_intra", KeyFrameRule::H263Picture, hex("00 00 80 02 08 04 26 20"), std::nullopt, true},
    {"h263_inter", KeyFrameRule::H263Picture, hex("00 00 80 06 0a 02 2b e7"), std::nullopt, false},
    // H.263+ (PLUSPTYPE): with OPPTYPE (UFEP 001), and without it (UFEP 000).
    {"h263plus_intra", KeyFrameRule::H263Picture, hex("00 00 80 02 1c e8 21 00 10 89"), std::nullopt, true},
    {"h263plus_inter", KeyFrameRule::H263Picture, hex("00 00 80 06 1c e8 21 04 90 89"), std::nullopt, false},
    {"h263plus_no_opptype_intra", KeyFrameRule::H263Picture, hex("00 00 80 06 1c 00 00"), std::nullopt, true},
    {"h263plus_no_opptype_inter", KeyFrameRule::H263Picture, hex("00 00 80 06 1c 10 00"), std::nullopt,
     false},
    {"h263_no_start_code", KeyFrameRule::H263Picture, hex("00 00 40 02 08 04"), std::nullopt, false},
    {"h263_bad_marker_bits", KeyFrameRule::H263Picture, hex("00 00 80 03 08 04"), std::nullopt, false},
    {"h263_cut_before_the_type", KeyFrameRule::H263Picture, hex("00 00 80 02"), std::nullopt, false},

    // Sorenson H.263 as ffmpeg writes it (a predefined picture size)...
    {"flv1_intra", KeyFrameRule::Flv1Picture, hex("00 00 84 03 12 26 20 20"), std::nullopt, true},
    {"flv1_inter", KeyFrameRule::Flv1Picture, hex("00 00 84 07 31 21 47 8a"), std::nullopt, false},
    {"flv1_disposable", KeyFrameRule::Flv1Picture, hex("00 00 84 07 51 21 47 8a"), std::nullopt, false},
    // ...and with an 8-bit width and height (160 x 120) in front of the type.
    {"flv1_own_size_intra", KeyFrameRule::Flv1Picture, hex("00 00 84 00 50 3c 00"), std::nullopt, true},
    {"flv1_own_size_inter", KeyFrameRule::Flv1Picture, hex("00 00 84 00 50 3c 20"), std::nullopt, false},

    // VP8 as libvpx writes it: bit 0 of the frame tag.
    {"vp8_key", KeyFrameRule::Vp8Frame, hex("50 3a 00 9d 01 2a a0 00"), std::nullopt, true},
    {"vp8_inter", KeyFrameRule::Vp8Frame, hex("71 04 00 0f 10 ac"), std::nullopt, false},
    {"vp8_inter_other_version", KeyFrameRule::Vp8Frame, hex("b1 05 00 15 10 ac"), std::nullopt, false},

    // FFV1: the bit is 1 when the first two bytes, big endian, reach 0x7f80.
    {"ffv1_key_as_ffmpeg_writes", KeyFrameRule::Ffv1, hex("e4 64 0b 3e"), std::nullopt, true},
    {"ffv1_not_key_as_ffmpeg_writes", KeyFrameRule::Ffv1, hex("00 ff c7 a7"), std::nullopt, false},
    {"ffv1_split_exactly", KeyFrameRule::Ffv1, hex("7f 80 00"), std::nullopt, true},
    {"ffv1_just_below_split", KeyFrameRule::Ffv1, hex("7f 7f ff"), std::nullopt, false},
    {"ffv1_one_byte_high", KeyFrameRule::Ffv1, hex("80"), std::nullopt, true},
    {"ffv1_one_byte_low", KeyFrameRule::Ffv1, hex("7f"), std::nullopt, false},
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameBytesTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(KeyFrameBytesTest, FromMemoryAndFromFile) {
    const ByteCase& c = GetParam();
    const std::uint32_t size = c.size.value_or(static_cast<std::uint32_t>(c.data.size()));
    const std::uint32_t expected = c.key ? kKey : 0;

    EXPECT_EQ(repair::keyFrameFlags(c.rule, c.data, size), expected) << "in memory";

    // In a file, behind bytes that must not be taken for the chunk's, and with
    // nothing after the data (a cut chunk ends with the file); looked at in
    // the file layer's own memory (the fast backend) and through reads.
    TempDir dir;
    const Bytes before = hex("00 00 01 b6 00 00 00 01 65 ff");
    writeFile(dir / "chunk", cat({before, c.data}));
    for (const avi::Backend backend : {avi::Backend::Fast, avi::Backend::Stdio}) {
        auto file = avi::openWith(backend, dir / "chunk", avi::OpenMode::Read);
        ASSERT_TRUE(file);
        const std::uint8_t firstByte = c.data.empty() ? 0x00 : c.data[0];
        EXPECT_EQ(repair::keyFrameFlags(c.rule, *file, before.size(), size, firstByte), expected)
            << "from a file, backend " << (backend == avi::Backend::Fast ? "fast" : "stdio");
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, KeyFrameBytesTest, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Through the repair: each entry gets the rule of the stream its id names.

TEST(KeyFrameRepairTest, EachChunkByItsOwnStream) {
    AviBuilder b;
    b.stream({.type = "auds", .handler = "\1\0\0\0", .sampleSize = 4, .compression = "", .formatTag = 1});
    b.stream({.type = "vids", .handler = "xvid", .compression = "XVID"});
    b.stream({.type = "vids", .handler = "H264", .compression = "H264"});
    b.chunk("01dc", cat({kMpeg4Headers, kIVop}));
    b.chunk("00wb", Bytes{0x40, 0x40, 0x40, 0x40});  // audio with a byte that fails the first-byte rule
    b.chunk("02dc", cat({kSps, kPps, kLongSei, kIdr4}));
    b.chunk("01dc", kPVop);
    b.chunk("01dc", Bytes{});
    b.chunk("02dc", kSlice);
    b.chunk("07dc", Bytes{0x00, 0x11});  // no such stream: by the first byte
    b.chunk("01dc", cat({fill(100), kIVop}));
    // The last chunk, cut by the end of the recording: an intra VOP declared
    // 9000 bytes long of which 40 were written.
    Bytes cut;
    putText(cut, "01dc");
    put32(cut, 9000);
    Bytes vop = cat({kIVop, fill(31)});
    cut.insert(cut.end(), vop.begin(), vop.end());
    b.raw(cut);

    TempDir dir;
    writeFile(dir / "a.avi", b.build());
    FakeWindow window(utf8FromPath(dir / "a.avi"));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    ASSERT_EQ(repair::run(window, window.path(), options).result, repair::Result::Completed);

    const Bytes after = readFile(dir / "a.avi");
    const AviLayout layout = readLayout(after);
    ASSERT_TRUE(layout.indexAt);
    const auto rows = readIndex(after, *layout.indexAt);
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"01dc", kKey}, {"00wb", kKey}, {"02dc", kKey}, {"01dc", 0},    {"01dc", 0},
        {"02dc", 0},    {"07dc", kKey}, {"01dc", kKey}, {"01dc", kKey},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].first) << "entry " << i;
        EXPECT_EQ(rows[i].flags, expected[i].second) << "entry " << i << " " << rows[i].id;
    }
}

// ---------------------------------------------------------------------------
// Files written by ffmpeg: cut the index off, repair, and compare every
// rebuilt entry with the one ffmpeg wrote.

bool runCommand(const std::string& command, const fs::path& output) {
    const std::string line = command + " > \"" + utf8FromPath(output) + "\" 2>&1";
    return std::system(line.c_str()) == 0;
}

// ffmpeg's encoder list, read once; empty when ffmpeg is not installed.
const std::string& ffmpegEncoders() {
    static const std::string list = [] {
        TempDir dir;
        if (!runCommand("ffmpeg -hide_banner -encoders", dir / "encoders")) return std::string();
        std::ifstream in(dir / "encoders");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    return list;
}

bool hasEncoder(const std::string& name) {
    const std::string& list = ffmpegEncoders();
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string flags, encoder;
        if (fields >> flags >> encoder && encoder == name) return true;
    }
    return false;
}

struct FfmpegCase {
    const char* name;
    std::vector<std::string> encoders;  // needed; the case is skipped without them
    std::string video;                  // ffmpeg arguments for the video stream
    std::string audio;                  // and for the audio stream ("" for none)
    bool hasPredicted;                  // ffmpeg marks some video frames as not key
    // Written to MP4 first and copied from there: H.264 then keeps MP4's
    // length-prefixed form, with its avcC record in the AVI format.
    bool viaMp4 = false;
};

void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameFfmpegTest : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(KeyFrameFfmpegTest, RebuiltFlagsEqualFfmpegs) {
    const FfmpegCase& c = GetParam();
    if (const auto why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const std::string& e : c.encoders) {
        if (!hasEncoder(e)) GTEST_SKIP() << "ffmpeg has no " << e << " encoder";
    }

    TempDir dir;
    const fs::path file = dir / "made.avi";
    const fs::path encoded = c.viaMp4 ? dir / "made.mp4" : file;
    std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -y "
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
    if (!c.audio.empty()) command += "-f lavfi -i sine=frequency=440:duration=2 ";
    command += c.video + " " + (c.audio.empty() ? std::string("-an") : c.audio) + " \"" +
               utf8FromPath(encoded) + "\"";
    if (c.viaMp4)
        command += " && ffmpeg -hide_banner -nostdin -loglevel error -y -i \"" + utf8FromPath(encoded) +
                   "\" -c copy \"" + utf8FromPath(file) + "\"";
    if (!runCommand(command, dir / "ffmpeg.log")) {
        const Bytes log = readFile(dir / "ffmpeg.log");
        FAIL() << command << "\n" << std::string(log.begin(), log.end());
    }

    const Bytes made = readFile(file);
    const AviLayout layout = readLayout(made);
    ASSERT_TRUE(layout.indexAt) << "ffmpeg wrote no idx1";
    const std::vector<IndexRow> original = readIndex(made, *layout.indexAt);

    // The fixture shows what it should: key frames and, for codecs with
    // predicted frames, frames that are not.
    std::size_t videoKeys = 0, videoOthers = 0, audio = 0;
    for (const IndexRow& r : original) {
        if (r.id[2] == 'w') {
            ++audio;
        } else {
            ++((r.flags & kKey) ? videoKeys : videoOthers);
        }
    }
    ASSERT_GT(videoKeys, 0u);
    if (c.hasPredicted) {
        ASSERT_GT(videoOthers, 0u);
    }
    if (!c.audio.empty()) {
        ASSERT_GT(audio, 0u);
    }

    // Cut the index off, as an interrupted recording leaves the file.
    fs::resize_file(file, *layout.indexAt);
    FakeWindow window(utf8FromPath(file));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    ASSERT_EQ(repair::run(window, window.path(), options).result, repair::Result::Completed);

    const Bytes repaired = readFile(file);
    const AviLayout after = readLayout(repaired);
    ASSERT_TRUE(after.indexAt);
    const std::vector<IndexRow> rebuilt = readIndex(repaired, *after.indexAt);
    ASSERT_EQ(rebuilt.size(), original.size());
    std::size_t wrongFlags = 0;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        ASSERT_EQ(rebuilt[i].id, original[i].id) << "entry " << i;
        ASSERT_EQ(rebuilt[i].offset, original[i].offset) << "entry " << i;
        ASSERT_EQ(rebuilt[i].size, original[i].size) << "entry " << i;
        // ffmpeg's writer sets only AVIIF_KEYFRAME; compare that bit.
        if ((rebuilt[i].flags & kKey) != (original[i].flags & kKey)) {
            ++wrongFlags;
            ADD_FAILURE() << "entry " << i << " " << original[i].id << " size " << original[i].size
                          << ": ffmpeg " << original[i].flags << ", rebuilt " << rebuilt[i].flags;
        }
    }
    EXPECT_EQ(wrongFlags, 0u);
}

const std::string kPcm = "-c:a pcm_s16le";

INSTANTIATE_TEST_SUITE_P(
    Codecs, KeyFrameFfmpegTest,
    ::testing::Values(
        // MS-MPEG-4 v3 under the DivX 3 tag (ffmpeg's own is MP43).
        FfmpegCase{"msmpeg4v3_div3", {"msmpeg4"}, "-c:v msmpeg4 -vtag DIV3 -g 12", kPcm, true},
        FfmpegCase{"wmv2", {"wmv2"}, "-c:v wmv2 -g 12", kPcm, true},
        FfmpegCase{"mpeg4_xvid", {"mpeg4", "mp2"}, "-c:v mpeg4 -vtag XVID -g 12", "-c:a mp2", true},
        // B-frames, and an MP3 stream whose first chunk is empty.
        FfmpegCase{"mpeg4_dx50_bframes",
                   {"mpeg4", "libmp3lame"},
                   "-c:v mpeg4 -vtag DX50 -g 12 -bf 2",
                   "-c:a libmp3lame",
                   true},
        FfmpegCase{"libxvid", {"libxvid"}, "-c:v libxvid -g 12", kPcm, true},
        // x264 puts a long SEI in front of the first IDR slice; B-frames too.
        FfmpegCase{"libx264", {"libx264"}, "-c:v libx264 -g 12 -bf 2", kPcm, true},
        FfmpegCase{"mjpeg", {"mjpeg"}, "-c:v mjpeg", kPcm, false},
        FfmpegCase{"ffv1", {"ffv1"}, "-c:v ffv1 -g 10", kPcm, true},
        FfmpegCase{
            "ffv1_level3_range_coder", {"ffv1"}, "-c:v ffv1 -level 3 -coder 1 -context 1 -g 10", kPcm, true},
        FfmpegCase{"huffyuv", {"huffyuv"}, "-c:v huffyuv", kPcm, false},
        // biCompression 0; small pictures to keep the file small.
        FfmpegCase{"uncompressed_rgb", {"rawvideo"}, "-c:v rawvideo -pix_fmt bgr24 -s 80x60", "", false},
        // H.264 copied from MP4: length-prefixed NAL units, no start codes.
        FfmpegCase{"libx264_from_mp4", {"libx264"}, "-c:v libx264 -g 12 -bf 2", "", true, true},
        // HEVC, written with biCompression and fccHandler 0.
        FfmpegCase{"libx265", {"libx265"}, "-c:v libx265 -g 12 -x265-params log-level=error", kPcm, true},
        FfmpegCase{"mpeg2video_bframes", {"mpeg2video"}, "-c:v mpeg2video -g 12 -bf 2", kPcm, true},
        FfmpegCase{"mpeg1video_bframes", {"mpeg1video"}, "-c:v mpeg1video -g 12 -bf 2", kPcm, true},
        FfmpegCase{"h263", {"h263"}, "-c:v h263 -s 176x144 -g 12", kPcm, true},
        FfmpegCase{"h263plus", {"h263p"}, "-c:v h263p -g 12", kPcm, true},
        FfmpegCase{"flv1", {"flv"}, "-c:v flv -g 12", kPcm, true},
        FfmpegCase{"vp8", {"libvpx"}, "-c:v libvpx -g 12", kPcm, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::test

namespace tolvane::test {
namespace {

// ---------------------------------------------------------------------------
// The writer's flags win where its index still describes the chunk: the
// same id, the same offset, the same size. Elsewhere the rule decides.

TEST(KeyFrameWriterFlags, KeptWhereTheOldIndexDescribesTheChunk) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .compression = "DIV3"});
    b.stream({.type = "auds", .handler = "", .sampleSize = 4, .compression = "", .formatTag = 1});
    // By the first byte: key, not key, key, not key...
    for (int i = 0; i < 6; ++i) b.chunk("00dc", 40 + 2 * i, i % 2 == 0 ? 0x00 : 0x40).chunk("01wb", 16);
    b.withIndex();
    Bytes f = b.build();
    const std::uint64_t index = b.movieEnd() + 8;
    // The writer says otherwise of every chunk (0x100: AVIIF_NO_TIME, kept too)...
    for (std::size_t i = 0; i < b.chunks().size(); ++i)
        set32(f, index + 16 * i + 4, (b.chunks()[i].flags & kKey) ? 0x100 : kKey);
    // ...but its entry for chunk 4 has another size, and its entry for
    // chunk 6 another id: those chunks it does not describe.
    set32(f, index + 16 * 4 + 12, b.chunks()[4].size + 2);
    f[index + 16 * 6 + 1] = '3';
    // And the chunk behind a damaged id is found again, also not described.
    const std::uint64_t lost = b.movieBase() + b.chunks()[8].offset;
    for (int i = 0; i < 4; ++i) f[lost + i] = '@';

    TempDir dir;
    writeFile(dir / "a.avi", f);
    FakeWindow window(utf8FromPath(dir / "a.avi"));
    ASSERT_EQ(repair::run(window, window.path(), repair::Options{.tempPath = dir / "~temp.idx"}).result,
              repair::Result::Completed);
    const Bytes after = readFile(dir / "a.avi");
    const auto rows = readIndex(after, b.movieEnd());
    ASSERT_EQ(rows.size(), b.chunks().size() - 1);
    for (const IndexRow& r : rows) {
        std::size_t i = 0;
        while (b.chunks()[i].offset != r.offset) ++i;
        const bool ours = i == 4 || i == 6;
        const std::uint32_t writers = (b.chunks()[i].flags & kKey) ? 0x100 : kKey;
        EXPECT_EQ(r.flags, ours ? b.chunks()[i].flags : writers) << "chunk " << i << " " << r.id;
    }
}

// ---------------------------------------------------------------------------
// No video stream whose frames hold pictures ends with no key frame at all.

struct NoKeyCase {
    const char* name;
    StreamSpec video;
    std::vector<Bytes> chunks;   // the video chunks' data, in order
    bool writersIndexFlagsNone;  // an "idx1" that flags none of them
    std::vector<bool> keys;      // the flags the repair must give
};

void PrintTo(const NoKeyCase& c, std::ostream* os) { *os << c.name; }

StreamSpec videoCodec(const char* tag) { return {.type = "vids", .handler = tag, .compression = tag}; }

const NoKeyCase kNoKeyCases[] = {
    // H.264 without start codes and without an avcC record: the rule finds
    // no IDR slice; the first byte decides.
    {"h264_rule_finds_none_first_byte_decides",
     videoCodec("H264"),
     {hex("00 00 00 05 65 88"), hex("40 00 00 05 41 9a"), hex("00 00 00 05 41 9a")},
     false,
     {true, false, true}},
    // The writer's index flags no frame of an intra-only codec: its rule decides.
    {"writer_flags_none_codec_rule_decides",
     videoCodec("MJPG"),
     {hex("ff d8 ff e0"), hex("ff d8 ff e0"), hex("ff d8 ff e0")},
     true,
     {true, true, true}},
    // Neither the rule nor the first byte finds one: the first picture is it
    // (an empty chunk holds none).
    {"nothing_finds_one_first_picture",
     videoCodec("QQQQ"),
     {{}, hex("40 00"), hex("7f 00"), hex("41 00")},
     false,
     {false, true, false, false}},
    // A stream of empty chunks holds no picture to flag.
    {"only_empty_chunks", videoCodec("QQQQ"), {{}, {}}, false, {false, false}},
};

class KeyFrameNoneInAStream : public testing::TestWithParam<NoKeyCase> {};

TEST_P(KeyFrameNoneInAStream, FallsBack) {
    const NoKeyCase& c = GetParam();
    AviBuilder b;
    b.stream(c.video);
    b.stream({.type = "auds", .handler = "", .sampleSize = 4, .compression = "", .formatTag = 1});
    for (const Bytes& data : c.chunks) b.chunk("00dc", data).chunk("01wb", 8);
    b.withIndex(c.writersIndexFlagsNone);
    Bytes f = b.build();
    if (c.writersIndexFlagsNone)
        for (std::size_t i = 0; i < b.chunks().size(); i += 2) set32(f, b.movieEnd() + 8 + 16 * i + 4, 0);

    TempDir dir;
    writeFile(dir / "a.avi", f);
    FakeWindow window(utf8FromPath(dir / "a.avi"));
    ASSERT_EQ(repair::run(window, window.path(), repair::Options{.tempPath = dir / "~temp.idx"}).result,
              repair::Result::Completed);
    const auto rows = readIndex(readFile(dir / "a.avi"), b.movieEnd());
    std::vector<bool> keys;
    for (const IndexRow& r : rows) {
        if (r.id == "00dc") keys.push_back((r.flags & kKey) != 0);
        if (r.id == "01wb") {
            EXPECT_EQ(r.flags & kKey, kKey) << "audio";
        }
    }
    EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFrameNoneInAStream, testing::ValuesIn(kNoKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A recording cut off right behind the last chunk's header: that chunk has
// no first byte in the file. Where the first byte decides for a stream whose
// rule found no key frame, it reads as 0 (a key frame), not as the byte of
// the chunk before.
TEST(KeyFrameNoneInAStream, AChunkWithNoByteInTheFileReadsAsZero) {
    AviBuilder b;
    b.stream(videoCodec("XVID"));  // MPEG-4 Part 2, but no VOP start code in any chunk
    b.chunk("00dc", hex("40 11 22 33")).chunk("00dc", hex("40 44 55 66")).chunk("00dc", hex("40 77 88 99"));
    Bytes f = b.build();
    f.resize(b.movieBase() + b.chunks().back().offset + 8);  // the last chunk's data is gone
    set32(f, 4, static_cast<std::uint32_t>(f.size() - 8));

    TempDir dir;
    writeFile(dir / "a.avi", f);
    FakeWindow window(utf8FromPath(dir / "a.avi"));
    ASSERT_EQ(repair::run(window, window.path(), repair::Options{.tempPath = dir / "~temp.idx"}).result,
              repair::Result::Completed);
    std::vector<bool> keys;
    // The index goes where the cut-off chunk would have ended.
    const std::uint64_t index = b.movieBase() + b.chunks().back().offset + 8 + 4;
    for (const IndexRow& r : readIndex(readFile(dir / "a.avi"), index))
        keys.push_back((r.flags & kKey) != 0);
    EXPECT_EQ(keys, (std::vector<bool>{false, false, true}));
}

// An AVI 2.0 file built without indexes, repaired: the key-frame flags of
// stream 0's chunks, as its standard indexes give them.
std::vector<bool> videoKeysAfterRepair(OdmlBuilder& b) {
    b.standardIndexes(false).superIndexes(false).legacyIndex(false);
    TempDir dir;
    b.build().write(dir / "a.avi");
    FakeWindow window(utf8FromPath(dir / "a.avi"));
    EXPECT_EQ(repair::run(window, window.path(), repair::Options{.tempPath = dir / "~temp.idx"}).result,
              repair::Result::Completed);
    const OdmlView view = readOdml(dir / "a.avi");
    std::vector<bool> keys;
    for (const auto& chunk : view.streams.at(0).chunks) keys.push_back(chunk.keyFrame);
    return keys;
}

// The same for an AVI 2.0 file: the fallback reaches every segment's run of
// the temporary index, and the standard indexes say what "idx1" says.
TEST(KeyFrameNoneInAStreamOdml, FirstPictureOfTheWholeFile) {
    OdmlBuilder b({{.type = "vids", .handler = "QQQQ", .scale = 1, .rate = 25, .compression = "QQQQ"}});
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 4; ++i) b.chunk("00dc", 30, 0x40);
    }
    std::vector<bool> expected(12, false);
    expected[0] = true;
    EXPECT_EQ(videoKeysAfterRepair(b), expected);
}

// Where the first byte decides, in every segment, among audio chunks: each
// video chunk gets the verdict on its own first byte.
TEST(KeyFrameNoneInAStreamOdml, FirstByteInEverySegment) {
    OdmlBuilder b({{.type = "vids", .handler = "XVID", .scale = 1, .rate = 25, .compression = "XVID"},
                   {.type = "auds", .handler = "", .scale = 1, .rate = 8000, .sampleSize = 2,
                    .compression = "", .formatTag = 1}});
    std::vector<bool> expected;
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 4; ++i) {
            const bool key = (s + i) % 3 == 0;
            b.chunk("00dc", 30, key ? 0x00 : 0x40).chunk("01wb", 16);
            expected.push_back(key);
        }
    }
    EXPECT_EQ(videoKeysAfterRepair(b), expected);
}

}  // namespace
}  // namespace tolvane::test

// The repair proven on files another program wrote.
//
// ffmpeg writes a few seconds of test picture and tone per codec; each file
// is then damaged the ways real recordings break, repaired by the real
// tolvane-cli, and compared with what ffmpeg originally wrote: ffmpeg's own
// "idx1" is the answer key for every chunk the damage did not touch, and
// ffprobe/ffmpeg must read the result. The repair keeps an undo file, and
// undo then gives back the damaged file byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running the media tools.

bool haveEncoder(const std::string& name) {
    static const std::string list = shell("ffmpeg -hide_banner -encoders").output;
    return list.find(" " + name + " ") != std::string::npos;
}

// Packets per stream as ffprobe reads them (it skips empty chunks).
std::vector<int> probePackets(const fs::path& file, int& status) {
    const Captured c = shell(
        "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + quote(file));
    status = c.status;
    std::vector<int> counts;
    std::istringstream in(c.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        try {
            counts.push_back(std::stoi(line));
        } catch (...) {
            counts.push_back(-1);  // a message instead of a count
        }
    }
    return counts;
}

// ---------------------------------------------------------------------------
// The codecs: what ffmpeg writes.

struct Codec {
    const char* name;
    const char* inputs;   // ffmpeg inputs and -map options
    const char* options;  // codec options
    std::vector<std::string> encoders;
};

// 160x120 at 25 frames/s and a 44.1 kHz tone, a little over two seconds.
#define VIDEO_IN "-f lavfi -i testsrc=size=160x120:rate=25:duration=2.4 "
#define TONE_IN(f) "-f lavfi -i sine=frequency=" #f ":sample_rate=44100:duration=2.4 "

const Codec kCodecs[] = {
    {"mpeg4_xvid_mp3",
     VIDEO_IN TONE_IN(440),
     "-c:v mpeg4 -vtag XVID -c:a libmp3lame",
     {"mpeg4", "libmp3lame"}},
    {"msmpeg4v3_mp3", VIDEO_IN TONE_IN(440), "-c:v msmpeg4 -c:a libmp3lame", {"msmpeg4", "libmp3lame"}},
    {"mjpeg_pcm_stereo", VIDEO_IN TONE_IN(440), "-c:v mjpeg -c:a pcm_s16le -ac 2", {"mjpeg", "pcm_s16le"}},
    {"h264_ac3", VIDEO_IN TONE_IN(440), "-c:v libx264 -preset ultrafast -c:a ac3", {"libx264", "ac3"}},
    {"ffv1_pcm", VIDEO_IN TONE_IN(440), "-c:v ffv1 -c:a pcm_s16le", {"ffv1", "pcm_s16le"}},
    {"video_only", VIDEO_IN, "-c:v mpeg4 -vtag XVID -an", {"mpeg4"}},
    {"two_audio",
     VIDEO_IN TONE_IN(440) TONE_IN(880) "-map 0:v -map 1:a -map 2:a",
     "-c:v mpeg4 -vtag XVID -c:a:0 libmp3lame -c:a:1 ac3",
     {"mpeg4", "libmp3lame", "ac3"}},
};

// What ffmpeg wrote, and what the checks compare with.
struct Original {
    Bytes bytes;
    AviLayout layout;
    std::vector<IndexRow> index;  // ffmpeg's idx1
    std::vector<int> packets;     // ffprobe's counts per stream
};

// Made once per codec and process, in a directory that lives as long as it.
const Original* original(const Codec& codec, std::string& why) {
    static TempDir dir;
    static std::map<std::string, std::unique_ptr<Original>> made;
    static std::map<std::string, std::string> failed;
    if (auto it = made.find(codec.name); it != made.end()) return it->second.get();
    if (auto it = failed.find(codec.name); it != failed.end()) {
        why = it->second;
        return nullptr;
    }
    for (const auto& e : codec.encoders) {
        if (!haveEncoder(e)) {
            why = failed[codec.name] = "this ffmpeg has no encoder " + e;
            return nullptr;
        }
    }
    const fs::path file = dir / (std::string(codec.name) + ".avi");
    const Captured c = shell("ffmpeg -nostdin -hide_banner -loglevel error -y " + std::string(codec.inputs) +
                             " " + codec.options + " " + quote(file));
    if (c.status != 0) {
        why = failed[codec.name] = "ffmpeg failed: " + c.output;
        return nullptr;
    }
    auto o = std::make_unique<Original>();
    o->bytes = readFile(file);
    o->layout = readLayout(o->bytes);
    if (!o->layout.indexAt) {
        why = failed[codec.name] = "ffmpeg wrote no idx1";
        return nullptr;
    }
    o->index = readIndex(o->bytes, *o->layout.indexAt);
    int status = 0;
    o->packets = probePackets(file, status);
    return (made[codec.name] = std::move(o)).get();
}

// ---------------------------------------------------------------------------
// The damages: how recordings break.

enum class Kind { IndexLost, CutInChunk, RandomStretch, ZeroStretch, ZeroTail, SizeField, GarbageTail };

struct Damage {
    const char* name;
    Kind kind;
    // Only the index (and what follows the movie data) is gone: every chunk
    // survives, so the repair must give back exactly what ffmpeg wrote.
    bool onlyIndexLost;
};

const Damage kDamages[] = {
    {"index_lost", Kind::IndexLost, true},
    {"cut_in_chunk", Kind::CutInChunk, false},
    {"random_stretch", Kind::RandomStretch, false},
    {"zero_stretch", Kind::ZeroStretch, false},
    {"zero_tail", Kind::ZeroTail, true},
    {"size_field", Kind::SizeField, false},
    {"garbage_tail", Kind::GarbageTail, true},
};

// The damaged file and the byte range [begin, end) the damage touched.
struct Damaged {
    Bytes bytes;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen() & 0xFF);
    return b;
}

Damaged damage(const Original& o, Kind kind) {
    const std::uint64_t base = o.layout.movieBase;
    const std::uint64_t indexAt = *o.layout.indexAt;
    // The first chunk at or after `fraction` of the index with some data to hit.
    auto entryAt = [&](double fraction) {
        std::size_t k = static_cast<std::size_t>(static_cast<double>(o.index.size()) * fraction);
        while (k + 1 < o.index.size() && o.index[k].size < 64) ++k;
        return o.index[k];
    };
    auto middleOf = [&](const IndexRow& r) { return base + r.offset + 8 + r.size / 2; };
    Damaged d;
    d.bytes = o.bytes;
    const std::uint64_t kEnd = ~std::uint64_t{0};
    switch (kind) {
        case Kind::IndexLost:
            d.bytes.resize(indexAt);
            d.begin = indexAt, d.end = kEnd;
            break;
        case Kind::CutInChunk:
            d.begin = middleOf(entryAt(0.6)), d.end = kEnd;
            d.bytes.resize(d.begin);
            break;
        case Kind::RandomStretch:
        case Kind::ZeroStretch: {
            // From the middle of one chunk's data to the middle of one three
            // chunks on, so that chunk headers are lost too.
            const std::size_t k = static_cast<std::size_t>(static_cast<double>(o.index.size()) * 0.4);
            d.begin = middleOf(o.index[k]);
            d.end = middleOf(o.index[k + 3]);
            const Bytes fill = kind == Kind::RandomStretch ? randomBytes(d.end - d.begin, 20260515)
                                                           : Bytes(d.end - d.begin, 0);
            std::copy(fill.begin(), fill.end(), d.bytes.begin() + static_cast<std::ptrdiff_t>(d.begin));
            break;
        }
        case Kind::ZeroTail:
            // A recorder that pre-allocated its file and stopped early.
            d.bytes.resize(indexAt);
            d.bytes.resize(indexAt + (1u << 20), 0);
            d.begin = indexAt, d.end = kEnd;
            break;
        case Kind::SizeField: {
            const IndexRow r = entryAt(0.5);
            d.begin = base + r.offset + 4;
            d.end = d.begin + 4;
            const std::uint32_t v = 0x7FFFFFF0;
            for (int i = 0; i < 4; ++i) d.bytes[d.begin + i] = static_cast<std::uint8_t>(v >> (8 * i));
            break;
        }
        case Kind::GarbageTail: {
            d.bytes.resize(indexAt);
            const Bytes g = randomBytes(150000, 7);
            d.bytes.insert(d.bytes.end(), g.begin(), g.end());
            d.begin = indexAt, d.end = kEnd;
            break;
        }
    }
    return d;
}

// ---------------------------------------------------------------------------
// The checks.

std::string describe(const IndexRow& r) {
    return r.id + " @" + std::to_string(r.offset) + " +" + std::to_string(r.size);
}

bool isVideo(const IndexRow& r) { return r.id.size() == 4 && r.id[2] == 'd'; }
unsigned streamOf(const IndexRow& r) { return static_cast<unsigned>((r.id[0] - '0') * 10 + (r.id[1] - '0')); }

class EndToEnd : public testing::TestWithParam<std::tuple<Codec, Damage>> {};

TEST_P(EndToEnd, RepairKeepsEveryUntouchedChunk) {
    const Codec& codec = std::get<0>(GetParam());
    const Damage& dmg = std::get<1>(GetParam());
    if (const auto why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    const Original* o = original(codec, why);
    if (!o) GTEST_SKIP() << codec.name << ": " << why;
    ASSERT_GE(o->index.size(), 20u) << "ffmpeg's file is too short to damage";

    const Damaged d = damage(*o, dmg.kind);
    TempDir dir;
    const fs::path file = dir / "damaged.avi";
    writeFile(file, d.bytes);

    // With an undo file, which the end of the test puts back.
    const auto run = cliproc::runCli({"repair", "--undo", "damaged.avi"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("文件修复完成"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    ASSERT_TRUE(fs::exists(dir / "damaged.avi.tolvane-undo"));

    const Bytes after = readFile(file);
    const std::uint64_t base = o->layout.movieBase;
    // The movie list's size leads to the new index: that is where readers look.
    const std::uint32_t movieSize = get32(after, base - 4);
    const std::uint64_t newIndexAt = base + movieSize;
    std::vector<IndexRow> rebuilt;
    ASSERT_NO_THROW(rebuilt = readIndex(after, newIndexAt)) << "no idx1 where the movie list ends";
    EXPECT_EQ(get32(after, newIndexAt + 4), 16 * rebuilt.size());

    // In file order, inside the movie list, nothing beyond the end of the file.
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        const IndexRow& r = rebuilt[i];
        if (i > 0) {
            EXPECT_GT(r.offset, rebuilt[i - 1].offset) << "out of order: " << describe(r);
        }
        EXPECT_LE(base + r.offset + 8 + r.size, after.size()) << "beyond the file: " << describe(r);
        EXPECT_LE(r.offset + 8ull + r.size, movieSize) << "beyond the movie list: " << describe(r);
    }

    // Every chunk the damage left alone is there, with ffmpeg's id, offset
    // and size, in ffmpeg's order.
    std::vector<IndexRow> untouched;
    for (const IndexRow& r : o->index) {
        const std::uint64_t from = base + r.offset, to = from + 8 + r.size;
        if (to <= d.begin || from >= d.end) untouched.push_back(r);
    }
    std::size_t at = 0, lost = 0;
    for (const IndexRow& want : untouched) {
        std::size_t j = at;
        while (j < rebuilt.size() && !(rebuilt[j].id == want.id && rebuilt[j].offset == want.offset &&
                                       rebuilt[j].size == want.size))
            ++j;
        if (j == rebuilt.size()) {
            if (++lost <= 5) ADD_FAILURE() << "lost an untouched chunk: " << describe(want);
        } else {
            at = j + 1;
        }
    }
    EXPECT_EQ(lost, 0u) << "of " << untouched.size() << " untouched chunks";

    // The headers count what the index holds.
    const AviLayout layoutAfter = readLayout(after);
    std::map<unsigned, std::uint32_t> chunks;
    std::map<unsigned, std::uint64_t> bytes;
    std::uint32_t videoChunks = 0;
    for (const IndexRow& r : rebuilt) {
        ++chunks[streamOf(r)];
        bytes[streamOf(r)] += r.size;
        if (isVideo(r)) ++videoChunks;
    }
    EXPECT_EQ(layoutAfter.totalFrames, videoChunks);

    if (dmg.onlyIndexLost) {
        // Nothing but the index was lost: the repair gives back ffmpeg's
        // index and ffmpeg's stream lengths exactly.
        EXPECT_EQ(newIndexAt, *o->layout.indexAt);
        EXPECT_EQ(rebuilt.size(), o->index.size());
        EXPECT_EQ(layoutAfter.totalFrames, o->layout.totalFrames);
        ASSERT_EQ(layoutAfter.streams.size(), o->layout.streams.size());
        for (std::size_t s = 0; s < o->layout.streams.size(); ++s) {
            EXPECT_EQ(layoutAfter.streams[s].length, o->layout.streams[s].length)
                << "stream " << s << " (" << o->layout.streams[s].type << ")";
        }
    }

    // ffprobe reads the repaired file and finds one packet per non-empty
    // chunk of the rebuilt index (it skips empty chunks, as ffmpeg writes
    // them for repeated frames).
    int probeStatus = -1;
    const std::vector<int> packets = probePackets(file, probeStatus);
    EXPECT_EQ(probeStatus, 0);
    std::vector<int> expected(o->layout.streams.size(), 0);
    for (const IndexRow& r : rebuilt) {
        if (r.size > 0 && streamOf(r) < expected.size()) ++expected[streamOf(r)];
    }
    EXPECT_EQ(packets, expected) << "ffprobe's packet counts per stream";
    if (dmg.onlyIndexLost) {
        EXPECT_EQ(packets, o->packets) << "ffprobe counts differ from the undamaged file's";
        const Captured decode = shell("ffmpeg -nostdin -v error -i " + quote(file) + " -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.output, "") << "decoding the repaired file reported errors";
    }

    // Undone: the damaged file as it was, byte for byte.
    const auto undo = cliproc::runCli({"undo", "damaged.avi"}, dir.path());
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_TRUE(readFile(file) == d.bytes) << "undo did not give back the damaged file";
    EXPECT_FALSE(fs::exists(dir / "damaged.avi.tolvane-undo"));
}

INSTANTIATE_TEST_SUITE_P(CodecsByDamages, EndToEnd,
                         testing::Combine(testing::ValuesIn(kCodecs), testing::ValuesIn(kDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tolvane::test

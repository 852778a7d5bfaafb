// The rebuild from a reference recording, on recordings of every recorder
// the writers suite knows: ffmpeg (MPEG-4 and H.264), MEncoder, GStreamer's
// avimux and OpenCV's own writer. Each recorder makes a reference and a
// recording with the same settings but other content and another length;
// the recording then loses its header the ways disks and recovery programs
// leave such files (support/header_damage.h), and
// `tolvane-cli repair --reference REF --output OUT FILE` rebuilds it.
//
// OUT must hold every chunk that survived whole, byte for byte and in
// order, and nothing else but a chunk cut off by the fragment's end; its
// index must be read by three players' own demuxers (ffprobe, GStreamer's
// avidemux, MPlayer's), which must find its packets, its duration and, after
// a seek, a frame the recorder itself made a key frame. `check --reference`
// must predict what the repair did. FILE is never written; a reference of
// another codec is refused before anything is created. The results, one row
// per recorder and damage, are printed when the suite ends and written to
// rebuild_pairs_table.txt in the working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/header_damage.h"
#include "support/players.h"
#include "support/recorders.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A reference of two seconds, a recording of three (the damages take the
// first 64 KiB, or 32 KiB clusters: the video is given bits enough that
// most of it survives them). Small pictures, so the suite stays short.
const recorders::Take kReferenceTake{.content = 0, .seconds = 2, .width = 320, .height = 240, .videoKbps = 800};
const recorders::Take kRecordingTake{.content = 1, .seconds = 3, .width = 320, .height = 240, .videoKbps = 800};

struct Writer {
    const char* recorder;  // support/recorders.h
    // ffmpeg's options for a reference of another codec with the same
    // streams, and what the refusal names.
    const char* otherCodec;
    const char* refusalSays;
};

const Writer kWriters[] = {
    {"ffmpeg", "-c:v mjpeg -c:a libmp3lame", "JPEG"},
    {"ffmpeg_h264", "-c:v mjpeg -c:a libmp3lame", "JPEG"},
    {"mencoder", "-c:v mjpeg -c:a libmp3lame", "JPEG"},
    {"gstreamer", "-c:v mjpeg -c:a libmp3lame", "JPEG"},
    // OpenCV records no sound.
    {"opencv", "-c:v mpeg4 -an", "MPEG-4 start code"},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.recorder; }

// A recorder's pair and what the checks compare with, made once per process.
struct Made {
    fs::path reference, recording, otherCodec;
    Bytes bytes;  // the recording
    AviLayout layout;
    std::vector<MovieChunk> chunks;
    std::map<std::uint64_t, std::uint32_t> writerFlags;  // by file offset: the recorder's idx1 flags
};

const Made* made(const Writer& w, std::string& why) {
    static TempDir dir;
    static std::map<std::string, std::unique_ptr<Made>> done;
    static std::map<std::string, std::string> failed;
    if (auto it = done.find(w.recorder); it != done.end()) return it->second.get();
    if (auto it = failed.find(w.recorder); it != failed.end()) {
        why = it->second;
        return nullptr;
    }
    const recorders::Recorder& r = recorders::recorder(w.recorder);
    auto m = std::make_unique<Made>();
    m->reference = dir / (std::string(w.recorder) + "-ref.avi");
    m->recording = dir / (std::string(w.recorder) + "-rec.avi");
    m->otherCodec = dir / (std::string(w.recorder) + "-other.avi");
    why = r.record(dir.path(), m->reference, kReferenceTake);
    if (why.empty()) why = r.record(dir.path(), m->recording, kRecordingTake);
    if (why.empty() &&
        shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i "
              "sine=sample_rate=44100:duration=1 " +
              std::string(w.otherCodec) + " " + quote(m->otherCodec))
                .status != 0)
        why = "ffmpeg cannot make the reference of another codec";
    if (!why.empty()) {
        failed[w.recorder] = why;
        return nullptr;
    }
    m->bytes = readFile(m->recording);
    m->layout = readLayout(m->bytes);
    m->chunks = movieChunks(m->bytes);
    if (!m->layout.indexAt) {
        why = failed[w.recorder] = std::string(w.recorder) + " wrote no idx1";
        return nullptr;
    }
    for (const IndexRow& row : readIndexFromMovie(m->bytes, *m->layout.indexAt, m->layout.movieBase))
        m->writerFlags[m->layout.movieBase + row.offset] = row.flags;
    return (done[w.recorder] = std::move(m)).get();
}

// The JSON document among what the program printed.
json document(const Captured& c) {
    const auto open = c.output.find("[\n");
    const auto close = c.output.rfind("]\n");
    if (open == std::string::npos || close == std::string::npos || close < open) return json();
    return json::parse(c.output.substr(open, close + 1 - open));
}

bool isStreamData(const MovieChunk& c) {
    const auto digit = [](char x) { return x >= '0' && x <= '9'; };
    const std::string kind = c.id.substr(2);
    return digit(c.id[0]) && digit(c.id[1]) && (kind == "dc" || kind == "db" || kind == "wb");
}

// The results: row (recorder and damage), reader, verdict.
std::map<std::string, std::map<std::string, std::string>>& table() {
    static std::map<std::string, std::map<std::string, std::string>> t;
    return t;
}

// Prints the table when every test has run, and writes it beside the tests.
class PrintTable : public testing::Environment {
public:
    void TearDown() override {
        if (table().empty()) return;
        std::string text = "recorder x damage x reader (rebuild from a reference):\n";
        for (const auto& [row, cells] : table()) {
            char line[64];
            std::snprintf(line, sizeof line, "  %-34s", row.c_str());
            text += line;
            for (const auto& [reader, verdict] : cells) text += "  " + reader + ": " + verdict;
            text += "\n";
        }
        std::printf("\n%s", text.c_str());
        std::ofstream("rebuild_pairs_table.txt") << text;
    }
};
testing::Environment* const kPrintTable = testing::AddGlobalTestEnvironment(new PrintTable);

class RebuildPairs : public testing::TestWithParam<std::tuple<Writer, HeaderDamage>> {};

TEST_P(RebuildPairs, EverySurvivingChunkReadsBackInEveryPlayer) {
    const Writer& w = std::get<0>(GetParam());
    const HeaderDamage kind = std::get<1>(GetParam());
    if (const std::string missing = players::missingPlayer(); !missing.empty()) GTEST_SKIP() << missing;
    std::string why;
    const Made* m = made(w, why);
    if (!m) {
        table()[std::string(w.recorder) + "_" + headerDamageName(kind)]["all"] = "skipped: " + why;
        GTEST_SKIP() << w.recorder << ": " << why;
    }
    const HeaderDamaged d = damageHeader(m->bytes, kind);
    TempDir dir;
    writeFile(dir / "broken.avi", d.bytes);
    fs::copy_file(m->reference, dir / "ref.avi");

    // What survived whole: the chunks OUT must hold.
    std::vector<MovieChunk> want;
    long video = 0;
    for (const MovieChunk& c : m->chunks) {
        if (!survives(c, d) || !isStreamData(c)) continue;
        want.push_back(c);
        video += c.id[2] == 'd' && c.size > 0;
    }
    ASSERT_GT(video, 10) << "too little survives to tell anything";

    const Captured check = runCliIn(dir.path(), "--json check --reference ref.avi broken.avi");
    const Captured run = runCliIn(dir.path(), "--json repair --reference ref.avi --output out.avi broken.avi");
    ASSERT_EQ(check.status, 0) << check.output;
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir / "broken.avi"), d.bytes) << "FILE changed";
    const json c = document(check).at(0), r = document(run).at(0);
    const char* headerFrom = kind == HeaderDamage::ReadableHeader ? "file" : "reference";
    EXPECT_EQ(r["headerFrom"], headerFrom);
    for (const char* key : {"result", "headerFrom", "entries", "frames"})
        EXPECT_EQ(c[key], r[key]) << key << ": check and repair disagree";
    EXPECT_EQ(r["output"], "out.avi");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"broken.avi", "out.avi", "ref.avi"}));

    // OUT's index against what survived: OUT holds the fragment's bytes
    // from its first chunk on, so each surviving chunk sits at its place in
    // the recording moved by one distance, found from the first of them.
    const Bytes out = readFile(dir / "out.avi");
    const AviLayout layout = readLayout(out);
    std::vector<IndexRow> rows;
    ASSERT_NO_THROW(rows = readIndexFromMovie(out, layout.movieBase + layout.movieSize, layout.movieBase))
        << "no idx1 behind OUT's movie list";
    ASSERT_FALSE(rows.empty());
    const auto outAt = [&](const IndexRow& row) { return layout.movieBase + row.offset; };
    const auto sameBytes = [&](std::uint64_t outPos, const MovieChunk& c) {
        const std::uint64_t n = 8 + c.size;
        return outPos + n <= out.size() &&
               std::equal(out.begin() + static_cast<long>(outPos), out.begin() + static_cast<long>(outPos + n),
                          m->bytes.begin() + static_cast<long>(c.pos));
    };
    std::int64_t shift = 0;
    bool found = false;
    for (const IndexRow& row : rows)
        if (row.id == want[0].id && row.size == want[0].size && sameBytes(outAt(row), want[0])) {
            shift = static_cast<std::int64_t>(outAt(row)) - static_cast<std::int64_t>(want[0].pos);
            found = true;
            break;
        }
    ASSERT_TRUE(found) << "OUT's index lacks the first surviving chunk, " << want[0].id << " @" << want[0].pos;
    std::map<std::uint64_t, const MovieChunk*> byPos;
    for (const MovieChunk& ch : m->chunks) byPos[ch.pos] = &ch;
    std::size_t next = 0, foreign = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int64_t original = static_cast<std::int64_t>(outAt(rows[i])) - shift;
        const auto it = byPos.find(static_cast<std::uint64_t>(original));
        const bool isChunk = original >= 0 && it != byPos.end() && it->second->id == rows[i].id &&
                             it->second->size == rows[i].size;
        // A chunk cut off by the fragment's end may be kept, as the last.
        const bool cutLast = i + 1 == rows.size() && isChunk && !survives(*it->second, d);
        if (!isChunk || (!cutLast && !survives(*it->second, d))) {
            if (++foreign <= 3)
                ADD_FAILURE() << "OUT's index lists " << rows[i].id << " @" << rows[i].offset
                              << ", no surviving chunk of the recording";
            continue;
        }
        if (next < want.size() && it->second->pos == want[next].pos) {
            EXPECT_TRUE(sameBytes(outAt(rows[i]), want[next])) << want[next].id << " @" << want[next].pos;
            ++next;
        }
    }
    EXPECT_EQ(foreign, 0u);
    EXPECT_EQ(next, want.size()) << "OUT's index lacks " << (next < want.size() ? want[next].id : "") << " @"
                                 << (next < want.size() ? want[next].pos : 0) << " and maybe more";

    // The players, expecting what OUT's index lists, with the recorder's
    // own key-frame flags.
    const players::Expectation e = players::expectationOf(layout, rows, [&](const IndexRow& row) {
        std::optional<bool> key;
        const auto it = m->writerFlags.find(static_cast<std::uint64_t>(
            static_cast<std::int64_t>(outAt(row)) - shift));
        if (it != m->writerFlags.end()) key = (it->second & 0x10) != 0;
        return key;
    });
    auto& cells = table()[std::string(w.recorder) + "_" + headerDamageName(kind)];
    for (const auto& [reader, passed] : players::expectPlayersRead(dir / "out.avi", e))
        cells[reader] = passed ? "pass" : "FAIL";
}

INSTANTIATE_TEST_SUITE_P(RecordersByDamages, RebuildPairs,
                         testing::Combine(testing::ValuesIn(kWriters), testing::ValuesIn(kHeaderDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).recorder) + "_" +
                                    headerDamageName(std::get<1>(info.param));
                         });

// A reference of another codec does not fit: check and repair both refuse
// and say what did not fit; no OUT is made and FILE stays as it was.
class OtherCodecReference : public testing::TestWithParam<Writer> {};

TEST_P(OtherCodecReference, IsRefusedBeforeAnythingIsCreated) {
    const Writer& w = GetParam();
    if (const std::string missing = ffmpegUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    std::string why;
    const Made* m = made(w, why);
    if (!m) GTEST_SKIP() << w.recorder << ": " << why;
    const HeaderDamaged d = damageHeader(m->bytes, HeaderDamage::Zeroed);
    TempDir dir;
    writeFile(dir / "broken.avi", d.bytes);
    fs::copy_file(m->otherCodec, dir / "ref.avi");
    const Captured check = runCliIn(dir.path(), "--json check --reference ref.avi broken.avi");
    const Captured run = runCliIn(dir.path(), "--json repair --reference ref.avi --output out.avi broken.avi");
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_EQ(run.status, 1) << run.output;
    const json c = document(check).at(0), r = document(run).at(0);
    EXPECT_EQ(r["result"], "refused");
    EXPECT_EQ(r["reason"], "reference-mismatch");
    EXPECT_EQ(c["result"], r["result"]);
    EXPECT_EQ(c["reason"], r["reason"]);
    EXPECT_NE(r["log"].back().get<std::string>().find(w.refusalSays), std::string::npos) << r["log"];
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out.avi")));
    EXPECT_EQ(readFile(dir / "broken.avi"), d.bytes);
    table()[std::string(w.recorder) + "_other_codec_reference"]["cli"] =
        r["result"] == "refused" && !fs::exists(dir / "out.avi") ? "refused" : "FAIL";
}

INSTANTIATE_TEST_SUITE_P(Recorders, OtherCodecReference, testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.recorder); });

}  // namespace
}  // namespace tolvane::test

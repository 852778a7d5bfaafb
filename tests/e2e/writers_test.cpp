// The repair proven on files that other recorders wrote, and read back by
// more than one player.
//
// ffmpeg, MEncoder, GStreamer's avimux and OpenCV's own AVI writer each
// record four seconds of test picture (and, all but OpenCV, a tone). Each
// file is damaged the ways recordings break, checked and then repaired by
// the real tolvane-cli, and read back by three demuxers: ffprobe,
// GStreamer's avidemux and MPlayer's. Each must find every packet of the
// rebuilt index (which holds every chunk the damage left alone), the
// duration those packets make, and, seeking near the end, a key frame: one
// the writer itself flagged as such. A healthy file must come out as it went
// in, but for the header fields listed for its writer.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/cli_process.h"
#include "support/players.h"
#include "support/recorders.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The writers.

// A header field the repair may change in a healthy file of some writer,
// because the writer got it wrong; found in the writer's file.
struct Field {
    std::string name;
    std::function<std::uint64_t(const AviLayout&)> at;  // file offset of its 4 bytes
};

Field streamLength(unsigned stream, const std::string& name) {
    return {name, [stream](const AviLayout& l) { return l.streams.at(stream).headerAt + 32; }};
}

struct Writer {
    const char* name;  // the recorder's (support/recorders.h)
    std::vector<Field> healthyChanges;
    // Writes four seconds at 25 frames a second, 160x120, into `out`; why
    // it could not, or "".
    std::string record(const fs::path& dir, const fs::path& out) const {
        return recorders::recorder(name).record(dir, out, recorders::Take{});
    }
};

// DV type 2 (a "vids" stream "dvsd" and PCM audio): ffmpeg's, and those of
// the capture program dvgrab, as an ordinary AVI (whose "idx1" opens with an
// entry that names no chunk) and in the AVI 2.0 layout of one segment. Every
// DV frame is a key frame. The type 1 files, one "iavs" stream, have a test
// of their own below: MPlayer does not read them.
const Writer kWriters[] = {
    {"ffmpeg", {}},
    {"mencoder", {}},
    // avimux counts the MP3 stream's length in bytes, 10 more than its
    // chunks hold.
    {"gstreamer", {streamLength(1, "audio dwLength")}},
    {"ffmpeg_dv", {}},
    {"dvgrab_dv2", {}},
    {"dvgrab_dv2_odml", {}},
    {"opencv", {}},
};

// What a writer wrote, and what the checks compare with.
struct Original {
    Bytes bytes;
    AviLayout layout;
    std::vector<IndexRow> index;  // the writer's idx1, offsets from "movi"
};

const Original* original(const Writer& w, std::string& why) {
    static TempDir dir;
    static std::map<std::string, std::unique_ptr<Original>> made;
    static std::map<std::string, std::string> failed;
    if (auto it = made.find(w.name); it != made.end()) return it->second.get();
    if (auto it = failed.find(w.name); it != failed.end()) {
        why = it->second;
        return nullptr;
    }
    const fs::path file = dir / (std::string(w.name) + ".avi");
    why = w.record(dir.path(), file);
    if (!why.empty()) {
        failed[w.name] = why;
        return nullptr;
    }
    auto o = std::make_unique<Original>();
    o->bytes = readFile(file);
    o->layout = readLayout(o->bytes);
    if (!o->layout.indexAt) {
        why = failed[w.name] = std::string(w.name) + " wrote no idx1";
        return nullptr;
    }
    o->index = readIndexFromMovie(o->bytes, *o->layout.indexAt, o->layout.movieBase);
    return (made[w.name] = std::move(o)).get();
}

// ---------------------------------------------------------------------------
// The damages.

enum class Damage { Healthy, RecorderDied, IndexLost, RandomStretch, CutShort };

const char* damageName(Damage d) {
    switch (d) {
        case Damage::Healthy:
            return "healthy";
        case Damage::RecorderDied:
            return "recorder_died";
        case Damage::IndexLost:
            return "index_lost";
        case Damage::RandomStretch:
            return "random_stretch";
        case Damage::CutShort:
            return "cut_short";
    }
    return "?";
}

struct Damaged {
    Bytes bytes;
    std::uint64_t begin = 0;  // the bytes [begin, end) were lost
    std::uint64_t end = 0;
};

Damaged damage(const Original& o, Damage kind) {
    const std::uint64_t base = o.layout.movieBase;
    // The middle of the data of the first chunk with some to hit at
    // `fraction` of the movie data (writers interleave their streams
    // differently: GStreamer's avimux puts a file's audio up front).
    auto middleOfEntryAt = [&](double fraction) {
        const auto from = static_cast<std::uint32_t>(static_cast<double>(o.index.back().offset) * fraction);
        std::size_t k = 0;
        while (k + 1 < o.index.size() && (o.index[k].offset < from || o.index[k].size < 64)) ++k;
        return base + o.index[k].offset + 8 + o.index[k].size / 2;
    };
    Damaged d{o.bytes, 0, 0};
    const std::uint64_t kEnd = ~std::uint64_t{0};
    switch (kind) {
        case Damage::Healthy:
            break;
        case Damage::RecorderDied: {
            // Killed in the middle of a chunk, before it went back to fill in
            // the sizes and counts it left as zeros.
            d.begin = middleOfEntryAt(0.7), d.end = kEnd;
            d.bytes.resize(d.begin);
            set32(d.bytes, 4, 0);
            set32(d.bytes, base - 4, 0);
            set32(d.bytes, 48, 0);
            for (const StreamHeaderView& s : o.layout.streams) set32(d.bytes, s.headerAt + 32, 0);
            break;
        }
        case Damage::IndexLost:
            d.begin = *o.layout.indexAt, d.end = kEnd;
            d.bytes.resize(d.begin);
            break;
        case Damage::RandomStretch: {
            d.begin = middleOfEntryAt(0.4);
            d.end = middleOfEntryAt(0.5);
            std::mt19937 gen(20260515);
            for (std::uint64_t i = d.begin; i < d.end; ++i) d.bytes[i] = static_cast<std::uint8_t>(gen());
            break;
        }
        case Damage::CutShort:
            d.begin = middleOfEntryAt(0.6), d.end = kEnd;
            d.bytes.resize(d.begin);
            break;
    }
    return d;
}

// ---------------------------------------------------------------------------
// What the players must find.

// Video frames, and interleaved DV frames (picture and sound).
bool isVideo(const IndexRow& r) { return r.id[2] == 'd' || r.id.substr(2) == "__"; }

// From the rebuilt index, and the writer's own for the key frames.
players::Expectation expectationOf(const AviLayout& layout, const std::vector<IndexRow>& rows,
                                   const Original& o) {
    return players::expectationOf(layout, rows, [&](const IndexRow& r) {
        std::optional<bool> key;
        for (const IndexRow& w : o.index)
            if (w.id == r.id && w.offset == r.offset && w.size == r.size) key = (w.flags & 0x10) != 0;
        return key;
    });
}

// Every chunk the damage left alone, in the writer's order, with the
// writer's key-frame flags: kept where the writer's index survived, and
// found again by the codec's rule for video where it did not (audio chunks
// are all key frames then, whatever the writer said).
void expectEveryChunkLeftAlone(const Original& o, const Damaged& d, const std::vector<IndexRow>& rebuilt,
                               bool indexSurvived) {
    std::size_t at = 0, lost = 0, wrongFlags = 0;
    for (const IndexRow& want : o.index) {
        // An entry that names no stream's chunk (dvgrab's first) survives
        // only with the writer's index.
        const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        if (!(digit(want.id[0]) && digit(want.id[1])) && !indexSurvived) continue;
        const std::uint64_t from = o.layout.movieBase + want.offset, to = from + 8 + want.size;
        if (to > d.begin && from < d.end) continue;
        std::size_t j = at;
        while (j < rebuilt.size() && !(rebuilt[j].id == want.id && rebuilt[j].offset == want.offset &&
                                       rebuilt[j].size == want.size))
            ++j;
        if (j == rebuilt.size()) {
            if (++lost <= 3) ADD_FAILURE() << "lost " << want.id << " @" << want.offset;
            continue;
        }
        if ((indexSurvived || isVideo(want)) && (rebuilt[j].flags & 0x10) != (want.flags & 0x10) &&
            ++wrongFlags <= 3)
            ADD_FAILURE() << want.id << " @" << want.offset << ": flags " << rebuilt[j].flags
                          << ", the writer's " << want.flags;
        at = j + 1;
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(wrongFlags, 0u);
}

// The results, one row per writer and damage, printed when the suite ends.
std::map<std::string, std::map<std::string, bool>>& table() {
    static std::map<std::string, std::map<std::string, bool>> t;
    return t;
}

class Writers : public testing::TestWithParam<std::tuple<Writer, Damage>> {
public:
    static void TearDownTestSuite() {
        std::printf("\nwriter x damage x player:\n");
        for (const auto& [row, cells] : table()) {
            std::printf("  %-28s", row.c_str());
            for (const auto& [player, passed] : cells)
                std::printf("  %s: %s", player.c_str(), passed ? "pass" : "FAIL");
            std::printf("\n");
        }
    }
};

TEST_P(Writers, RepairedFileReadsTheSameInEveryPlayer) {
    const Writer& writer = std::get<0>(GetParam());
    const Damage kind = std::get<1>(GetParam());
    if (const std::string missing = players::missingPlayer(); !missing.empty()) GTEST_SKIP() << missing;
    std::string why;
    const Original* o = original(writer, why);
    if (!o) GTEST_SKIP() << writer.name << ": " << why;
    ASSERT_GE(o->index.size(), 50u);

    const Damaged d = damage(*o, kind);
    TempDir dir;
    const fs::path file = dir / "damaged.avi";
    writeFile(file, d.bytes);

    // check and repair agree on everything but the last log line, which only
    // the repair writes.
    const auto check = cliproc::runCli({"--json", "check", "damaged.avi"}, dir.path());
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    ASSERT_EQ(readFile(file), d.bytes) << "check changed the file";
    // With an undo file, which the end of the test puts back.
    const auto run = cliproc::runCli({"--json", "repair", "--undo", "damaged.avi"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto predicted = nlohmann::json::parse(check.out).at(0);
    auto done = nlohmann::json::parse(run.out).at(0);
    ASSERT_EQ(done["log"].back(), "文件修复完成");
    done["log"].erase(done["log"].size() - 1);
    // Only a repair with --undo says where its undo file went.
    const bool undoWritten = !done["undo"].is_null();
    EXPECT_EQ(undoWritten, readFile(file) != d.bytes);
    if (undoWritten) {
        EXPECT_EQ(done["undo"], "damaged.avi.tolvane-undo");
        EXPECT_EQ(done["log"].back(), texts::fill(texts::kUndoSaved, {"damaged.avi.tolvane-undo"}));
        done["log"].erase(done["log"].size() - 1);
    }
    done["undo"] = nullptr;
    EXPECT_EQ(predicted, done) << "check predicted\n"
                               << predicted.dump(1) << "\nrepair did\n"
                               << done.dump(1);

    const Bytes after = readFile(file);
    const AviLayout layout = readLayout(after);
    const std::uint64_t indexAt = layout.movieBase + layout.movieSize;
    std::vector<IndexRow> rebuilt;
    ASSERT_NO_THROW(rebuilt = readIndexFromMovie(after, indexAt, layout.movieBase))
        << "no idx1 behind the movie list";
    // The RIFF chunk ends with the index: readers that trust its size see
    // what survived, and nothing behind it.
    const std::uint64_t riffEnd = 8 + get32(after, 4);
    EXPECT_LE(riffEnd, after.size());
    EXPECT_GE(riffEnd, indexAt + 8 + get32(after, indexAt + 4)) << "the RIFF chunk ends inside the index";

    expectEveryChunkLeftAlone(*o, d, rebuilt, kind == Damage::Healthy || kind == Damage::RandomStretch);

    if (kind == Damage::Healthy) {
        // As it was, but for the fields its writer got wrong; each of them
        // does change.
        std::set<std::uint64_t> allowed;
        for (const Field& f : writer.healthyChanges) {
            const std::uint64_t pos = f.at(o->layout);
            EXPECT_NE(get32(after, pos), get32(o->bytes, pos)) << f.name << " no longer changes";
            for (int i = 0; i < 4; ++i) allowed.insert(pos + i);
        }
        ASSERT_EQ(after.size(), o->bytes.size());
        std::size_t changed = 0;
        for (std::uint64_t i = 0; i < after.size(); ++i) {
            if (after[i] != o->bytes[i] && !allowed.count(i) && ++changed <= 3)
                ADD_FAILURE() << "byte " << i << " changed in a healthy file";
        }
    }

    const players::Expectation e = expectationOf(layout, rebuilt, *o);
    ASSERT_FALSE(e.writerKeys.empty());
    table()[std::string(writer.name) + "_" + damageName(kind)] = players::expectPlayersRead(file, e);

    // Undone: the damaged file as it was, byte for byte.
    if (undoWritten) {
        const auto undo = cliproc::runCli({"undo", "damaged.avi"}, dir.path());
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
        EXPECT_TRUE(readFile(file) == d.bytes) << "undo did not give back the damaged file";
        EXPECT_FALSE(fs::exists(dir / "damaged.avi.tolvane-undo"));
    }
}

INSTANTIATE_TEST_SUITE_P(WritersByDamages, Writers,
                         testing::Combine(testing::ValuesIn(kWriters),
                                          testing::Values(Damage::Healthy, Damage::RecorderDied,
                                                          Damage::IndexLost, Damage::RandomStretch,
                                                          Damage::CutShort)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    damageName(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// DV type 1: one "iavs" stream whose "00__" chunks each hold a frame of
// picture and sound, as dvgrab writes it (an AVI 2.0 header, one segment).
// The chunk type is one the scan once took for damage: it destroyed such
// files. ffprobe and GStreamer read them (MPlayer's demuxer does not, even a
// healthy one): each must find every frame of the rebuilt index and land on
// one after a seek. A healthy file stays byte for byte as it was.

const Writer kDvType1{"dvgrab_dv1", {}};

class DvType1 : public testing::TestWithParam<Damage> {};

TEST_P(DvType1, RepairsAndReadsBack) {
    const Damage kind = GetParam();
    if (const std::string missing = players::missingFfprobe(); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = players::missingGstreamer(); !missing.empty()) GTEST_SKIP() << missing;
    std::string why;
    const Original* o = original(kDvType1, why);
    if (!o) GTEST_SKIP() << why;
    ASSERT_EQ(o->layout.streams.size(), 1u);
    ASSERT_EQ(o->layout.streams[0].type, "iavs");

    const Damaged d = damage(*o, kind);
    TempDir dir;
    const fs::path file = dir / "damaged.avi";
    writeFile(file, d.bytes);
    // The window's labels: an AVI file, four seconds long (a recorder that
    // died left no length).
    const auto shown = cliproc::runCli({"inspect", "damaged.avi"}, dir.path());
    if (kind == Damage::Healthy) {
        EXPECT_EQ(shown.out, "damaged.avi: AVI文件 0:0:4\n");
    } else {
        EXPECT_EQ(shown.out.rfind("damaged.avi: AVI文件 ", 0), 0u) << shown.out;
    }
    const auto run = cliproc::runCli({"--json", "repair", "damaged.avi"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Bytes after = readFile(file);
    if (kind == Damage::Healthy) {
        EXPECT_TRUE(after == o->bytes) << "a healthy type 1 file changed";
        EXPECT_EQ(nlohmann::json::parse(run.out).at(0).at("changed"), false);
    }
    const AviLayout layout = readLayout(after);
    std::vector<IndexRow> rebuilt;
    ASSERT_NO_THROW(rebuilt =
                        readIndexFromMovie(after, layout.movieBase + layout.movieSize, layout.movieBase));
    expectEveryChunkLeftAlone(*o, d, rebuilt, kind == Damage::Healthy || kind == Damage::RandomStretch);

    long frames = 0;
    for (const IndexRow& r : rebuilt) frames += r.id == "00__" && r.size > 0;
    ASSERT_GT(frames, 50);
    EXPECT_EQ(get32(after, 48), static_cast<std::uint32_t>(frames)) << "dwTotalFrames";
    EXPECT_EQ(get32(after, layout.streams[0].headerAt + 32), static_cast<std::uint32_t>(frames))
        << "dwLength";
    const double seconds = static_cast<double>(frames) / 25;

    const players::FfprobeReading ff = players::readWithFfprobe(file, seconds - 0.5);
    EXPECT_EQ(ff.error, "");
    ASSERT_FALSE(ff.packets.empty());
    EXPECT_EQ(ff.packets[0], frames) << "ffprobe's video packets";
    ASSERT_TRUE(ff.landing.has_value()) << "ffprobe found nothing after a seek";
    EXPECT_TRUE(ff.landing->key);
    EXPECT_NEAR(ff.landing->time, seconds - 0.5, 0.1);

    const players::GstReading gst = players::readWithGstreamer(file, seconds - 0.5);
    EXPECT_EQ(gst.error, "");
    EXPECT_EQ(gst.buffers.count("video_0") ? gst.buffers.at("video_0") : -1, frames)
        << "GStreamer's DV frames";
    EXPECT_NEAR(gst.duration, seconds, 0.1);
    ASSERT_TRUE(gst.landing.has_value()) << "GStreamer found nothing after a seek";
    EXPECT_TRUE(gst.landing->key);
}

INSTANTIATE_TEST_SUITE_P(Damages, DvType1,
                         testing::Values(Damage::Healthy, Damage::RecorderDied, Damage::IndexLost,
                                         Damage::RandomStretch, Damage::CutShort),
                         [](const auto& info) { return std::string(damageName(info.param)); });

}  // namespace
}  // namespace tolvane::test

// `tolvane-cli repair --reference REF --output OUT FILE` on recordings whose
// header is gone, made by ffmpeg at test time: a reference and a recording
// with the same settings and other content and length, the recording then
// damaged as disks and recovery programs leave such files. The new file
// must hold every chunk that survived whole, in order, and read in three
// players' own demuxers; FILE is never written; a reference of another
// codec is refused before anything is created.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/header_damage.h"
#include "support/cli_process.h"
#include "support/players.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Codec {
    const char* name;
    const char* args;  // ffmpeg's video options
};

const Codec kCodecs[] = {
    {"mpeg4", "-c:v mpeg4 -g 25"},
    {"mjpeg", "-c:v mjpeg -q:v 5"},
};

// The JSON document among what the program printed (a reason may go to
// standard error, around it).
json document(const std::string& output) {
    const auto open = output.find("[\n");
    const auto close = output.rfind("]\n");
    if (open == std::string::npos || close == std::string::npos || close < open) return json();
    return json::parse(output.substr(open, close + 1 - open));
}

bool make(const fs::path& out, const char* video, const Codec& codec, double seconds) {
    const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i ") + video +
                            "=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                            std::to_string(seconds) + " " + codec.args + " -c:a pcm_s16le " + quote(out);
    return shell(cmd).status == 0;
}

using Damage = HeaderDamage;

struct Pair {
    Codec codec;
    Damage damage;
};

class Rebuild : public testing::TestWithParam<Pair> {};

TEST_P(Rebuild, EveryWholeChunkReadsBackInThePlayers) {
    if (const std::string why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const Pair& p = GetParam();
    TempDir dir;
    if (!make(dir / "ref.avi", "testsrc", p.codec, 3) || !make(dir / "rec.avi", "mandelbrot", p.codec, 8))
        GTEST_SKIP() << "ffmpeg cannot encode " << p.codec.name << " here";
    const Bytes original = readFile(dir / "rec.avi");
    const HeaderDamaged d = damageHeader(original, p.damage);
    writeFile(dir / "broken.avi", d.bytes);

    // The chunks wholly inside the surviving bytes; a cut-off last one may be kept.
    long video = 0, audioBytes = 0;
    for (const MovieChunk& c : movieChunks(original)) {
        if (!survives(c, d)) continue;
        if (c.id.substr(2) == "dc" && c.size > 0) ++video;
        if (c.id.substr(2) == "wb") audioBytes += c.size;
    }
    ASSERT_GT(video, 10);

    const Captured check = runCliIn(dir.path(), "--json check --reference ref.avi broken.avi");
    const Captured run =
        runCliIn(dir.path(), "--json repair --reference ref.avi --output out.avi broken.avi");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(dir / "broken.avi"), d.bytes);
    const json r = document(run.output);
    const json c = document(check.output);
    const char* from = p.damage == Damage::ReadableHeader ? "file" : "reference";
    EXPECT_EQ(r[0]["headerFrom"], from);
    EXPECT_EQ(c[0]["headerFrom"], from);
    EXPECT_EQ(c[0]["result"], r[0]["result"]);
    EXPECT_EQ(c[0]["entries"], r[0]["entries"]);
    EXPECT_EQ(c[0]["frames"], r[0]["frames"]);
    EXPECT_EQ(r[0]["output"], "out.avi");

    const long frames = r[0]["frames"].get<long>();
    EXPECT_GE(frames, video);
    EXPECT_LE(frames, video + 1);

    const players::FfprobeReading ff = players::readWithFfprobe(dir / "out.avi", frames / 25.0 - 0.5);
    ASSERT_TRUE(ff.error.empty()) << ff.error;
    ASSERT_EQ(ff.packets.size(), 2u);
    EXPECT_GE(ff.packets[0], video);
    EXPECT_LE(ff.packets[0], video + 1);
    EXPECT_GE(ff.bytes[1], audioBytes);
    EXPECT_NEAR(ff.durations[0], frames / 25.0, 0.05);
    ASSERT_TRUE(ff.landing);
    EXPECT_TRUE(ff.landing->key);

    if (players::missingGstreamer().empty()) {
        const players::GstReading gst = players::readWithGstreamer(dir / "out.avi", frames / 25.0 - 0.5);
        EXPECT_TRUE(gst.error.empty()) << gst.error;
        EXPECT_GE(gst.buffers.at("video_0"), video);
        EXPECT_NEAR(gst.duration, frames / 25.0, 0.05);
        ASSERT_TRUE(gst.landing);
        EXPECT_TRUE(gst.landing->key);
    }
    if (players::missingMplayer().empty()) {
        const players::MplayerReading mp = players::readWithMplayer(dir / "out.avi");
        EXPECT_TRUE(mp.error.empty()) << mp.error;
        EXPECT_TRUE(mp.seekable);
        EXPECT_GE(mp.videoFrames, video);
        EXPECT_NEAR(mp.length, frames / 25.0, 0.1);
    }
}

std::vector<Pair> pairs() {
    std::vector<Pair> out;
    for (const Codec& c : kCodecs)
        for (Damage d : kHeaderDamages) out.push_back({c, d});
    return out;
}

INSTANTIATE_TEST_SUITE_P(FfmpegPairs, Rebuild, testing::ValuesIn(pairs()), [](const auto& info) {
    return std::string(info.param.codec.name) + "_" + headerDamageName(info.param.damage);
});

// A reference of another codec, or with fewer streams, does not fit: the
// run is refused with what did not fit, and no new file is made.
TEST(RebuildRefusal, AReferenceThatDoesNotFitIsRefusedBeforeAnythingIsCreated) {
    if (const std::string why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    ASSERT_TRUE(make(dir / "rec.avi", "mandelbrot", kCodecs[0], 4));
    ASSERT_TRUE(make(dir / "mjpeg.avi", "testsrc", kCodecs[1], 2));
    ASSERT_EQ(
        shell("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg4 " +
              quote(dir / "silent.avi"))
            .status,
        0);
    Bytes broken = readFile(dir / "rec.avi");
    std::fill_n(broken.begin(), 64 * 1024, 0);
    writeFile(dir / "broken.avi", broken);
    struct Case {
        const char* reference;
        const char* said;
    };
    for (const Case c : {Case{"mjpeg.avi", "JPEG"}, Case{"silent.avi", "names stream 1"},
                         Case{"broken.avi", "not an AVI file"}}) {
        SCOPED_TRACE(c.reference);
        const Captured run = runCliIn(dir.path(), std::string("--json repair --reference ") + c.reference +
                                                      " --output out.avi broken.avi");
        EXPECT_EQ(run.status, 1);
        const json r = document(run.output);
        EXPECT_EQ(r[0]["result"], "refused");
        EXPECT_EQ(r[0]["reason"], "reference-mismatch");
        EXPECT_NE(r[0]["log"].back().get<std::string>().find(c.said), std::string::npos) << r[0]["log"];
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out.avi")));
        EXPECT_EQ(readFile(dir / "broken.avi"), broken);
    }
}

// Movie data grouped in "rec " lists (a list per interleave step, as some
// capture programs write it), the header zeroed up to the surviving movie
// list: the chunks inside the lists are held against the reference as any
// others are. A reference that lacks the sound stream, or of another codec
// (MJPEG, while the frames hold no JPEG SOI), is refused; no OUT is made.
// A fit check that stopped at the first list would take any reference, and
// the new file would index chunks of a stream its header lacks.
TEST(RebuildRefusal, ChunksInsideRecListsAreHeldAgainstTheReference) {
    AviBuilder recording;
    recording.stream(videoStream(1, 25, 0));
    recording.stream(audioStream(44100, 0, 4, 1));
    for (int i = 0; i < 12; ++i)
        recording.beginRec().chunk("00dc", 40 + static_cast<std::uint32_t>(i), 0x11).chunk("01wb", 64).endRec();
    recording.withIndex();
    Bytes broken = recording.build();
    std::fill_n(broken.begin(), recording.movieBase() - 8, 0);

    AviBuilder videoOnly;
    videoOnly.stream(videoStream(1, 25, 0));
    videoOnly.chunk("00dc", 40, 0x11).withIndex();
    AviBuilder mjpeg;
    StreamSpec jpegVideo = videoStream(1, 25, 0);
    jpegVideo.handler = jpegVideo.compression = "MJPG";
    mjpeg.stream(jpegVideo);
    mjpeg.stream(audioStream(44100, 0, 4, 1));
    mjpeg.chunk("00dc", 40, 0xFF).withIndex();

    TempDir dir;
    writeFile(dir / "broken.avi", broken);
    writeFile(dir / "video_only.avi", videoOnly.build());
    writeFile(dir / "mjpeg.avi", mjpeg.build());
    for (const char* reference : {"video_only.avi", "mjpeg.avi"}) {
        SCOPED_TRACE(reference);
        const cliproc::CliRun run =
            cliproc::runCli({"--json", "repair", "--reference", reference, "--output", "out.avi", "broken.avi"},
                            dir.path());
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(document(run.out)[0]["reason"], "reference-mismatch") << run.out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out.avi")));
        std::error_code ignored;
        fs::remove(dir / "out.avi", ignored);
        EXPECT_EQ(readFile(dir / "broken.avi"), broken);
    }
}

// A fragment whose last chunk header claims 1.5 GiB (its size field hit by
// damage, or a chunk cut off by the fragment's end): the new file is one
// ordinary RIFF chunk, so it may not grow past 1 GiB to keep that chunk
// whole (as an in-place repair may, up to 4 GiB): the chunk is dropped,
// every chunk before it kept, and check says the same.
TEST(RebuildLimits, ACutOffChunkNeverGrowsTheNewFilePastOneGiB) {
    const auto streams = [](AviBuilder& b) {
        b.stream(videoStream(1, 25, 0));
        b.stream(audioStream(44100, 0, 4, 1));
    };
    AviBuilder reference;
    streams(reference);
    reference.chunk("00dc", 40, 0x11).chunk("01wb", 64).withIndex();
    AviBuilder recording;
    streams(recording);
    for (int i = 0; i < 12; ++i) recording.chunk("00dc", 40 + static_cast<std::uint32_t>(i), 0x11).chunk("01wb", 64);
    recording.raw(rawChunk("00dc", 0x60000000u, Bytes(100, 0x22)));
    const Bytes built = recording.build();
    // The fragment: the movie data from its first chunk to the end.
    const Bytes fragment(built.begin() + recording.movieBase() + 4, built.end());

    TempDir dir;
    writeFile(dir / "ref.avi", reference.build());
    writeFile(dir / "broken.avi", fragment);
    const cliproc::CliRun check =
        cliproc::runCli({"--json", "check", "--reference", "ref.avi", "broken.avi"}, dir.path());
    const cliproc::CliRun run = cliproc::runCli(
        {"--json", "repair", "--reference", "ref.avi", "--output", "out.avi", "broken.avi"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_LE(fs::file_size(dir / "out.avi"), std::uintmax_t{1} << 30);
    EXPECT_EQ(document(run.out)[0]["entries"], 24) << run.out;
    EXPECT_EQ(document(check.out)[0]["entries"], 24) << check.out;
    EXPECT_EQ(readFile(dir / "broken.avi"), fragment);
}

}  // namespace
}  // namespace tolvane::test

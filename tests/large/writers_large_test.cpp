// AVI 2.0 recordings of other writers, repaired and read back by three
// players. GStreamer's avimux writes 96 s of raw 640 x 480 video and PCM
// audio (about 1.1 GB, two RIFF segments); copies are damaged the ways long
// recordings break; each is checked, then repaired by the real tolvane-cli.
// A strict reader must find, through the super and standard indexes alone,
// exactly the chunks of avimux's own indexes that survived; ffprobe,
// GStreamer's avidemux and MPlayer's demuxer must read every one of them,
// the duration they make, and seek near the end.
//
// MEncoder's AVI 2.0 file (raw video, no sound) is repaired healthy: the
// repair may only correct what MEncoder gets wrong in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/odml_builder.h"
#include "support/odml_reader.h"
#include "support/players.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

void put32At(const fs::path& f, std::uint64_t at, std::uint32_t v) {
    Bytes b;
    put32(b, v);
    overwriteFile(f, at, b);
}

// What the players must find when the chunks `survives` keeps are left.
players::Expectation expectationOf(const OdmlView& original,
                                   const std::function<bool(const OdmlChunk&)>& survives) {
    players::Expectation e;
    bool firstAudio = true;
    for (const OdmlStreamView& s : original.streams) {
        long packets = 0, chunks = 0;
        std::uint64_t bytes = 0;
        for (const OdmlChunk& c : s.chunks) {
            if (!survives(c)) continue;
            ++chunks;
            bytes += c.size;
            if (c.size > 0) ++packets;
            if (e.types.empty()) e.writerKeys.push_back(c.keyFrame);
        }
        const bool audio = s.type == "auds";
        const double units = audio && s.sampleSize > 0 ? static_cast<double>(bytes / s.sampleSize) : chunks;
        if (e.types.empty()) {
            e.videoChunks = chunks;
            e.frameSeconds = static_cast<double>(s.scale) / s.rate;
        }
        if (audio && firstAudio) {
            e.audioBytes = static_cast<long>(bytes);
            firstAudio = false;
        }
        e.types.push_back(s.type);
        e.fixedSamples.push_back(audio && s.sampleSize > 0);
        e.bytes.push_back(static_cast<long>(bytes));
        e.packets.push_back(packets);
        e.durations.push_back(units * s.scale / s.rate);
    }
    return e;
}

class LargeWriters : public testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = players::missingPlayer();
        if (!skipReason_.empty()) return;
        // The recordings and a damaged copy take about 3.4 GB.
        skipReason_ = lackOfTempSpace(4'000'000'000ull);
        if (!skipReason_.empty()) return;
        dir_ = new TempDir;
        gstreamer_ = dir_->path() / "gstreamer.avi";
        const Captured made = shell(
            "gst-launch-1.0 -q videotestsrc num-buffers=2400 pattern=smpte ! "
            "video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! avimux name=mux ! filesink "
            "location=" +
            quote(gstreamer_) +
            " audiotestsrc num-buffers=2400 samplesperbuffer=1764 ! "
            "audio/x-raw,format=S16LE,rate=44100,channels=1 ! mux.");
        if (made.status != 0) {
            skipReason_ = "gst-launch-1.0 could not write the recording: " + made.output;
            return;
        }
        // avimux's own indexes are the answer key.
        gstreamerView_ = new OdmlView(readOdml(gstreamer_));
    }
    static void TearDownTestSuite() {
        delete gstreamerView_;
        gstreamerView_ = nullptr;
        delete dir_;  // removes the big files
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!gstreamerView_) GTEST_SKIP() << skipReason_;
        work_ = dir_->path() / "work.avi";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(work_, ec);
    }

    // A copy of `from`, its first `bytes` bytes only if given.
    void copy(const fs::path& from, std::uint64_t bytes = UINT64_MAX) {
        fs::copy_file(from, work_, fs::copy_options::overwrite_existing);
        if (bytes < fs::file_size(work_)) fs::resize_file(work_, bytes);
    }

    // check, then repair: they agree, and the repair completes.
    void checkAndRepair() {
        const Captured check = runCliIn(dir_->path(), "--json check " + quote(work_) + " 2>/dev/null");
        const Captured run = runCliIn(dir_->path(), "--json repair " + quote(work_) + " 2>/dev/null");
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(check.status, 0) << check.output;
        const auto predicted = nlohmann::json::parse(check.output).at(0);
        auto done = nlohmann::json::parse(run.output).at(0);
        ASSERT_EQ(done["log"].back(), "文件修复完成");
        done["log"].erase(done["log"].size() - 1);
        EXPECT_EQ(predicted, done);
        log_ = done["log"].dump();
    }

    // The strict reader finds exactly the survivors through the indexes,
    // and so do the players.
    void expectRead(const std::function<bool(const OdmlChunk&)>& survives) {
        OdmlView after;
        try {
            after = readOdml(work_);
        } catch (const std::exception& e) {
            FAIL() << "strict reader: " << e.what() << "\n" << log_;
        }
        ASSERT_EQ(after.streams.size(), gstreamerView_->streams.size());
        for (std::size_t n = 0; n < after.streams.size(); ++n) {
            // avimux flags no audio chunk a key frame; where its index is
            // lost the rule makes every one of them one, as they are.
            const bool audio = after.streams[n].type == "auds";
            std::vector<OdmlChunk> expected;
            for (OdmlChunk c : gstreamerView_->streams[n].chunks) {
                if (!survives(c)) continue;
                if (audio) c.keyFrame = false;
                expected.push_back(c);
            }
            std::vector<OdmlChunk> found = after.streams[n].chunks;
            if (audio)
                for (OdmlChunk& c : found) c.keyFrame = false;
            EXPECT_EQ(found.size(), expected.size()) << "stream " << n;
            EXPECT_TRUE(found == expected) << "stream " << n << ": chunks differ";
        }
        players::expectPlayersRead(work_, expectationOf(*gstreamerView_, survives));
    }

    const OdmlChunk& nthVideoInSegment(unsigned segment, std::size_t k) {
        std::size_t seen = 0;
        for (const OdmlChunk& c : gstreamerView_->streams[0].chunks)
            if (c.segment == segment && seen++ == k) return c;
        throw std::runtime_error("no such chunk");
    }

    static TempDir* dir_;
    static std::string skipReason_;
    static fs::path gstreamer_;
    static OdmlView* gstreamerView_;
    fs::path work_;
    std::string log_;
};

TempDir* LargeWriters::dir_ = nullptr;
std::string LargeWriters::skipReason_;
fs::path LargeWriters::gstreamer_;
OdmlView* LargeWriters::gstreamerView_ = nullptr;

const auto kAll = [](const OdmlChunk&) { return true; };

TEST_F(LargeWriters, GstreamerHealthyStaysByteForByte) {
    ASSERT_EQ(gstreamerView_->segments.size(), 2u);
    copy(gstreamer_);
    const auto before = fs::last_write_time(work_);
    checkAndRepair();
    EXPECT_EQ(firstDifference(work_, gstreamer_), std::nullopt) << log_;
    EXPECT_EQ(fs::last_write_time(work_), before);
    expectRead(kAll);
}

TEST_F(LargeWriters, GstreamerRecorderDiedInTheSecondSegment) {
    // Killed inside a video chunk of the second segment, before it wrote
    // that segment's indexes and sizes.
    const OdmlChunk& cut = nthVideoInSegment(1, 40);
    const std::uint64_t at = cut.pos + 8 + cut.size / 2;
    copy(gstreamer_, at);
    const OdmlView::SegmentView& second = gstreamerView_->segments[1];
    put32At(work_, second.start + 4, 0);
    put32At(work_, second.movieBase - 4, 0);
    checkAndRepair();
    expectRead([&](const OdmlChunk& c) { return c.pos + 8 <= at; });
}

TEST_F(LargeWriters, GstreamerIndexesLost) {
    // Every index gone: the super indexes zeroed, the second segment's
    // standard indexes cut off behind its last chunk.
    const OdmlChunk& last =
        gstreamerView_->streams[1].chunks.back().pos > gstreamerView_->streams[0].chunks.back().pos
            ? gstreamerView_->streams[1].chunks.back()
            : gstreamerView_->streams[0].chunks.back();
    copy(gstreamer_, last.pos + 8 + last.size + (last.size & 1));
    ASSERT_EQ(zeroSuperIndexes(work_), 2);
    checkAndRepair();
    expectRead(kAll);
}

TEST_F(LargeWriters, GstreamerRandomStretchInTheSecondSegment) {
    const OdmlChunk& from = nthVideoInSegment(1, 20);
    const OdmlChunk& to = nthVideoInSegment(1, 23);
    copy(gstreamer_);
    Bytes noise(static_cast<std::size_t>(to.pos + 4096 - from.pos));
    std::mt19937 gen(7);
    for (auto& b : noise) b = static_cast<std::uint8_t>(gen());
    overwriteFile(work_, from.pos, noise);
    checkAndRepair();
    expectRead([&](const OdmlChunk& c) { return c.pos + 8 + c.size <= from.pos || c.pos > to.pos; });
}

TEST_F(LargeWriters, GstreamerCopyCutShortInTheFirstSegment) {
    // One segment left, its header still AVI 2.0 with super indexes in use.
    const OdmlChunk& cut = nthVideoInSegment(0, 1500);
    const std::uint64_t at = cut.pos + 8 + cut.size / 3;
    copy(gstreamer_, at);
    checkAndRepair();
    expectRead([&](const OdmlChunk& c) { return c.pos + 8 <= at; });
}

// MEncoder's AVI 2.0 file, healthy. MEncoder puts every segment's standard
// index behind the last chunk of the file, lets the first one hold the
// second segment's first chunk too (the second holds one less), flags none
// of its raw frames as key frames, and gives "dmlh" the first segment's
// frames. The repair corrects those and nothing else: one index per
// segment, the first in its own place, the second appended (one entry more
// than its old place holds); the flags by the codec (raw pictures are all
// key frames; the empty chunk MEncoder ends with is none); "dmlh" the whole
// file's frames.
TEST_F(LargeWriters, MencoderHealthyChangesOnlyWhatMencoderGotWrong) {
    if (shell("command -v mencoder").status != 0) GTEST_SKIP() << "mencoder is not installed";
    const fs::path mencoder = dir_->path() / "mencoder.avi";
    const Captured made = shell(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=640x480:rate=25:duration=96 "
        "-pix_fmt yuv420p -f rawvideo - | mencoder -really-quiet -demuxer rawvideo "
        "-rawvideo w=640:h=480:fps=25:format=i420 - -ovc copy -nosound -o " +
        quote(mencoder));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::uint64_t was = fs::file_size(mencoder);
    copy(mencoder);
    fs::remove(mencoder);
    checkAndRepair();
    OdmlView after;
    try {
        after = readOdml(work_);
    } catch (const std::exception& e) {
        FAIL() << "strict reader: " << e.what() << "\n" << log_;
    }
    ASSERT_EQ(after.segments.size(), 2u);
    std::uint32_t frames = 0, pictures = 0;
    for (const OdmlChunk& c : after.streams.at(0).chunks) {
        EXPECT_EQ(c.keyFrame, c.size > 0);
        ++frames;
        pictures += c.size > 0;
    }
    EXPECT_EQ(after.dmlhFrames, frames);
    EXPECT_NE(log_.find("第1段流0的标准索引写在原索引处"), std::string::npos) << log_;
    // The second segment's index, appended: a standard index header and 8
    // bytes per chunk of that segment, behind the old end of the file.
    std::uint64_t second = 0;
    for (const OdmlChunk& c : after.streams[0].chunks) second += c.segment == 1;
    EXPECT_EQ(fs::file_size(work_), was + 8 + 24 + 8 * second);
    players::Expectation e;
    e.types = {"vids"};
    e.fixedSamples = {false};
    e.packets = {static_cast<long>(pictures)};
    e.bytes = {static_cast<long>(pictures) * 640 * 480 * 3 / 2};
    e.durations = {frames / 25.0};
    e.frameSeconds = 1 / 25.0;
    e.videoChunks = frames;
    for (const OdmlChunk& c : after.streams[0].chunks)
        e.writerKeys.push_back(c.size > 0);  // raw pictures, whatever MEncoder's flags said
    players::expectPlayersRead(work_, e);
}

}  // namespace
}  // namespace tolvane::test

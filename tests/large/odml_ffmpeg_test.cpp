// The repair of a real AVI 2.0 recording: ffmpeg writes 100 s of raw
// 640 x 480 video and PCM audio (about 1.1 GiB, two RIFF segments, standard
// indexes and super indexes), the test breaks copies of it the ways long
// recordings break, the real tolvane-cli repairs them in place, and then
//
// - a strict reader finds, through the super and standard indexes alone,
//   exactly the chunks of ffmpeg's own indexes that survived, with the frame
//   counts and stream lengths agreeing (a copy cut inside its first segment
//   is one segment long, and still indexed as AVI 2.0);
// - ffprobe counts every surviving packet, ffmpeg decodes the file without an
//   error, and a seek into the second segment works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/odml_builder.h"
#include "support/odml_reader.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;


// Packets per stream as ffprobe counts them by reading the whole file.
std::vector<std::size_t> packetCounts(const fs::path& f) {
    const Captured c =
        shell("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + quote(f));
    std::vector<std::size_t> out;
    std::istringstream in(c.output);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::stoul(line));
    return out;
}

class OdmlFfmpeg : public testing::Test {
protected:
    static void SetUpTestSuite() {
        skipReason_ = ffmpegUnavailable();
        if (!skipReason_.empty()) return;
        // The recording and its damaged copy take about 2.3 GB.
        skipReason_ = lackOfTempSpace(3'000'000'000ull);
        if (!skipReason_.empty()) return;
        skipReason_ = "ffmpeg could not write the recording";
        dir_ = new TempDir;
        original_ = dir_->path() / "recording.avi";
        const Captured made = shell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 "
            "-t 100 -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le " +
            quote(original_));
        if (made.status != 0) {
            delete dir_;
            dir_ = nullptr;
            return;
        }
        // ffmpeg's own indexes are the answer key.
        view_ = new OdmlView(readOdml(original_));
    }
    static void TearDownTestSuite() {
        delete view_;
        view_ = nullptr;
        delete dir_;  // removes the big files
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << skipReason_;
        work_ = dir_->path() / "work.avi";
    }
    void TearDown() override {
        if (!dir_) return;  // the recording could not be made: nothing to remove
        std::error_code ec;
        fs::remove(work_, ec);
        fs::remove(dir_->path() / "work.avi.tolvane-undo", ec);
    }

    // Repairs work_ with the command line and checks the outcome against
    // the chunks that survived.
    void repairAndCheck(const std::function<bool(const OdmlChunk&)>& survives, const std::string& mustLog) {
        const Captured run = runCliIn(dir_->path(), std::string("repair ") +
                                      (withUndo_ ? "--undo " : "") + quote(work_));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("文件修复完成"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(mustLog), std::string::npos) << run.output;

        OdmlView after;
        try {
            after = readOdml(work_);
        } catch (const std::exception& e) {
            FAIL() << "strict reader: " << e.what() << "\n" << run.output;
        }
        ASSERT_EQ(after.streams.size(), view_->streams.size());
        std::vector<std::size_t> expectedCounts;
        std::uint32_t firstVideo = 0;
        std::uint32_t allVideo = 0;
        for (std::size_t n = 0; n < after.streams.size(); ++n) {
            std::vector<OdmlChunk> expected;
            std::uint64_t bytes = 0;
            for (const OdmlChunk& c : view_->streams[n].chunks) {
                if (!survives(c)) continue;
                expected.push_back(c);
                bytes += c.size;
                if (view_->streams[n].type == "vids") {
                    ++allVideo;
                    if (c.segment == 0) ++firstVideo;
                }
            }
            EXPECT_EQ(after.streams[n].chunks.size(), expected.size()) << "stream " << n;
            EXPECT_TRUE(after.streams[n].chunks == expected) << "stream " << n << ": chunks differ";
            const std::uint32_t sampleSize = after.streams[n].sampleSize;
            const std::uint64_t length =
                after.streams[n].type == "auds" && sampleSize > 0 ? bytes / sampleSize : expected.size();
            EXPECT_EQ(after.streams[n].length, length) << "dwLength of stream " << n;
            expectedCounts.push_back(expected.size());
        }
        EXPECT_EQ(after.totalFrames, firstVideo);
        EXPECT_EQ(after.dmlhFrames, allVideo);

        EXPECT_EQ(packetCounts(work_), expectedCounts);
        const Captured decode = shell("ffmpeg -v error -i " + quote(work_) + " -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.output, "");
        // A seek into the second segment: the frame behind the first video
        // chunk there; if none survived, into the middle of what did.
        std::size_t frame = 0;
        for (const OdmlChunk& c : view_->streams[0].chunks) {
            if (c.segment == 1 || !survives(c)) break;
            ++frame;
        }
        if (frame == allVideo) frame /= 2;
        const Captured seek = shell("ffmpeg -v error -ss " + std::to_string(frame / 25 + 1) + " -i " +
                                    quote(work_) + " -frames:v 1 -f null -");
        EXPECT_EQ(seek.status, 0);
        EXPECT_EQ(seek.output, "");
    }

    // A copy of the recording, the first `bytes` bytes only if given.
    void copyOriginal(std::uint64_t bytes = UINT64_MAX) {
        fs::copy_file(original_, work_, fs::copy_options::overwrite_existing);
        if (bytes < fs::file_size(work_)) fs::resize_file(work_, bytes);
    }

    const OdmlChunk& nthVideoInSegment(unsigned segment, std::size_t k) {
        std::size_t seen = 0;
        for (const OdmlChunk& c : view_->streams[0].chunks)
            if (c.segment == segment && seen++ == k) return c;
        throw std::runtime_error("no such chunk");
    }

    static TempDir* dir_;
    static std::string skipReason_;
    static fs::path original_;
    static OdmlView* view_;
    fs::path work_;
    bool withUndo_ = false;  // repair with --undo
};

TempDir* OdmlFfmpeg::dir_ = nullptr;
std::string OdmlFfmpeg::skipReason_;
fs::path OdmlFfmpeg::original_;
OdmlView* OdmlFfmpeg::view_ = nullptr;

TEST_F(OdmlFfmpeg, RecordingHasTwoSegmentsAndEveryPacketIndexed) {
    ASSERT_EQ(view_->segments.size(), 2u);
    ASSERT_EQ(view_->streams.size(), 2u);
    EXPECT_EQ(packetCounts(original_),
              (std::vector<std::size_t>{view_->streams[0].chunks.size(), view_->streams[1].chunks.size()}));
}

TEST_F(OdmlFfmpeg, HealthyRecordingKeepsEveryPacket) {
    copyOriginal();
    repairAndCheck([](const OdmlChunk&) { return true; }, "第2段流0的标准索引写在原索引处");
    // ffmpeg's own indexes already say all of it: nothing is written.
    EXPECT_EQ(firstDifference(work_, original_), std::nullopt);
}

TEST_F(OdmlFfmpeg, CutInTheMiddleOfTheSecondSegment) {
    const OdmlChunk& cut = nthVideoInSegment(1, 40);
    const std::uint64_t at = cut.pos + 8 + cut.size / 2;
    copyOriginal(at);
    withUndo_ = true;
    repairAndCheck([&](const OdmlChunk& c) { return c.pos + 8 <= at; }, "第2段流0的标准索引追加在文件末尾");
    // Undone: the cut recording as it was, its first `at` bytes.
    const Captured undo = runCliIn(dir_->path(), "undo " + quote(work_));
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_EQ(fs::file_size(work_), at);
    EXPECT_EQ(firstDifference(work_, original_), at);
}

TEST_F(OdmlFfmpeg, CutInsideTheFirstSegmentOfAnAvi2Header) {
    // The header already says AVI 2.0 (super indexes, "dmlh"), but the file
    // ends inside its first segment: one segment, indexes that lead nowhere.
    const OdmlChunk& cut = nthVideoInSegment(0, 1000);
    const std::uint64_t at = cut.pos + 8 + cut.size / 3;
    copyOriginal(at);
    repairAndCheck([&](const OdmlChunk& c) { return c.pos + 8 <= at; }, "AVI 2.0文件,共1段");
}

TEST_F(OdmlFfmpeg, DamagedStretchInTheSecondSegment) {
    // From the header of one video chunk into the data of the next video
    // chunk: the audio chunk between goes too.
    const OdmlChunk& from = nthVideoInSegment(1, 20);
    const OdmlChunk& to = nthVideoInSegment(1, 21);
    copyOriginal();
    overwriteFile(work_, from.pos, Bytes(static_cast<std::size_t>(to.pos + 4096 - from.pos), 0xEE));
    repairAndCheck([&](const OdmlChunk& c) { return c.pos < from.pos || c.pos > to.pos; },
                   "该错误数据位于第2段");
}

TEST_F(OdmlFfmpeg, SuperIndexesZeroed) {
    copyOriginal();
    ASSERT_EQ(zeroSuperIndexes(work_), 2);
    repairAndCheck([](const OdmlChunk&) { return true; }, "流1的超级索引写在偏移");
}

}  // namespace
}  // namespace tolvane::test

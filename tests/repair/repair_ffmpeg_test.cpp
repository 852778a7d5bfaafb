// The repair on files that a real writer made: ffmpeg writes a few seconds of
// video and audio, the test damages the end of the file the way recordings
// get damaged (index cut off, index zeroed, recording stopped inside the last
// chunk), and the rebuilt index and headers must equal what ffmpeg wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

struct Writer {
    const char* name;
    const char* codecs;          // ffmpeg output options
    bool videoFlagsByFirstByte;  // key frames show in the first data byte (MS-MPEG-4 v3)
};

const Writer kWriters[] = {
    {"msmpeg4v3_mp3", "-c:v msmpeg4 -g 12 -c:a libmp3lame -b:a 64k", true},
    {"xvid_pcm", "-c:v mpeg4 -vtag XVID -g 12 -c:a pcm_s16le", false},
    {"mjpeg_ac3", "-c:v mjpeg -pix_fmt yuvj420p -c:a ac3 -b:a 96k", false},
};

enum class Damage {
    None,               // the index is there: the scan stops at it
    IndexCutOff,        // the file ends behind the last chunk
    IndexZeroed,        // the index's bytes are zeros up to the end of the file
    LastChunkCutShort,  // the recording stopped half way into the last chunk
};

const char* damageName(Damage d) {
    switch (d) {
        case Damage::None:
            return "intact";
        case Damage::IndexCutOff:
            return "index_cut_off";
        case Damage::IndexZeroed:
            return "index_zeroed";
        case Damage::LastChunkCutShort:
            return "last_chunk_cut_short";
    }
    return "?";
}

// Two seconds at 160 x 120 and 25 frames a second, stereo 44.1 kHz; made once
// per writer. Empty if ffmpeg could not make it.
const Bytes& ffmpegFile(const Writer& w) {
    static TempDir dir;
    static std::map<std::string, Bytes> made;
    auto it = made.find(w.name);
    if (it != made.end()) return it->second;
    const fs::path out = dir / (std::string(w.name) + ".avi");
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc=size=160x120:rate=25:duration=2"
        " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 " +
        std::string(w.codecs) + " '" + out.string() + "'";
    Bytes bytes;
    if (std::system(cmd.c_str()) == 0) bytes = readFile(out);
    return made.emplace(w.name, std::move(bytes)).first->second;
}

class FfmpegFiles : public testing::TestWithParam<std::tuple<Writer, Damage>> {};

TEST_P(FfmpegFiles, RebuiltIndexAndHeadersEqualTheWritersOwn) {
    const auto& [writer, damage] = GetParam();
    if (const auto why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const Bytes& original = ffmpegFile(writer);
    if (original.empty()) GTEST_SKIP() << "this ffmpeg cannot write " << writer.codecs;

    const AviLayout was = readLayout(original);
    ASSERT_TRUE(was.indexAt) << "ffmpeg wrote no idx1";
    const std::vector<IndexRow> index = readIndex(original, *was.indexAt);
    ASSERT_GT(index.size(), 50u);
    ASSERT_EQ(was.movieBase + was.movieSize, *was.indexAt) << "the index follows the movie list";

    Bytes file = original;
    switch (damage) {
        case Damage::None:
            break;
        case Damage::IndexCutOff:
            file.resize(static_cast<std::size_t>(*was.indexAt));
            break;
        case Damage::IndexZeroed:
            std::fill(file.begin() + static_cast<std::ptrdiff_t>(*was.indexAt), file.end(), 0);
            break;
        case Damage::LastChunkCutShort:
            file.resize(
                static_cast<std::size_t>(was.movieBase + index.back().offset + 8 + index.back().size / 2));
            break;
    }

    TempDir dir;
    const fs::path avi = dir / "recording.avi";
    writeFile(avi, file);
    FakeWindow w(utf8FromPath(avi));
    ASSERT_EQ(repair::run(w, w.path(), repair::Options{.tempPath = dir / "~temp.idx"}).result,
              repair::Result::Completed);
    // A file as the writer left it is whole: nothing written, and said so.
    if (damage == Damage::None) {
        EXPECT_EQ(w.lines, (std::vector<std::string>{"开始修复文件,请稍候...", "文件完好,无需修复", "文件修复完成"}));
    } else {
        EXPECT_EQ(w.lines, (std::vector<std::string>{"开始修复文件,请稍候...", "文件修复完成"}));
    }

    const Bytes after = readFile(avi);
    const AviLayout now = readLayout(after);
    EXPECT_EQ(now.movieSize, was.movieSize);
    ASSERT_EQ(now.indexAt, was.indexAt);
    std::vector<IndexRow> rebuilt = readIndex(after, *now.indexAt);
    ASSERT_EQ(rebuilt.size(), index.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(rebuilt[i].id, index[i].id);
        EXPECT_EQ(rebuilt[i].offset, index[i].offset);
        EXPECT_EQ(rebuilt[i].size, index[i].size);
        if (writer.videoFlagsByFirstByte && index[i].id == "00dc") {
            EXPECT_EQ(rebuilt[i].flags, index[i].flags);
        }
    }
    EXPECT_EQ(now.totalFrames, was.totalFrames);
    ASSERT_EQ(now.streams.size(), was.streams.size());
    for (std::size_t s = 0; s < was.streams.size(); ++s) {
        EXPECT_EQ(now.streams[s].length, was.streams[s].length)
            << "stream " << s << " " << was.streams[s].type;
    }
    // Every byte that survived the damage in front of the index is ffmpeg's,
    // headers included.
    const auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(file.size(), *now.indexAt));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kept, original.begin()));
}

INSTANTIATE_TEST_SUITE_P(Writers, FfmpegFiles,
                         testing::Combine(testing::ValuesIn(kWriters),
                                          testing::Values(Damage::None, Damage::IndexCutOff,
                                                          Damage::IndexZeroed, Damage::LastChunkCutShort)),
                         [](const testing::TestParamInfo<std::tuple<Writer, Damage>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    damageName(std::get<1>(info.param));
                         });

// Bytes lost from the middle of a chunk (a gap in a copied file) shift the
// rest of the movie data, by an odd amount as readily as by an even one. The
// repair keeps the damaged chunk with its recorded size, loses the chunk that
// its end runs into, and finds every chunk after that.
class FfmpegLostBytes : public testing::TestWithParam<std::uint32_t> {};

bool holdsIdPair(const Bytes& b, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i + 1 < to; ++i)
        if ((b[i] == 'w' || b[i] == 'd') && (b[i + 1] == 'b' || b[i + 1] == 'c')) return true;
    return false;
}

TEST_P(FfmpegLostBytes, CostOnlyTheChunkTheyRunInto) {
    const std::uint32_t lost = GetParam();
    if (const auto why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const Bytes& original = ffmpegFile(kWriters[0]);
    if (original.empty()) GTEST_SKIP() << "this ffmpeg cannot write " << kWriters[0].codecs;
    const AviLayout was = readLayout(original);
    const std::vector<IndexRow> index = readIndex(original, *was.indexAt);

    // The damaged chunk x, from the middle on, such that nothing in the chunk
    // y behind it looks like the end of a chunk id: the search after the
    // damage then lands on the chunk z behind y.
    std::size_t x = index.size() / 2;
    for (; x + 3 < index.size(); ++x) {
        const std::uint64_t y = was.movieBase + index[x + 1].offset, z = was.movieBase + index[x + 2].offset;
        if (index[x].size > 2 * lost && !holdsIdPair(original, y + 4, z + 2)) break;
    }
    ASSERT_LT(x + 3, index.size()) << "no chunk to damage";

    Bytes file(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(*was.indexAt));
    const std::uint64_t gap = was.movieBase + index[x].offset + 8 + index[x].size / 2;
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(gap),
               file.begin() + static_cast<std::ptrdiff_t>(gap + lost));

    std::vector<IndexRow> expected;
    std::uint32_t framesBeforeDamage = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (i == x + 1) continue;
        IndexRow r = index[i];
        if (i > x) r.offset -= lost;
        r.flags = 0;
        expected.push_back(r);
        if (i <= x && r.id[2] == 'd') ++framesBeforeDamage;
    }

    TempDir dir;
    const fs::path avi = dir / "gap.avi";
    writeFile(avi, file);
    FakeWindow w(utf8FromPath(avi));
    ASSERT_EQ(repair::run(w, w.path(), repair::Options{.tempPath = dir / "~temp.idx"}).result,
              repair::Result::Completed);
    EXPECT_EQ(w.lines, (std::vector<std::string>{
                           "开始修复文件,请稍候...",
                           "发现错误数据在第" + std::to_string(framesBeforeDamage) + "帧", "文件修复完成"}));
    std::vector<IndexRow> rebuilt = readIndex(readFile(avi), *was.indexAt - lost);
    for (auto& r : rebuilt) r.flags = 0;
    EXPECT_EQ(rebuilt, expected);
}

INSTANTIATE_TEST_SUITE_P(Count, FfmpegLostBytes, testing::Values(1u, 3u, 4u));

// The key-frame rule has something to check only if ffmpeg's own index holds
// both kinds of video frame.
TEST(FfmpegFilesMeta, MsMpeg4FileHoldsKeyAndDeltaFrames) {
    if (const auto why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const Bytes& f = ffmpegFile(kWriters[0]);
    if (f.empty()) GTEST_SKIP() << "this ffmpeg cannot write " << kWriters[0].codecs;
    const auto index = readIndex(f, *readLayout(f).indexAt);
    int keys = 0, deltas = 0;
    for (const auto& r : index)
        if (r.id == "00dc") (r.flags & 0x10 ? keys : deltas)++;
    EXPECT_GT(keys, 1);
    EXPECT_GT(deltas, 10);
}

}  // namespace
}  // namespace tolvane::test

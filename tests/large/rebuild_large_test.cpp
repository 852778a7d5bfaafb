// The rebuild from a reference of a fragment over 4 GiB, whose header is
// gone: ffmpeg records 4 s of raw 1280 x 720 video and PCM audio (about
// 140 MB); the fragment is that recording's movie data, cut inside its
// first chunk, repeated to 4.4 GB, and cut inside its last chunk, as a
// recovery program carves a long recording out of a card. A second, shorter
// ffmpeg recording of other content with the same settings is the reference.
// The real tolvane-cli rebuilds it into a new file, which must be AVI 2.0 in
// RIFF segments of at most 1 GiB, indexed exactly (the strict reader, by
// the super and standard indexes alone), and read to its end by ffprobe and
// by GStreamer's avidemux.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/odml_reader.h"
#include "support/players.h"
#include "support/shell.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRepeats = 32;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(RebuildLarge, FragmentOver4GiBComesBackAsAvi20) {
    if (const std::string why = ffmpegUnavailable(); !why.empty()) GTEST_SKIP() << why;
    // The fragment and the new file: about 9 GB.
    if (const std::string why = lackOfTempSpace(10'000'000'000ull); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const fs::path recording = dir.path() / "recording.avi";
    const fs::path reference = dir.path() / "reference.avi";
    const auto record = [](const fs::path& to, const char* source, int seconds) {
        return shell(std::string("ffmpeg -v error -y -f lavfi -i ") + source +
                     "=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                     std::to_string(seconds) + " -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le " + quote(to));
    };
    ASSERT_EQ(record(recording, "testsrc", 4).status, 0);
    ASSERT_EQ(record(reference, "smptebars", 2).status, 0);

    // The recording's chunks, in file order, from its own "idx1".
    struct Chunk {
        std::string id;
        std::uint64_t pos = 0;
        std::uint32_t size = 0;
    };
    std::vector<Chunk> chunks;
    {
        const Bytes bytes = readFile(recording);
        const AviLayout layout = readLayout(bytes);
        ASSERT_TRUE(layout.indexAt);
        for (const IndexRow& row : readIndexFromMovie(bytes, *layout.indexAt, layout.movieBase))
            chunks.push_back({row.id, layout.movieBase + row.offset, row.size});
    }
    ASSERT_GT(chunks.size(), 100u);
    ASSERT_EQ(chunks.front().id.substr(2), "dc");
    std::size_t audioPerBlock = 0;
    for (const auto& c : chunks) audioPerBlock += c.id.substr(2) == "wb";
    // One block: the movie data from the first chunk to the end of the last.
    const std::uint64_t from = chunks.front().pos;
    const std::uint64_t to = chunks.back().pos + 8 + chunks.back().size + (chunks.back().size & 1);
    const Bytes block = readFileRange(recording, from, static_cast<std::size_t>(to - from));
    ASSERT_EQ(block.size(), to - from);

    // The fragment: the first chunk cut 1000 bytes into it, the blocks, the
    // last chunk cut in its middle.
    const fs::path fragment = dir.path() / "fragment.chk";
    {
        std::ofstream out(fragment, std::ios::binary);
        out.write(reinterpret_cast<const char*>(block.data()) + 1000, static_cast<std::streamsize>(block.size() - 1000));
        for (int k = 1; k < kRepeats; ++k)
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        ASSERT_TRUE(out.good());
    }
    const std::uint64_t cut = chunks.back().size / 2 + (chunks.back().size & 1);
    fs::resize_file(fragment, fs::file_size(fragment) - cut);
    const std::uint64_t fragmentSize = fs::file_size(fragment);
    ASSERT_GT(fragmentSize, 4 * kGiB);
    const auto modifiedBefore = fs::last_write_time(fragment);

    // What survives: every chunk but the first of the first block (cut at
    // its start) and, perhaps, the last of the last (cut at its end: kept
    // as the in-place repair keeps a cut-off last chunk, or dropped).
    std::size_t videoPerBlock = 0;
    for (const auto& c : chunks) videoPerBlock += c.id.substr(2) == "dc";
    const long videoWhole = static_cast<long>(videoPerBlock) * kRepeats - 1;
    const bool lastIsVideo = chunks.back().id.substr(2) == "dc";

    const fs::path out = dir.path() / "rebuilt.avi";
    const Captured run = runCliIn(dir.path(), "repair --reference " + quote(reference) + " --output " + quote(out) +
                                                  " " + quote(fragment));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("AVI 2.0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("共恢复"), std::string::npos) << run.output;
    // "文件修复完成" is the last line.
    std::string last = run.output.substr(0, run.output.find_last_not_of('\n') + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    EXPECT_NE(last.find("文件修复完成"), std::string::npos) << run.output;

    // The fragment is as it was.
    EXPECT_EQ(fs::file_size(fragment), fragmentSize);
    EXPECT_EQ(fs::last_write_time(fragment), modifiedBefore);

    // AVI 2.0, segments of at most 1 GiB, indexed exactly.
    OdmlView view;
    try {
        view = readOdml(out);
    } catch (const std::exception& e) {
        FAIL() << "strict reader: " << e.what() << "\n" << run.output;
    }
    ASSERT_GE(view.segments.size(), 5u);
    for (const auto& seg : view.segments) EXPECT_LE(seg.end - seg.start, kGiB) << seg.start;
    ASSERT_EQ(view.streams.size(), 2u);
    const long video = static_cast<long>(view.streams[0].chunks.size());
    EXPECT_TRUE(video == videoWhole || (lastIsVideo && video == videoWhole - 1)) << video;
    ASSERT_TRUE(view.dmlhFrames);
    EXPECT_EQ(static_cast<long>(*view.dmlhFrames), video);
    EXPECT_EQ(static_cast<long>(view.streams[0].length), video);
    EXPECT_GE(view.streams[1].chunks.size() + 1, audioPerBlock * kRepeats);

    // Two readers, to the end: every frame and the duration it makes.
    const double seconds = video / 25.0;
    const players::FfprobeReading probe = players::readWithFfprobe(out, seconds - 1);
    ASSERT_TRUE(probe.error.empty()) << probe.error;
    ASSERT_GE(probe.packets.size(), 1u);
    EXPECT_EQ(probe.packets[0], video);
    ASSERT_GE(probe.durations.size(), 1u);
    EXPECT_NEAR(probe.durations[0], seconds, 0.1);
    if (const std::string why = players::missingGstreamer(); !why.empty()) {
        ADD_FAILURE() << "GStreamer: " << why;
    } else {
        const players::GstReading gst = players::readWithGstreamer(out, seconds - 1);
        ASSERT_TRUE(gst.error.empty()) << gst.error;
        EXPECT_EQ(gst.buffers.at("video_0"), video);
        EXPECT_NEAR(gst.duration, seconds, 0.1);
    }
}

}  // namespace
}  // namespace tolvane::test

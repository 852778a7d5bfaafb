// The AVI 2.0 write-back on its own, given what a scan found: indexes that
// no 32-bit size could reach are refused when the write-back is planned,
// and said so, not taken for a disk that failed. The scan leaves room for
// them; this holds for any input that does not.

#include "repair/odml_writeback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "avi/file.h"
#include "core/texts.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

avi::FourCC fourcc(const char* code) { return avi::FourCC(reinterpret_cast<const std::uint8_t*>(code)); }

struct OutOfReachCase {
    const char* name;
    std::uint64_t scanEndPastMovie;  // where the scan ended, from "movi"
    std::uint32_t videoChunks;       // as the scan counted them
};

void PrintTo(const OutOfReachCase& c, std::ostream* os) { *os << c.name; }

class IndexesOutOfReach : public testing::TestWithParam<OutOfReachCase> {};

TEST_P(IndexesOutOfReach, AreRefusedAndNothingIsWritten) {
    const OutOfReachCase& c = GetParam();
    OdmlBuilder b({{.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25}});
    for (int i = 0; i < 4; ++i) b.chunk("00dc", 100, 0);
    const Bytes before = b.build().flat();
    TempDir dir;
    const fs::path avi = dir / "movie.avi";
    const fs::path temp = dir / "~temp.idx";
    writeFile(avi, before);
    const std::uint64_t movieBase = readLayout(before).movieBase;

    repair::OdmlWriteInput in;
    in.segments = {{0, before.size(), movieBase, 0}};
    in.scans = {{movieBase + c.scanEndPastMovie, 0, c.videoChunks, c.videoChunks, {{0, c.videoChunks, 100}}}};
    repair::StreamInfo video;
    video.type = fourcc("vids");
    video.handler = fourcc("DIV3");
    in.streams = {video};
    in.chunkIds = {fourcc("00dc")};
    in.fileSize = before.size();
    FakeWindow window;
    {
        auto file = avi::FileSystem::real().open(avi, avi::OpenMode::ReadWrite);
        auto index = avi::FileSystem::real().createLocked(temp);
        ASSERT_TRUE(file && index);
        repair::WritePlan plan;
        EXPECT_EQ(repair::planOdmlWriteBack(in, *file, index.get(), window, plan), repair::PlanEnd::TooLarge);
    }
    EXPECT_EQ(window.lines, std::vector<std::string>{texts::kIndexesTooLarge});
    EXPECT_EQ(readFile(avi), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexesOutOfReach,
                         testing::Values(
                             // The last chunk ends just short of 4 GiB past "movi": the standard
                             // index behind it would take the movie list past a 32-bit size.
                             OutOfReachCase{"last_chunk_ends_near_4_gib", 0xFFFFFFF0u, 4},
                             // More chunks in one segment than a standard index of 32-bit size holds.
                             OutOfReachCase{"standard_index_beyond_4_gib", 0x1000, 0x20000000u}),
                         [](const testing::TestParamInfo<OutOfReachCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvane::test

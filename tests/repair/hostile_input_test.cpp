// Headers whose sizes point where no header is: a size read from the file
// is the only guide to the next header, so a forged one sends a careless walk
// outside its list or into the movie data. Each must end with the file
// either repaired within the places a repair writes, or left byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/texts.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

struct HostileCase {
    const char* name;
    Bytes bytes;
    repair::Result result;
    repair::Reason reason;
    std::vector<std::string> lines;  // the whole log
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// Runs that must refuse and leave the file alone.
TEST_P(HostileInput, EndsWithoutTouchingTheFile) {
    const HostileCase& c = GetParam();
    TempDir dir;
    const fs::path avi = dir / "hostile.avi";
    writeFile(avi, c.bytes);
    FakeWindow window(utf8FromPath(avi));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";

    const repair::Report report = repair::run(window, window.path(), options);

    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_EQ(window.lines, c.lines);
    EXPECT_EQ(readFile(avi), c.bytes);
    EXPECT_FALSE(fs::exists(options.tempPath));
}

INSTANTIATE_TEST_SUITE_P(
    Fuzzed, HostileInput,
    ::testing::Values(
        // The header list's size is 0x126 and its type reads "movi": the
        // movie list seemed to start at 20, inside the main header, and the
        // index went over the header before the 56-byte main header could be
        // read from a 68-byte file, which then "failed to write".
        HostileCase{"movi_inside_main_header",
                    {0x52, 0x49, 0x46, 0x46, 0x72, 0x02, 0x00, 0x00, 0x41, 0x56, 0x49, 0x20, 0x4c, 0x49,
                     0x53, 0x54, 0x26, 0x01, 0x00, 0x00, 0x6d, 0x6f, 0x76, 0x69, 0x68, 0x64, 0x72, 0x6c,
                     0x61, 0x76, 0x44, 0x00, 0x00, 0x41, 0x00, 0x00, 0x40, 0x9c, 0x00, 0x00, 0x00, 0x74,
                     0x72, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x30, 0x31, 0x77, 0x10, 0x62, 0x00,
                     0x00, 0x00, 0xb8, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x63, 0x1b},
                    repair::Result::Failed,
                    repair::Reason::NoMovieList,
                    {texts::kStarting, texts::kNoMovieList}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream list whose size leads the header walk into the movie list, onto a
// video frame whose payload happens to read like a stream list: the write-back
// must not take it for a header and write a length into the frame.
TEST(HostileHeaders, StreamListSizeIntoMovieDataLeavesTheFrameAlone) {
    Bytes forged;
    putText(forged, "LIST");
    put32(forged, 4 + 8 + 64);
    putText(forged, "strl");
    putText(forged, "strh");
    put32(forged, 56);
    putText(forged, "vids");
    forged.resize(forged.size() + 60, 0x33);

    AviBuilder b;
    b.stream({.type = "vids"});
    b.chunk("00dc", 16, 0);
    b.chunk("00dc", forged);
    b.chunk("00dc", 16, 0);
    Bytes bytes = b.build();
    // The stream list at 88 now claims to end where the forged one begins.
    const std::uint32_t forgedAt = b.movieBase() + b.chunks()[1].offset + 8;
    const std::uint32_t listSize = forgedAt - 88 - 8;
    for (int i = 0; i < 4; ++i) bytes[92 + i] = static_cast<std::uint8_t>(listSize >> (8 * i));

    TempDir dir;
    const fs::path avi = dir / "forged.avi";
    writeFile(avi, bytes);
    FakeWindow window(utf8FromPath(avi));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    const repair::Report report = repair::run(window, window.path(), options);

    ASSERT_EQ(report.result, repair::Result::Completed);
    const Bytes after = readFile(avi);
    // The real header got its length; the frame is as it was.
    EXPECT_EQ(get32(after, 108 + 32), 3u);
    EXPECT_TRUE(std::equal(forged.begin(), forged.end(), after.begin() + forgedAt));
    EXPECT_TRUE(std::equal(bytes.begin() + b.movieBase(), bytes.begin() + b.movieEnd(), after.begin() + b.movieBase()));
}

}  // namespace
}  // namespace tolvane::test

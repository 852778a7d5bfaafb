// The fast reader serves the scan's small reads (chunk ids, sizes, first
// bytes) one of two ways, chosen by how far apart they fall: through its
// moving mapping window when they are close together, by a small pread block
// when they are far apart. Whichever way it has settled on, and at the window
// edges, every read and every write must behave as plain stdio does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avi/file.h"
#include "support/avi_builder.h"

namespace tolvane::avi {
namespace {

using test::Bytes;
using test::TempDir;

struct Pattern {
    const char* name;
    std::uint64_t stride;  // distance between the chunk headers read
};

class AccessPattern : public testing::TestWithParam<Pattern> {
protected:
    static constexpr std::uint64_t kSize = (20 << 20) + 13;  // over two 8 MiB windows, odd end

    void SetUp() override {
        Bytes content(kSize);
        std::uint32_t v = 7;
        for (auto& b : content) {
            v = v * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(v >> 16);
        }
        test::writeFile(dir / "fast.bin", content);
        test::writeFile(dir / "stdio.bin", content);
        fast = openWith(Backend::Fast, dir / "fast.bin", OpenMode::ReadWrite);
        stdio = openWith(Backend::Stdio, dir / "stdio.bin", OpenMode::ReadWrite);
        ASSERT_TRUE(fast && stdio);
    }

    // Reads n bytes at `at` through both and compares everything.
    void read(std::uint64_t at, std::size_t n) {
        SCOPED_TRACE(testing::Message() << "read " << n << " at " << at);
        Bytes a(n, 0xCC), b(n, 0xCC);
        ASSERT_TRUE(fast->seek(at));
        ASSERT_TRUE(stdio->seek(at));
        ASSERT_EQ(fast->read(a.data(), n), stdio->read(b.data(), n));
        ASSERT_EQ(a, b);
        ASSERT_EQ(fast->eof(), stdio->eof());
        ASSERT_EQ(fast->tell(), stdio->tell());
    }
    void write(std::uint64_t at, const Bytes& data) {
        ASSERT_TRUE(fast->seek(at) && stdio->seek(at));
        ASSERT_TRUE(fast->write(data.data(), data.size()));
        ASSERT_TRUE(stdio->write(data.data(), data.size()));
    }
    // What the scan reads of one chunk: its id, its size, its first data byte.
    void chunkHeader(std::uint64_t at) {
        read(at, 4);
        read(at + 4, 4);
        read(at + 8, 1);
    }

    TempDir dir;
    std::unique_ptr<File> fast, stdio;
};

TEST_P(AccessPattern, ReadsAgreeWithStdioOverTheWholeFile) {
    for (std::uint64_t at = 4; at + 9 <= kSize; at += GetParam().stride) chunkHeader(at);
    // Up to the end of the file and beyond it.
    for (std::uint64_t back : {20u, 9u, 8u, 3u, 1u, 0u}) read(kSize - back, 16);
}

TEST_P(AccessPattern, WritesAmongTheReadsAreSeenAtOnce) {
    // Settle into the pattern, then write inside and next to the place just read.
    std::uint64_t at = 4;
    for (int i = 0; i < 40; ++i, at += GetParam().stride) chunkHeader(at);
    chunkHeader(at);
    write(at + 2, {'i', 'd', 'x', '1'});
    chunkHeader(at);
    read(at + 60, 8);  // near the end of a 64-byte block fetched at `at`
    write(at + 62, {1, 2, 3, 4, 5});
    read(at + 60, 8);
    read(at + 63, 1);
    // Across the edge between the first two 8 MiB windows.
    const std::uint64_t edge = 8 << 20;
    chunkHeader(edge - 6);
    write(edge - 2, {9, 9, 9, 9});
    chunkHeader(edge - 6);
    read(edge - 100, 200);
    ASSERT_TRUE(fast->close());
    ASSERT_TRUE(stdio->close());
    EXPECT_TRUE(test::readFile(dir / "fast.bin") == test::readFile(dir / "stdio.bin"));
}

INSTANTIATE_TEST_SUITE_P(Strides, AccessPattern,
                         testing::Values(Pattern{"small_frames_3500_bytes_apart", 3500},
                                         Pattern{"large_frames_71600_bytes_apart", 71600},
                                         Pattern{"far_apart_1_MiB_plus_1", (1 << 20) + 1}),
                         [](const testing::TestParamInfo<Pattern>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::avi

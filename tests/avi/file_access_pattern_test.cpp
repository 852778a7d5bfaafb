// The fast reader serves the scan's small reads (chunk ids, sizes, first
// bytes) one of two ways, chosen by how far apart they fall: from a large
// block read ahead of them when they are close together, by a small pread
// block when they are far apart. Whichever way it has settled on, and at the
// block edges, every read and every write must behave as plain stdio does.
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
    static constexpr std::uint64_t kSize = (20 << 20) + 13;  // many blocks, odd end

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
    // Looks at n bytes at `at` through both and compares them, and where
    // each file stands afterwards, with what a stdio read of them gives.
    void look(std::uint64_t at, std::size_t n) {
        SCOPED_TRACE(testing::Message() << "look at " << n << " at " << at);
        Bytes expected(n, 0xCC);
        ASSERT_TRUE(stdio->seek(at));
        expected.resize(stdio->read(expected.data(), n));
        const bool eof = stdio->eof();
        const std::uint64_t tell = stdio->tell();
        for (File* f : {fast.get(), stdio.get()}) {
            const std::span<const std::uint8_t> seen = f->look(at, n);
            ASSERT_EQ(Bytes(seen.begin(), seen.end()), expected);
            ASSERT_EQ(f->eof(), eof);
            ASSERT_EQ(f->tell(), tell);
        }
    }
    // What the scan reads of one chunk: its id, its size, its first data
    // byte, and the key-frame look at the start of its data (64 bytes, then
    // 4 KiB where the answer is not in them).
    void chunkHeader(std::uint64_t at) {
        read(at, 4);
        read(at + 4, 4);
        read(at + 8, 1);
        look(at + 8, 64);
        if ((at / GetParam().stride) % 5 == 0) look(at + 8, 4096);
    }

    TempDir dir;
    std::unique_ptr<File> fast, stdio;
};

TEST_P(AccessPattern, ReadsAgreeWithStdioOverTheWholeFile) {
    for (std::uint64_t at = 4; at + 9 <= kSize; at += GetParam().stride) chunkHeader(at);
    // Up to the end of the file and beyond it.
    for (std::uint64_t back : {20u, 9u, 8u, 3u, 1u, 0u}) read(kSize - back, 16);
    for (std::uint64_t back : {5000u, 4096u, 100u, 64u, 63u, 1u, 0u}) {
        look(kSize - back, 64);
        look(kSize - back, 4096);
    }
    look(kSize + 10, 64);
}

TEST_P(AccessPattern, LooksAroundWhereTheReadsStopped) {
    const std::uint64_t edge = 8 << 20;
    // Settle into the pattern just before the edge, then look behind it
    // (beyond the block read for the pattern), across it, and back.
    const std::uint64_t stride = GetParam().stride;
    for (std::uint64_t at = edge > 41 * stride ? edge - 41 * stride : 4; at + 9 <= edge; at += stride)
        chunkHeader(at);
    for (std::uint64_t from : {edge - 4096, edge - 4095, edge - 64, edge - 63, edge - 1, edge, edge + 1})
        for (std::size_t n : {std::size_t{64}, std::size_t{4096}}) look(from, n);
    chunkHeader(edge + 100);
    look(edge - 8000, 4096);
    look(2 * edge - 10, 64);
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
    // A look at bytes just read, then written over: what was written.
    chunkHeader(at + 200);
    write(at + 230, {7, 7, 7});
    look(at + 208, 64);
    write(at + 300, {6, 6});
    look(at + 208, 4096);
    // Around a place 8 MiB in, far from the reads before.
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

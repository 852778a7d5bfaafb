// The rebuild from a reference on fragments built byte by byte: where the
// new file's movie data begins, and what the header of a new file holds.

#include "rebuild/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/paths.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "support/fake_window.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

AviBuilder recording(int pairs) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    for (int i = 0; i < pairs; ++i)
        b.chunk("00dc", static_cast<std::uint32_t>(60 + 3 * i), i % 5 == 0 ? 0x00 : 0x40).chunk("01wb", 64);
    return b;
}

// The movie data of a recording, behind `prefix`: what a fragment holds.
Bytes fragment(const Bytes& prefix, int pairs) {
    const AviBuilder b = recording(pairs);
    const Bytes whole = b.build();
    Bytes out = prefix;
    out.insert(out.end(), whole.begin() + b.movieBase() + 4, whole.begin() + b.movieEnd());
    return out;
}

repair::Report rebuildInto(const TempDir& dir, const Bytes& file, bool dryRun = false) {
    writeFile(dir / "ref.avi", recording(3).withIndex().build());
    writeFile(dir / "broken.avi", file);
    FakeWindow window(utf8FromPath(dir / "broken.avi"));
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    options.dryRun = dryRun;
    return rebuild::run(window, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", options);
}

// What lies in front of the movie data: remnants of a destroyed header
// that look like chunk ids are never taken for chunks.
TEST(RebuildStart, RemnantsOfAHeaderAreNoChunks) {
    struct Case {
        const char* name;
        Bytes prefix;
    };
    Bytes placeholder(64, 0);  // an index's reserved space: "00dc", size 0, zeros
    std::memcpy(placeholder.data() + 8, "00dc", 4);
    Bytes cut = {'0', '0', 'd', 'c', 0x00, 0x10, 0x00, 0x00, 1, 2, 3};  // a chunk cut at the start
    Bytes zeros(4096, 0);
    const Case cases[] = {
        {"index_placeholder", placeholder}, {"chunk_cut_at_the_start", cut}, {"zeros", zeros}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes file = fragment(c.prefix, 12);
        const repair::Report check = rebuildInto(dir, file, true);
        const repair::Report report = rebuildInto(dir, file);
        ASSERT_EQ(report.result, repair::Result::Completed);
        EXPECT_EQ(report.entries, 24u);
        EXPECT_EQ(report.frames, 12u);
        EXPECT_EQ(check.entries, report.entries);
        EXPECT_EQ(check.frames, report.frames);
        EXPECT_EQ(readFile(dir / "broken.avi"), file);
        // The new index lists exactly the chunks the new file holds, in
        // order, and the counts are the new file's own.
        const Bytes out = readFile(dir / "out.avi");
        const AviLayout layout = readLayout(out);
        ASSERT_TRUE(layout.indexAt);
        EXPECT_EQ(layout.totalFrames, 12u);
        ASSERT_EQ(layout.streams.size(), 2u);
        EXPECT_EQ(layout.streams[0].length, 12u);
        const auto rows = readIndexFromMovie(out, *layout.indexAt, layout.movieBase);
        const auto expected = rowsOf(recording(12).chunks());
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].id, expected[k].id) << k;
            EXPECT_EQ(rows[k].offset, expected[k].offset) << k;
            EXPECT_EQ(rows[k].size, expected[k].size) << k;
        }
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    }
}

}  // namespace
}  // namespace tolvane::test

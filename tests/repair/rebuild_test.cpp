// The rebuild from a reference on fragments built byte by byte: where the
// new file's movie data begins, what the header of a new file holds, and
// how a result larger than one RIFF chunk may be breaks into AVI 2.0
// segments (with the segment limit lowered, so that a few MiB make several).

#include "rebuild/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "avi/endian.h"
#include "core/paths.h"
#include "support/avi_builder.h"
#include "support/avi_reader.h"
#include "core/texts.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"
#include "support/odml_reader.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

AviBuilder recording(int pairs) { return interleavedRecording(pairs); }

// The movie data of a recording, behind `prefix`: what a fragment holds.
Bytes fragment(const Bytes& prefix, int pairs) { return movieDataBehind(prefix, pairs); }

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

// A longer recording for the segment layout: frames of many sizes (odd
// ones too, with their pad bytes) and now and then an empty one, each
// chunk's bytes its own, so that a chunk found in the new file can only be
// the one it was.
AviBuilder longRecording(int pairs) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    for (int i = 0; i < pairs; ++i) {
        Bytes video(700 + static_cast<std::size_t>(i * 37 % 1901));
        for (std::size_t k = 0; k < video.size(); ++k) video[k] = static_cast<std::uint8_t>(i * 7 + k * 13 + 1);
        video[0] = i % 25 == 0 ? 0x00 : 0x40;  // MS-MPEG-4: a key frame every second
        Bytes audio(64);
        for (std::size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<std::uint8_t>(i + k * 3);
        b.chunk("00dc", video).chunk("01wb", audio);
        if (i % 97 == 50) b.chunk("00dc", Bytes{});  // a writer's dropped-frame marker: kept
    }
    return b;
}

// A chunk of the damaged file: where its header is, its id and size.
struct FileChunk {
    std::uint64_t pos = 0;
    std::string id;
    std::uint32_t size = 0;
};

constexpr std::size_t kPrefix = 4096;  // the zeroed header in front of the movie data

struct Fragment {
    Bytes bytes;
    std::vector<FileChunk> chunks;  // every chunk in it, in order
};

Fragment longFragment(int pairs) {
    const AviBuilder b = longRecording(pairs);
    Fragment f{Bytes(kPrefix, 0), {}};
    const Bytes whole = b.build();
    f.bytes.insert(f.bytes.end(), whole.begin() + b.movieBase() + 4, whole.begin() + b.movieEnd());
    for (const ChunkRecord& c : b.chunks()) f.chunks.push_back({kPrefix + c.offset - 4, c.id, c.size});
    return f;
}

struct SegmentedRun {
    repair::Report check;
    repair::Report report;
    std::vector<std::string> lines;
};

SegmentedRun rebuildSegmented(const TempDir& dir, const Bytes& file, std::uint64_t limit) {
    writeFile(dir / "ref.avi", recording(3).withIndex().build());
    writeFile(dir / "broken.avi", file);
    SegmentedRun run;
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    {
        FakeWindow window(utf8FromPath(dir / "broken.avi"));
        repair::Options dry = options;
        dry.dryRun = true;
        run.check = rebuild::run(window, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", dry, limit);
    }
    FakeWindow window(utf8FromPath(dir / "broken.avi"));
    run.report = rebuild::run(window, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", options, limit);
    run.lines = window.lines;
    return run;
}

// The new file against the chunks the damaged file holds: AVI 2.0 that
// the strict reader takes, every segment within the limit, the chunks
// that the index lists exactly `expected` (byte for byte those of the
// damaged file, in its order), none cut by a segment's end.
void expectSegmented(const fs::path& out, const Bytes& file, const std::vector<FileChunk>& expected,
                     std::uint64_t limit) {
    const OdmlView view = readOdml(out);
    ASSERT_GT(view.segments.size(), 1u);
    for (const auto& seg : view.segments) EXPECT_LE(seg.end - seg.start, limit) << seg.start;
    EXPECT_EQ(view.segments.back().end, fs::file_size(out));
    ASSERT_EQ(view.streams.size(), 2u);
    std::vector<OdmlChunk> listed;
    for (const auto& stream : view.streams) listed.insert(listed.end(), stream.chunks.begin(), stream.chunks.end());
    std::sort(listed.begin(), listed.end(), [](const OdmlChunk& a, const OdmlChunk& b) { return a.pos < b.pos; });
    ASSERT_EQ(listed.size(), expected.size());
    const Bytes bytes = readFile(out);
    std::uint32_t frames = 0;
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const OdmlChunk& got = listed[k];
        const FileChunk& want = expected[k];
        ASSERT_EQ(got.id, want.id) << k;
        ASSERT_EQ(got.size, want.size) << k;
        frames += want.id == "00dc";
        // The same bytes, header and data, as in the damaged file.
        const std::size_t n = 8 + std::min<std::size_t>(want.size, file.size() - want.pos - 8);
        ASSERT_LE(got.pos + n, bytes.size()) << k;
        ASSERT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(want.pos),
                               file.begin() + static_cast<std::ptrdiff_t>(want.pos + n),
                               bytes.begin() + static_cast<std::ptrdiff_t>(got.pos)))
            << k;
        // Wholly inside one movie list: no segment ends inside a chunk.
        const auto& seg = view.segments[got.segment];
        EXPECT_GT(got.pos, seg.movieBase) << k;
        EXPECT_LE(got.pos + 8 + got.size, seg.movieEnd) << k;
    }
    ASSERT_TRUE(view.dmlhFrames);
    EXPECT_EQ(*view.dmlhFrames, frames);
    EXPECT_EQ(view.streams[0].length, frames);
    // The first segment's "idx1", in the room kept for it, lists its chunks.
    const AviLayout layout = readLayout(bytes);
    ASSERT_TRUE(layout.indexAt);
    EXPECT_LT(*layout.indexAt, view.segments[1].start);
    const auto rows = readIndexFromMovie(bytes, *layout.indexAt, layout.movieBase);
    std::vector<OdmlChunk> first;
    for (const OdmlChunk& c : listed)
        if (c.segment == 0) first.push_back(c);
    ASSERT_EQ(rows.size(), first.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].id, first[k].id) << k;
        EXPECT_EQ(layout.movieBase + rows[k].offset, first[k].pos) << k;
    }
}

// A result larger than the limit: segments that break only between chunks,
// with every chunk of the file once, in order, whatever lies around a
// break. The check says what the repair then does.
TEST(RebuildSegments, BreakBetweenChunksAndKeepEveryChunk) {
    constexpr std::uint64_t kLimit = 512 * 1024;
    constexpr int kPairs = 2400;  // about 4 MiB: 8 or 9 segments
    struct Case {
        const char* name;
        std::function<void(Fragment&)> damage;
        bool lastMayBeCut = false;
        bool lastDropped = false;
    };
    // Garbage over whole chunks k..k+n-1: those chunks are gone, the ones
    // around them are found by the scanner's resynchronisation.
    const auto garbageOver = [](std::size_t k, std::size_t n) {
        return [k, n](Fragment& f) {
            const std::uint64_t from = f.chunks[k].pos;
            const std::uint64_t to = f.chunks[k + n].pos;
            for (std::uint64_t i = from; i < to; ++i) f.bytes[i] = static_cast<std::uint8_t>(0x80 | (i * 31 & 0x7F));  // no id, no size
            f.chunks.erase(f.chunks.begin() + static_cast<std::ptrdiff_t>(k),
                           f.chunks.begin() + static_cast<std::ptrdiff_t>(k + n));
        };
    };
    // The chunk whose data holds `at`: a stretch of damage around it lies
    // across the place the first or the second segment would end.
    const auto chunkAround = [](const Fragment& f, std::uint64_t at) {
        std::size_t k = 0;
        while (k + 1 < f.chunks.size() && f.chunks[k + 1].pos <= at) ++k;
        return k;
    };
    const Case cases[] = {
        {"clean", [](Fragment&) {}},
        {"damage_across_the_first_break",
         [&](Fragment& f) { garbageOver(chunkAround(f, kLimit - 30000), 40)(f); }},
        {"damage_across_the_second_break",
         [&](Fragment& f) { garbageOver(chunkAround(f, 2 * kLimit - 50000), 60)(f); }},
        {"damage_at_many_places",
         [&](Fragment& f) {
             for (std::uint64_t at = 3 * kLimit + 20000; at > 100000; at -= kLimit / 3)
                 garbageOver(chunkAround(f, at), 5)(f);
         }},
        {"last_chunk_cut_off",
         [](Fragment& f) {
             f.bytes.resize(f.chunks[f.chunks.size() - 2].pos + 8 + 100);
             f.chunks.pop_back();
         },
         true},
        // A last chunk whose size claims more than a segment could hold
        // (its size field hit, or a recording cut off inside a huge chunk):
        // no segment may grow past the limit to keep it whole.
        {"last_chunk_claims_more_than_a_segment",
         [](Fragment& f) {
             const std::uint64_t at = f.chunks.back().pos;
             avi::putU32(f.bytes.data() + at + 4, 0x60000000u);
             f.bytes.resize(at + 8 + 100);
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Fragment f = longFragment(kPairs);
        c.damage(f);
        const SegmentedRun run = rebuildSegmented(dir, f.bytes, kLimit);
        ASSERT_EQ(run.report.result, repair::Result::Completed);
        EXPECT_EQ(readFile(dir / "broken.avi"), f.bytes);
        // A cut-off last chunk is kept as the in-place repair keeps it, or
        // dropped; the chunks in front of it are all there.
        std::vector<FileChunk> expected = f.chunks;
        if ((c.lastMayBeCut && run.report.entries == expected.size() - 1) || c.lastDropped) expected.pop_back();
        expectSegmented(dir / "out.avi", f.bytes, expected, kLimit);
        EXPECT_EQ(run.report.entries, expected.size());
        EXPECT_GT(run.report.segments, 1u);
        EXPECT_EQ(run.check.result, repair::Result::Completed);
        EXPECT_EQ(run.check.entries, run.report.entries);
        EXPECT_EQ(run.check.frames, run.report.frames);
        EXPECT_EQ(run.check.segments, run.report.segments);
        // The log: the segments written, the chunks recovered, and the
        // closing line last.
        ASSERT_GE(run.lines.size(), 2u);
        EXPECT_EQ(run.lines.back(), texts::kCompleted);
        EXPECT_EQ(run.lines[run.lines.size() - 2], texts::fill(texts::kChunksRecovered, {run.report.entries}));
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                            texts::fill(texts::kSegmentsWritten, {run.report.segments})),
                  run.lines.end());
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    }
}

// Under the limit, the new file stays one RIFF chunk with "idx1", whatever
// the limit: the same fragment at the default limit, and at one it just fits.
TEST(RebuildSegments, ResultWithinTheLimitStaysOneRiffChunk) {
    const Fragment f = longFragment(300);
    const auto frames = static_cast<std::uint32_t>(
        std::count_if(f.chunks.begin(), f.chunks.end(), [](const FileChunk& c) { return c.id == "00dc"; }));
    const auto chunks = static_cast<std::uint32_t>(f.chunks.size());
    for (const std::uint64_t limit : {rebuild::kSegmentLimit, std::uint64_t{f.bytes.size() + 16 * chunks + 4096}}) {
        SCOPED_TRACE(limit);
        TempDir dir;
        const SegmentedRun run = rebuildSegmented(dir, f.bytes, limit);
        ASSERT_EQ(run.report.result, repair::Result::Completed);
        EXPECT_EQ(run.report.segments, 1u);
        EXPECT_EQ(run.report.entries, chunks);
        const Bytes out = readFile(dir / "out.avi");
        EXPECT_LE(out.size(), limit);
        const AviLayout layout = readLayout(out);
        ASSERT_TRUE(layout.indexAt);
        EXPECT_EQ(layout.totalFrames, frames);
        EXPECT_EQ(run.lines.back(), texts::kCompleted);
        EXPECT_EQ(run.lines[run.lines.size() - 2], texts::fill(texts::kChunksRecovered, {chunks}));
    }
}

// A stop at any point of the planning or the copy, and a disk that fails
// under the copy, leave no new file behind; the damaged file is unchanged.
TEST(RebuildSegments, StopOrFailureLeavesNoNewFile) {
    constexpr std::uint64_t kLimit = 256 * 1024;
    const Fragment f = longFragment(900);
    TempDir dir;
    writeFile(dir / "ref.avi", recording(3).withIndex().build());
    writeFile(dir / "broken.avi", f.bytes);
    repair::Options options;
    options.tempPath = dir / "~temp.idx";
    // The pumps a whole run makes: a stop at each of them in turn (in steps).
    FakeWindow probe(utf8FromPath(dir / "broken.avi"));
    ASSERT_EQ(rebuild::run(probe, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", options, kLimit).result,
              repair::Result::Completed);
    fs::remove(dir / "out.avi");
    const unsigned pumps = probe.pumps;
    ASSERT_GT(pumps, 4u);
    for (unsigned at = 1; at < pumps; at += std::max(1u, pumps / 40)) {
        SCOPED_TRACE(at);
        FakeWindow window(utf8FromPath(dir / "broken.avi"));
        window.stopAfterPumps(at);
        const repair::Report r =
            rebuild::run(window, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", options, kLimit);
        if (r.result == repair::Result::Completed) {
            // Past the last moment a stop is honoured.
            fs::remove(dir / "out.avi");
            continue;
        }
        EXPECT_EQ(r.result, repair::Result::Stopped);
        EXPECT_FALSE(fs::exists(dir / "out.avi"));
    }
    // A disk that fails: every write of the new file in turn, sampled.
    FaultyFileSystem faulty;
    faulty.setSyncToDisk(false);
    options.fileSystem = &faulty;
    faulty.failAt(0);
    FakeWindow clean(utf8FromPath(dir / "broken.avi"));
    ASSERT_EQ(rebuild::run(clean, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", options, kLimit).result,
              repair::Result::Completed);
    fs::remove(dir / "out.avi");
    const std::uint64_t operations = faulty.operations();
    for (std::uint64_t k = 1; k <= operations; k += std::max<std::uint64_t>(1, operations / 60)) {
        SCOPED_TRACE(k);
        faulty.reset();
        faulty.failAt(k);
        FakeWindow window(utf8FromPath(dir / "broken.avi"));
        const repair::Report r =
            rebuild::run(window, dir / "broken.avi", dir / "ref.avi", dir / "out.avi", options, kLimit);
        if (r.result == repair::Result::Completed) {
            expectSegmented(dir / "out.avi", f.bytes, f.chunks, kLimit);
            fs::remove(dir / "out.avi");
        } else {
            EXPECT_FALSE(fs::exists(dir / "out.avi"));
        }
        EXPECT_EQ(readFile(dir / "broken.avi"), f.bytes);
    }
}

}  // namespace
}  // namespace tolvane::test

// The undo file: a repair with one, then undo, gives back the original byte
// for byte; undo refuses a file changed since, and an undo file that is cut
// short or damaged, without changing anything; no repair starts where the
// undo file cannot be written, and none writes over anything already under
// its name.
#include "repair/undo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "avi/endian.h"
#include "repair/checksums.h"
#include "repair/repair.h"
#include "support/avi_builder.h"
#include "support/fake_window.h"
#include "support/faulty_fs.h"
#include "support/odml_builder.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using repair::UndoReason;
using repair::UndoResult;

// ---------------------------------------------------------------------------
// The damage table.

AviBuilder pairs(int n) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream(audioStream(8000, 0, 1));
    for (int i = 0; i < n; ++i) b.chunk("00dc", 301 + 10 * i, i % 5 == 0 ? 0x00 : 0x40).chunk("01wb", 320);
    return b;
}

OdmlBuilder segments(int count) {
    OdmlBuilder b({{.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25}, audioStream(8000, 0, 1)});
    for (int s = 0; s < count; ++s) {
        if (s > 0) b.newSegment();
        for (int i = 0; i < 6; ++i)
            b.chunk("00dc", 120 + 8 * i + 5 * s, i == 0 ? 0x00 : 0x40).chunk("01wb", 64);
    }
    return b;
}

struct Damaged {
    const char* name;
    std::function<Bytes()> make;
    bool grows;  // the repair makes the file longer
};

const Damaged kDamaged[] = {
    {"index_lost", [] { return pairs(8).build(); }, true},
    {"old_index_and_a_damaged_stretch",
     [] {
         AviBuilder b = pairs(3);
         b.raw(Bytes(777, 'x'));
         b.chunk("00dc", 200).chunk("01wb", 100).withIndex();
         return b.build();
     },
     false},
    {"zero_tail",
     [] {
         AviBuilder b = pairs(5);
         b.trailer(Bytes(64 * 1024, 0));
         return b.build();
     },
     false},
    {"garbage_tail",
     [] {
         AviBuilder b = pairs(5);
         b.trailer(Bytes(5000, 'q'));
         return b.build();
     },
     false},
    {"one_wrong_length",
     [] {
         AviBuilder b = pairs(6);
         b.withIndex();
         Bytes f = b.build();
         set32(f, 48, 99);  // dwTotalFrames
         return f;
     },
     false},
    // Cut off 100 bytes into the last chunk's data: the index goes where
    // that chunk would have ended, and the file grows.
    {"cut_in_the_last_chunk",
     [] {
         AviBuilder b = pairs(4);
         b.chunk("00dc", 1000);
         Bytes f = b.build();
         f.resize(static_cast<std::size_t>(b.movieBase() + b.chunks().back().offset + 8 + 100));
         set32(f, 48, 0);  // dwTotalFrames, as a recorder that died leaves it
         return f;
     },
     true},
    // AVI 2.0: indexes, sizes and frame counts written in every segment.
    {"avi_2_0_cut_in_the_last_segment",
     [] {
         OdmlBuilder b = segments(3);
         Bytes f = b.build().flat();
         f.resize(static_cast<std::size_t>(b.chunks().back().pos + 20));
         return f;
     },
     true},
    {"avi_2_0_indexes_lost",
     [] {
         OdmlBuilder b = segments(3);
         b.standardIndexes(false).legacyIndex(false);
         return b.build().flat();
     },
     true},
};

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

class Undo : public testing::Test {
protected:
    repair::Report repairWithUndo(avi::FileSystem* files = nullptr) {
        repair::Options options;
        options.tempPath = dir / "~temp.idx";
        options.undoPath = undoFile;
        options.fileSystem = files;
        FakeWindow w(utf8FromPath(movie));
        const repair::Report report = repair::run(w, w.path(), options);
        lines = w.lines;
        return report;
    }
    repair::UndoReport undo(avi::FileSystem& files = avi::FileSystem::real()) {
        return repair::undo(files, movie, undoFile);
    }

    TempDir dir;
    fs::path movie = dir / "movie.avi";
    fs::path undoFile = dir / "movie.avi.tolvane-undo";
    std::vector<std::string> lines;
};

class UndoOfADamagedFile : public Undo, public testing::WithParamInterface<Damaged> {};

TEST_P(UndoOfADamagedFile, GivesBackTheOriginalByteForByte) {
    const Bytes original = GetParam().make();
    writeFile(movie, original);
    const repair::Report report = repairWithUndo();
    ASSERT_EQ(report.result, repair::Result::Completed) << testing::PrintToString(lines);
    ASSERT_TRUE(report.changed);
    ASSERT_EQ(report.undoFile, undoFile);
    ASSERT_TRUE(fs::exists(undoFile));
    const Bytes repaired = readFile(movie);
    ASSERT_NE(repaired, original);
    EXPECT_EQ(repaired.size() > original.size(), GetParam().grows)
        << repaired.size() << " " << original.size();

    const repair::UndoReport undone = undo();
    ASSERT_EQ(undone.result, UndoResult::Restored) << undone.detail;
    EXPECT_TRUE(undone.repairFinished);
    EXPECT_EQ(readFile(movie), original);
    EXPECT_EQ(undone.fileSize, original.size());
    EXPECT_EQ(undone.removedBytes, repaired.size() - original.size());
    EXPECT_FALSE(fs::exists(undoFile));

    // Nothing left to undo.
    EXPECT_EQ(undo().reason, UndoReason::NoUndoFile);
    EXPECT_EQ(readFile(movie), original);
}

INSTANTIATE_TEST_SUITE_P(Damages, UndoOfADamagedFile, testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Undo, NoUndoFileForAFileTheRepairLeavesAlone) {
    AviBuilder b = pairs(6);
    b.withIndex();
    writeFile(movie, b.build());
    // Once repaired, a file is all a repair would make it.
    ASSERT_EQ(repairWithUndo().result, repair::Result::Completed);
    fs::remove(undoFile);
    const Bytes healthy = readFile(movie);
    const repair::Report report = repairWithUndo();
    ASSERT_EQ(report.result, repair::Result::Completed);
    EXPECT_FALSE(report.changed);
    EXPECT_FALSE(report.undoFile);
    EXPECT_FALSE(fs::exists(undoFile));
    EXPECT_EQ(readFile(movie), healthy);
}

// ---------------------------------------------------------------------------
// A file changed after the repair.

struct Change {
    const char* name;
    // Changes the repaired file; `original` is its size before the repair,
    // `written` the offset of a byte the repair wrote inside it.
    std::function<void(Bytes&, std::size_t original, std::size_t written)> apply;
};

const Change kChanges[] = {
    {"a_written_byte", [](Bytes& f, std::size_t, std::size_t at) { f[at] ^= 0x5A; }},
    {"an_appended_byte", [](Bytes& f, std::size_t original, std::size_t) { f[original + 3] ^= 0x01; }},
    {"longer", [](Bytes& f, std::size_t, std::size_t) { f.push_back(0); }},
    {"shorter_but_not_the_original_size", [](Bytes& f, std::size_t, std::size_t) { f.pop_back(); }},
    {"shorter_than_the_original",
     [](Bytes& f, std::size_t original, std::size_t) { f.resize(original - 1); }},
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class UndoOfAChangedFile : public Undo, public testing::WithParamInterface<Change> {};

TEST_P(UndoOfAChangedFile, IsRefusedAndChangesNothing) {
    // Cut in its last chunk: the repair writes inside the file and appends.
    const Bytes original = kDamaged[5].make();
    writeFile(movie, original);
    ASSERT_EQ(repairWithUndo().result, repair::Result::Completed);
    Bytes changed = readFile(movie);
    // dwTotalFrames, which the repair corrected.
    ASSERT_NE(get32(changed, 48), get32(original, 48));
    GetParam().apply(changed, original.size(), 48);
    writeFile(movie, changed);
    const Bytes undoBytes = readFile(undoFile);

    const repair::UndoReport undone = undo();
    EXPECT_EQ(undone.result, UndoResult::Refused);
    EXPECT_EQ(undone.reason, UndoReason::FileChanged) << undone.detail;
    EXPECT_FALSE(undone.detail.empty());
    EXPECT_EQ(readFile(movie), changed);
    EXPECT_EQ(readFile(undoFile), undoBytes);
}

INSTANTIATE_TEST_SUITE_P(Changes, UndoOfAChangedFile, testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Undo files cut short or damaged. Each is refused before anything is put
// back: the file stays as the repair left it, the undo file as it is.

// The records of an undo file: offset, type, total length.
struct RecordAt {
    std::size_t at;
    std::string type;
    std::size_t size;
};

std::vector<RecordAt> recordsOf(const Bytes& u) {
    std::vector<RecordAt> out;
    for (std::size_t at = 8; at + 8 <= u.size();) {
        const std::size_t size = 8 + avi::getU32(u.data() + at + 4) + 4;
        out.push_back({at, std::string(u.begin() + at, u.begin() + at + 4), size});
        at += size;
    }
    return out;
}

const RecordAt& find(const std::vector<RecordAt>& records, const std::string& type, int nth = 0) {
    for (const RecordAt& r : records)
        if (r.type == type && nth-- == 0) return r;
    throw std::runtime_error("no record " + type);
}

// Sets a record's checksum right again after a change to it.
void reseal(Bytes& u, const RecordAt& r) {
    const std::uint32_t crc = repair::crc32(u.data() + r.at, r.size - 4);
    avi::putU32(u.data() + r.at + r.size - 4, crc);
}

struct Damage {
    const char* name;
    std::function<void(Bytes&, const std::vector<RecordAt>&)> apply;
    UndoReason reason;
};

const Damage kUndoDamages[] = {
    {"empty", [](Bytes& u, const auto&) { u.clear(); }, UndoReason::UndoNotUndo},
    {"cut_in_the_magic", [](Bytes& u, const auto&) { u.resize(5); }, UndoReason::UndoNotUndo},
    {"only_the_magic", [](Bytes& u, const auto&) { u.resize(8); }, UndoReason::UndoTruncated},
    {"cut_in_head", [](Bytes& u, const auto& r) { u.resize(find(r, "HEAD").at + 20); },
     UndoReason::UndoTruncated},
    {"cut_after_head", [](Bytes& u, const auto& r) { u.resize(find(r, "SAVE").at); },
     UndoReason::UndoTruncated},
    {"cut_in_a_save", [](Bytes& u, const auto& r) { u.resize(find(r, "SAVE", 1).at + 30); },
     UndoReason::UndoTruncated},
    {"cut_before_ready", [](Bytes& u, const auto& r) { u.resize(find(r, "REDY").at); },
     UndoReason::UndoTruncated},
    {"cut_in_ready", [](Bytes& u, const auto& r) { u.resize(find(r, "REDY").at + 12); },
     UndoReason::UndoTruncated},
    {"another_magic", [](Bytes& u, const auto&) { u[3] = 'X'; }, UndoReason::UndoNotUndo},
    {"flipped_in_head", [](Bytes& u, const auto& r) { u[find(r, "HEAD").at + 17] ^= 0x10; },
     UndoReason::UndoCorrupt},
    {"flipped_saved_byte", [](Bytes& u, const auto& r) { u[find(r, "SAVE", 1).at + 8 + 12] ^= 0x01; },
     UndoReason::UndoCorrupt},
    {"flipped_checksum",
     [](Bytes& u, const auto& r) { u[find(r, "SAVE").at + find(r, "SAVE").size - 1] ^= 0x80; },
     UndoReason::UndoCorrupt},
    {"flipped_in_ready", [](Bytes& u, const auto& r) { u[find(r, "REDY").at + 9] ^= 0x01; },
     UndoReason::UndoCorrupt},
    {"flipped_in_done", [](Bytes& u, const auto& r) { u[find(r, "DONE").at + 20] ^= 0x01; },
     UndoReason::UndoCorrupt},
    {"huge_record_length",
     [](Bytes& u, const auto& r) { avi::putU32(u.data() + find(r, "SAVE").at + 4, 0xFFFFFFF0u); },
     UndoReason::UndoTruncated},
    {"garbage_behind_done",
     [](Bytes& u, const auto&) {
         const Bytes more(20, 0x33);
         u.insert(u.end(), more.begin(), more.end());
     },
     UndoReason::UndoTruncated},
    {"a_second_done",
     [](Bytes& u, const auto& r) {
         const RecordAt& done = find(r, "DONE");
         u.insert(u.end(), u.begin() + done.at, u.begin() + done.at + done.size);
     },
     UndoReason::UndoCorrupt},
    // Sealed again, so that only the sense of the fields can tell.
    {"newer_version",
     [](Bytes& u, const auto& r) {
         avi::putU32(u.data() + find(r, "HEAD").at + 8, 2);
         reseal(u, find(r, "HEAD"));
     },
     UndoReason::UndoNewer},
    {"a_saved_range_beyond_the_original_end",
     [](Bytes& u, const auto& r) {
         const RecordAt& save = find(r, "SAVE", 1);
         avi::putU64(u.data() + save.at + 8, 0x7FFFFFFFFFFFull);
         reseal(u, save);
     },
     UndoReason::UndoCorrupt},
    {"saved_ranges_out_of_order",
     [](Bytes& u, const auto& r) {
         const RecordAt& save = find(r, "SAVE", 1);
         avi::putU64(u.data() + save.at + 8, 0);
         reseal(u, save);
     },
     UndoReason::UndoCorrupt},
    {"a_saved_byte_sealed_again",
     [](Bytes& u, const auto& r) {
         const RecordAt& save = find(r, "SAVE");
         u[save.at + 8 + 12] ^= 0x01;
         reseal(u, save);
     },
     UndoReason::UndoCorrupt},
    {"ready_missing",
     [](Bytes& u, const auto& r) {
         const RecordAt& ready = find(r, "REDY");
         u.erase(u.begin() + ready.at, u.begin() + ready.at + ready.size);
     },
     UndoReason::UndoCorrupt},
    {"an_unknown_record",
     [](Bytes& u, const auto& r) {
         const RecordAt& done = find(r, "DONE");
         std::memcpy(u.data() + done.at, "ZZZZ", 4);
         reseal(u, done);
     },
     UndoReason::UndoCorrupt},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedUndoFile : public Undo, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedUndoFile, IsRefusedAndNothingIsPutBack) {
    // AVI 2.0: several saved ranges, and the file grew.
    writeFile(movie, kDamaged[6].make());
    ASSERT_EQ(repairWithUndo().result, repair::Result::Completed);
    const Bytes repaired = readFile(movie);
    Bytes u = readFile(undoFile);
    const auto records = recordsOf(u);
    ASSERT_GE(records.size(), 5u);
    ASSERT_EQ(records.back().type, "DONE");
    GetParam().apply(u, records);
    writeFile(undoFile, u);

    const repair::UndoReport undone = undo();
    EXPECT_EQ(undone.result, UndoResult::Refused);
    EXPECT_EQ(undone.reason, GetParam().reason) << undone.detail;
    EXPECT_EQ(readFile(movie), repaired);
    EXPECT_EQ(readFile(undoFile), u);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedUndoFile, testing::ValuesIn(kUndoDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// What a repair that died during its last write leaves: the end record cut
// off part way, or not there at all. Everything needed to roll back is in
// front of it, and undo does.
TEST_F(Undo, AnEndRecordCutOffIsAnInterruptedRepair) {
    const Bytes original = kDamaged[6].make();
    for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{30}}) {
        SCOPED_TRACE("bytes of DONE kept: " + std::to_string(keep));
        writeFile(movie, original);
        fs::remove(undoFile);
        ASSERT_EQ(repairWithUndo().result, repair::Result::Completed);
        Bytes u = readFile(undoFile);
        u.resize(recordsOf(u).back().at + keep);
        writeFile(undoFile, u);
        const repair::UndoReport undone = undo();
        ASSERT_EQ(undone.result, UndoResult::Restored) << undone.detail;
        EXPECT_FALSE(undone.repairFinished);
        EXPECT_EQ(readFile(movie), original);
    }
}

// ---------------------------------------------------------------------------
// The undo file's own place.

TEST_F(Undo, IsNeverWrittenOverAnythingUnderItsName) {
    const Bytes original = kDamaged[0].make();
    const fs::path other = dir / "someone-elses";
    const Bytes otherBytes = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* name;
        // False where this system cannot make it (Wine makes no symbolic links).
        std::function<bool()> make;
    };
    std::error_code ec;
    const Case cases[] = {
        {"a_file", [&] { return writeFile(undoFile, otherBytes), true; }},
        {"a_link_to_a_file", [&] { return fs::create_symlink(other, undoFile, ec), !ec; }},
        {"a_dangling_link", [&] { return fs::create_symlink(dir / "nowhere", undoFile, ec), !ec; }},
        {"a_directory", [&] { return fs::create_directory(undoFile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(movie, original);
        writeFile(other, otherBytes);
        if (!c.make()) {
            std::printf("%s: cannot be made here (%s)\n", c.name, ec.message().c_str());
            continue;
        }
        const repair::Report report = repairWithUndo();
        EXPECT_EQ(report.result, repair::Result::Refused);
        EXPECT_EQ(report.reason, repair::Reason::UndoExists);
        EXPECT_FALSE(report.undoFile);
        EXPECT_EQ(readFile(movie), original);
        EXPECT_EQ(readFile(other), otherBytes);
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
        fs::remove_all(undoFile);
    }
}

TEST_F(Undo, ReadsNoUndoFileThroughALink) {
    const Bytes original = kDamaged[0].make();
    writeFile(movie, original);
    ASSERT_EQ(repairWithUndo().result, repair::Result::Completed);
    const Bytes repaired = readFile(movie);
    const fs::path elsewhere = dir / "elsewhere";
    fs::rename(undoFile, elsewhere);
    std::error_code ec;
    fs::create_symlink(elsewhere, undoFile, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(undo().reason, UndoReason::UndoNotOwn);
    EXPECT_EQ(readFile(movie), repaired);
}

// A full disk, or any other failure, while the undo file is written: the
// repair does not start, and leaves no undo file behind. Once the file has
// been written, a failure of the end record leaves an undo file that still
// rolls the repair back.
TEST_F(Undo, NoRepairWhereTheUndoFileCannotBeWritten) {
    const Bytes original = kDamaged[6].make();
    writeFile(movie, original);
    FaultyFileSystem files;
    files.setSyncToDisk(false);
    std::vector<std::uint64_t> undoOps;
    std::uint64_t firstMovieWrite = 0;
    files.beforeOperation = [&](std::uint64_t k, FsOp op, const fs::path& file) {
        if (file == undoFile) undoOps.push_back(k);
        if (file == movie && op == FsOp::Write && firstMovieWrite == 0) firstMovieWrite = k;
    };
    ASSERT_EQ(repairWithUndo(&files).result, repair::Result::Completed);
    files.beforeOperation = nullptr;
    ASSERT_GE(undoOps.size(), 8u);

    unsigned before = 0, after = 0;
    for (const std::uint64_t k : undoOps) {
        SCOPED_TRACE("operation " + std::to_string(k) + " fails");
        writeFile(movie, original);
        fs::remove(undoFile);
        const auto stamp = fs::last_write_time(movie);
        files.reset();
        files.failAt(k);
        const repair::Report report = repairWithUndo(&files);
        files.failAt(0);
        ASSERT_TRUE(files.failedOp()) << "the run ended before operation " << k;
        if (k < firstMovieWrite) {
            ++before;
            EXPECT_EQ(report.result, repair::Result::Failed);
            EXPECT_EQ(report.reason, repair::Reason::UndoUnwritable) << testing::PrintToString(lines);
            EXPECT_FALSE(report.changed);
            EXPECT_EQ(readFile(movie), original);
            EXPECT_EQ(fs::last_write_time(movie), stamp);
            EXPECT_FALSE(fs::exists(undoFile));
        } else {
            ++after;
            EXPECT_EQ(report.result, repair::Result::Completed) << testing::PrintToString(lines);
            const repair::UndoReport undone = undo();
            ASSERT_EQ(undone.result, UndoResult::Restored) << undone.detail;
            EXPECT_EQ(readFile(movie), original);
        }
        EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
    }
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
}

// A file that another program changes after the undo file was written,
// just before the repair's first write: nothing is written to it, and the
// undo file, which describes a repair that never happened, goes.
TEST_F(Undo, NoUndoFileLeftWhereTheFileChangedBeforeTheFirstWrite) {
    const Bytes original = kDamaged[0].make();
    writeFile(movie, original);
    // Seen by the check at the first write even where the clock is coarse.
    fs::last_write_time(movie, fs::last_write_time(movie) - std::chrono::hours(1));
    FaultyFileSystem files;
    files.setSyncToDisk(false);
    bool appended = false;
    // When the undo file is flushed: everything is read and saved, and the
    // first write is next.
    files.beforeOperation = [&](std::uint64_t, FsOp op, const fs::path& file) {
        if (op == FsOp::Sync && file == undoFile && !appended) {
            appended = true;
            std::ofstream(movie, std::ios::binary | std::ios::app) << "00dc";
        }
    };
    const repair::Report report = repairWithUndo(&files);
    ASSERT_TRUE(appended);
    EXPECT_EQ(report.result, repair::Result::Failed);
    EXPECT_EQ(report.reason, repair::Reason::FileChanged);
    EXPECT_FALSE(report.undoFile);
    EXPECT_FALSE(fs::exists(undoFile));
    Bytes expected = original;
    for (const char c : std::string("00dc")) expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(readFile(movie), expected);
}

// An undo cut off after any of its writes (a failure, here: the one write
// or truncation fails half way) is run again and ends with the original.
TEST_F(Undo, AnUndoThatFailedPartWayIsRunAgain) {
    const Bytes original = kDamaged[6].make();
    writeFile(movie, original);
    ASSERT_EQ(repairWithUndo().result, repair::Result::Completed);
    const Bytes repaired = readFile(movie);
    const Bytes undoBytes = readFile(undoFile);

    FaultyFileSystem files;
    files.setSyncToDisk(false);
    std::vector<std::pair<std::uint64_t, FsOp>> changing;  // the operations that change the file
    files.beforeOperation = [&](std::uint64_t k, FsOp op, const fs::path& file) {
        if (file == movie && (op == FsOp::Write || op == FsOp::Truncate || op == FsOp::Sync))
            changing.emplace_back(k, op);
    };
    ASSERT_EQ(undo(files).result, UndoResult::Restored);
    files.beforeOperation = nullptr;
    EXPECT_GE(changing.size(), 3u);
    for (const auto& [k, op] : changing) {
        SCOPED_TRACE("operation " + std::to_string(k) + " (" + fsOpName(op) + ") fails");
        writeFile(movie, repaired);
        writeFile(undoFile, undoBytes);
        files.reset();
        files.failAt(k);
        const repair::UndoReport first = undo(files);
        files.failAt(0);
        EXPECT_EQ(first.result, UndoResult::Failed);
        EXPECT_TRUE(fs::exists(undoFile));
        const repair::UndoReport again = undo();
        ASSERT_EQ(again.result, UndoResult::Restored) << again.detail;
        EXPECT_EQ(readFile(movie), original);
        EXPECT_FALSE(fs::exists(undoFile));
    }
}

// ---------------------------------------------------------------------------
// The checksums, against the published test vectors.

std::string hex(const repair::Sha256::Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : d) s += {digits[b >> 4], digits[b & 15]};
    return s;
}

TEST(Checksums, KnownAnswersFedInAnyPieces) {
    struct Vector {
        std::string text;
        const char* sha256;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
            repair::Sha256 sha;
            for (std::size_t at = 0; at < v.text.size(); at += piece)
                sha.add(v.text.data() + at, std::min(piece, v.text.size() - at));
            EXPECT_EQ(hex(sha.finish()), v.sha256) << v.text.size() << " bytes in pieces of " << piece;
        }
    }
    EXPECT_EQ(repair::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(repair::crc32("56789", 5, repair::crc32("1234", 4)), 0xCBF43926u);
}

}  // namespace
}  // namespace tolvane::test

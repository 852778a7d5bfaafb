// The file layer's end-of-file rules, held against both implementations.
//
// The walks stop on the end-of-file indicator, so the fast block reader
// must behave exactly like buffered stdio: a short read fills the start of
// the buffer and leaves the rest alone, a read that ends on the last byte
// does not raise the indicator, every seek clears it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "avi/file.h"
#include "support/avi_builder.h"

namespace tolvane::avi {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr std::uint8_t kUntouched = 0xCC;
constexpr std::size_t kFileSize = 100;

// Distinct, non-zero bytes, so that a read from the wrong place or a gap
// that is not zero shows.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x10 + (i * 7) % 0xE0);
    return b;
}

// What a read of `n` bytes into a buffer pre-filled with kUntouched must
// leave there: `delivered` bytes, then the untouched rest.
Bytes expectBuffer(const Bytes& delivered, std::size_t n) {
    Bytes out(n, kUntouched);
    std::copy(delivered.begin(), delivered.end(), out.begin());
    return out;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

const char* backendName(Backend b) { return b == Backend::Fast ? "Fast" : "Stdio"; }

class FileBackends : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        content_ = pattern(kFileSize);
        path_ = dir_ / "data.bin";
        writeFile(path_, content_);
    }
    std::unique_ptr<File> open(OpenMode mode) {
        auto f = openWith(GetParam(), path_, mode);
        EXPECT_NE(f, nullptr);
        return f;
    }

    TempDir dir_;
    fs::path path_;
    Bytes content_;
};

INSTANTIATE_TEST_SUITE_P(Both, FileBackends, testing::Values(Backend::Fast, Backend::Stdio),
                         [](const testing::TestParamInfo<Backend>& i) { return backendName(i.param); });

// ---------------------------------------------------------------------------
// Reads at a position, from a fresh seek.

struct ReadCase {
    const char* what;
    std::uint64_t at;
    std::size_t n;
    std::size_t got;
    bool eof;
};

const ReadCase kReads[] = {
    {"inside", 0, 10, 10, false},
    {"the whole file", 0, 100, 100, false},
    {"ends exactly on the last byte", 90, 10, 10, false},
    {"the last byte alone", 99, 1, 1, false},
    {"one byte more than the file", 0, 101, 100, true},
    {"runs over the end", 95, 10, 5, true},
    {"starts on the last byte, runs over", 99, 4, 1, true},
    {"at the end", 100, 4, 0, true},
    {"beyond the end", 1000, 4, 0, true},
    {"far beyond the end", 0xFFFFFFF8u, 8, 0, true},
    {"nothing asked at the end", 100, 0, 0, false},
};

TEST_P(FileBackends, ReadTable) {
    auto f = open(OpenMode::Read);
    ASSERT_TRUE(f);
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(f->seek(c.at));
        EXPECT_FALSE(f->eof());
        Bytes buf(c.n, kUntouched);
        EXPECT_EQ(f->read(buf.data(), c.n), c.got);
        EXPECT_EQ(f->eof(), c.eof);
        const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(c.at, kFileSize));
        EXPECT_EQ(buf, expectBuffer(slice(content_, from, c.got), c.n));
        EXPECT_EQ(f->tell(), c.at + c.got);
        EXPECT_FALSE(f->failed());
    }
}

// A look delivers what the same read would, and leaves the position and the
// indicator as it would; a look in between reads does not disturb them.
TEST_P(FileBackends, LookTable) {
    auto f = open(OpenMode::Read);
    ASSERT_TRUE(f);
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.what);
        const std::span<const std::uint8_t> look = f->look(c.at, c.n);
        const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(c.at, kFileSize));
        EXPECT_EQ(Bytes(look.begin(), look.end()), slice(content_, from, c.got));
        EXPECT_EQ(f->eof(), c.eof);
        EXPECT_EQ(f->tell(), c.at + c.got);
        EXPECT_FALSE(f->failed());
        // The next read goes on from where the look ended.
        std::uint8_t next = kUntouched;
        ASSERT_TRUE(f->seekRelative(0));
        const bool more = c.at + c.got < kFileSize;
        EXPECT_EQ(f->read(&next, 1), more ? 1u : 0u);
        if (more) {
            EXPECT_EQ(next, content_[c.at + c.got]);
        }
    }
}

TEST_P(FileBackends, ConsecutiveReadsContinueAndOnlyTheShortOneSetsEof) {
    auto f = open(OpenMode::Read);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), kFileSize);
    EXPECT_EQ(f->tell(), 0u);
    Bytes a(60), b(40);
    EXPECT_EQ(f->read(a.data(), 60), 60u);
    EXPECT_FALSE(f->eof());
    EXPECT_EQ(f->read(b.data(), 40), 40u);
    EXPECT_FALSE(f->eof()) << "a read ending on the last byte must not set end-of-file";
    EXPECT_EQ(a, slice(content_, 0, 60));
    EXPECT_EQ(b, slice(content_, 60, 40));
    std::uint8_t one = kUntouched;
    EXPECT_EQ(f->read(&one, 1), 0u);
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(one, kUntouched);
    EXPECT_EQ(f->tell(), kFileSize);
}

TEST_P(FileBackends, EverySeekClearsEofAndMayGoBeyondTheEnd) {
    auto f = open(OpenMode::Read);
    ASSERT_TRUE(f);
    std::array<std::uint8_t, 8> buf{};

    auto raiseEof = [&] {
        ASSERT_TRUE(f->seek(96));
        f->read(buf.data(), buf.size());
        ASSERT_TRUE(f->eof());
    };

    raiseEof();
    EXPECT_TRUE(f->seek(96));  // the same place
    EXPECT_FALSE(f->eof());

    raiseEof();
    EXPECT_TRUE(f->seek(5000));  // beyond the end: allowed, not an error
    EXPECT_FALSE(f->eof());
    EXPECT_EQ(f->tell(), 5000u);
    buf.fill(kUntouched);
    EXPECT_EQ(f->read(buf.data(), 4), 0u);
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(buf, (std::array<std::uint8_t, 8>{kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                                                kUntouched, kUntouched, kUntouched}));

    raiseEof();
    EXPECT_TRUE(f->seekRelative(4));
    EXPECT_FALSE(f->eof());
    EXPECT_EQ(f->tell(), 104u);

    raiseEof();
    EXPECT_TRUE(f->seek(0));
    EXPECT_FALSE(f->eof());
    EXPECT_EQ(f->read(buf.data(), 8), 8u);
    EXPECT_FALSE(f->eof());
}

// The header walk reads "strh", skips its size with +4 and reads the block.
TEST_P(FileBackends, RelativeSeekSkipsFourBytes) {
    auto f = open(OpenMode::Read);
    ASSERT_TRUE(f);
    std::array<std::uint8_t, 4> id{};
    ASSERT_TRUE(f->seek(10));
    ASSERT_EQ(f->read(id.data(), 4), 4u);
    ASSERT_TRUE(f->seekRelative(4));
    EXPECT_EQ(f->tell(), 18u);
    Bytes block(8);
    ASSERT_EQ(f->read(block.data(), 8), 8u);
    EXPECT_EQ(block, slice(content_, 18, 8));
    // Past the end, a relative seek is as good as an absolute one.
    ASSERT_TRUE(f->seek(98));
    ASSERT_TRUE(f->seekRelative(4));
    EXPECT_EQ(f->tell(), 102u);
    EXPECT_EQ(f->read(block.data(), 1), 0u);
    EXPECT_TRUE(f->eof());
}

TEST_P(FileBackends, ReadOfMissingFileFailsToOpen) {
    EXPECT_EQ(openWith(GetParam(), dir_ / "missing.avi", OpenMode::Read), nullptr);
    EXPECT_EQ(openWith(GetParam(), dir_ / "missing.avi", OpenMode::ReadWrite), nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "missing.avi")) << "opening an existing file must never create one";
}

#if defined(_WIN32)
// Windows opens folders and devices through the same call as files, and
// lets an administrator (and Wine running as root) write a file marked
// read-only: both backends look at what they opened before they hand it out.
TEST_P(FileBackends, OnlyFilesOpenAndOnlyWritableOnesForWriting) {
    fs::create_directory(dir_ / "folder.avi");
    writeFile(dir_ / "marked.avi", pattern(16));
    fs::permissions(dir_ / "marked.avi", fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_TRUE(GetFileAttributesW((dir_ / "marked.avi").c_str()) & FILE_ATTRIBUTE_READONLY);

    struct Case {
        const char* what;
        fs::path path;
        OpenError read;       // what an open for reading says
        OpenError readWrite;  // what an open for writing says
    };
    const Case cases[] = {
        {"a folder", dir_ / "folder.avi", OpenError::Directory, OpenError::Directory},
        {"the null device", "NUL", OpenError::NotRegular, OpenError::NotRegular},
        {"a file marked read-only", dir_ / "marked.avi", OpenError::None, OpenError::NoPermission},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [mode, expected] :
             {std::pair{OpenMode::Read, c.read}, std::pair{OpenMode::ReadWrite, c.readWrite}}) {
            OpenError why = OpenError::None;
            auto f = openWith(GetParam(), c.path, mode, &why);
            EXPECT_EQ(f != nullptr, expected == OpenError::None);
            EXPECT_EQ(why, expected);
        }
    }
    EXPECT_EQ(readFile(dir_ / "marked.avi"), pattern(16));
}
#endif

// ---------------------------------------------------------------------------
// Writes.

TEST_P(FileBackends, WriteInsideTheFileIsSeenByTheNextRead) {
    auto f = open(OpenMode::ReadWrite);
    ASSERT_TRUE(f);
    const Bytes text{'A', 'B', 'C', 'D'};
    ASSERT_TRUE(f->seek(10));
    ASSERT_TRUE(f->write(text.data(), text.size()));
    EXPECT_EQ(f->tell(), 14u);
    EXPECT_EQ(f->size(), kFileSize);

    Bytes expect = content_;
    std::copy(text.begin(), text.end(), expect.begin() + 10);
    Bytes buf(8);
    ASSERT_TRUE(f->seek(8));
    ASSERT_EQ(f->read(buf.data(), 8), 8u);
    EXPECT_EQ(buf, slice(expect, 8, 8));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readFile(path_), expect);
}

TEST_P(FileBackends, WriteBeyondTheEndExtendsAndTheGapReadsAsZeros) {
    auto f = open(OpenMode::ReadWrite);
    ASSERT_TRUE(f);
    const Bytes tail{'i', 'd', 'x', '1'};
    ASSERT_TRUE(f->seek(150));
    ASSERT_TRUE(f->write(tail.data(), tail.size()));
    EXPECT_EQ(f->tell(), 154u);
    EXPECT_EQ(f->size(), 154u);

    Bytes expect = content_;
    expect.resize(150, 0);
    expect.insert(expect.end(), tail.begin(), tail.end());

    // One read across the old end (for the fast reader: from the file as
    // opened into the bytes written since) and over the new end.
    Bytes buf(64, kUntouched);
    ASSERT_TRUE(f->seek(96));
    EXPECT_EQ(f->read(buf.data(), 64), 58u);
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(buf, expectBuffer(slice(expect, 96, 58), 64));

    // Exactly to the new end: no end-of-file.
    ASSERT_TRUE(f->seek(150));
    Bytes four(4);
    EXPECT_EQ(f->read(four.data(), 4), 4u);
    EXPECT_FALSE(f->eof());
    EXPECT_EQ(four, tail);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readFile(path_), expect);
}

TEST_P(FileBackends, AppendAtTheEndAndReadBack) {
    auto f = open(OpenMode::ReadWrite);
    ASSERT_TRUE(f);
    const Bytes more = pattern(10);
    ASSERT_TRUE(f->seek(kFileSize));
    ASSERT_TRUE(f->write(more.data(), more.size()));
    EXPECT_EQ(f->size(), kFileSize + 10);
    Bytes buf(12, kUntouched);
    ASSERT_TRUE(f->seek(98));
    EXPECT_EQ(f->read(buf.data(), 12), 12u);
    EXPECT_FALSE(f->eof());
    Bytes expect = slice(content_, 98, 2);
    expect.insert(expect.end(), more.begin(), more.end());
    EXPECT_EQ(buf, expect);
}

// Bytes past the original end are served from a read-ahead window in the
// fast reader; a write into that window, or next to it, must be seen.
TEST_P(FileBackends, WritesPastTheOriginalEndAreSeenAfterEarlierReadsThere) {
    auto f = open(OpenMode::ReadWrite);
    ASSERT_TRUE(f);
    Bytes expect = content_;
    auto put = [&](std::uint64_t at, const Bytes& b) {
        ASSERT_TRUE(f->seek(at));
        ASSERT_TRUE(f->write(b.data(), b.size()));
        if (expect.size() < at + b.size()) expect.resize(at + b.size(), 0);
        std::copy(b.begin(), b.end(), expect.begin() + static_cast<std::ptrdiff_t>(at));
    };
    auto check = [&](std::uint64_t at, std::size_t n) {
        SCOPED_TRACE(testing::Message() << "read " << n << " at " << at);
        Bytes buf(n, kUntouched);
        ASSERT_TRUE(f->seek(at));
        const std::size_t avail = at >= expect.size() ? 0 : std::min<std::size_t>(n, expect.size() - at);
        EXPECT_EQ(f->read(buf.data(), n), avail);
        EXPECT_EQ(f->eof(), avail < n);
        EXPECT_EQ(buf, expectBuffer(
                           slice(expect, static_cast<std::size_t>(std::min<std::uint64_t>(at, expect.size())),
                                 avail),
                           n));
    };

    put(196, {1, 2, 3, 4});
    check(120, 10);        // brings the region past the old end into view
    put(125, {'X', 'Y'});  // ... then changes it
    check(120, 10);
    put(200, {5, 6, 7, 8});  // just behind what was there when it was read
    check(190, 14);
    check(190, 20);
    put(99, {0xEE, 0xEF, 0xF0});  // across the old end
    check(96, 8);
    put(0, {0xAB});  // inside the original file
    check(0, 2);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readFile(path_), expect);
}

// ---------------------------------------------------------------------------
// The two implementations, driven by the same long sequence of operations on
// two copies of one file, must agree on every result and every byte.

// Runs `steps` random operations at positions from `pick` on the two copies
// "fast.bin" and "stdio.bin" in `dir`, comparing every result.
void expectBackendsAgree(const TempDir& dir, int steps,
                         const std::function<std::uint64_t(std::uint32_t)>& pick) {
    auto fast = openWith(Backend::Fast, dir / "fast.bin", OpenMode::ReadWrite);
    auto stdio = openWith(Backend::Stdio, dir / "stdio.bin", OpenMode::ReadWrite);
    ASSERT_TRUE(fast && stdio);
    ASSERT_EQ(fast->size(), stdio->size());

    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // Every operation starts with a seek: switching between reading and
        // writing on one handle needs one.
        const std::uint64_t at = pick(next(1u << 20));
        ASSERT_EQ(fast->seek(at), stdio->seek(at));
        if (next(4) == 0) {
            ASSERT_EQ(fast->seekRelative(4), stdio->seekRelative(4));
        }
        ASSERT_EQ(fast->tell(), stdio->tell());
        if (next(5) == 0) {
            Bytes data(1 + next(24));
            for (auto& b : data) b = static_cast<std::uint8_t>(next(256));
            ASSERT_EQ(fast->write(data.data(), data.size()), stdio->write(data.data(), data.size()));
        } else {
            const std::size_t n = next(200);
            Bytes a(n, kUntouched), b(n, kUntouched);
            ASSERT_EQ(fast->read(a.data(), n), stdio->read(b.data(), n));
            ASSERT_EQ(a, b);
            ASSERT_EQ(fast->eof(), stdio->eof());
        }
        ASSERT_EQ(fast->tell(), stdio->tell());
        ASSERT_EQ(fast->size(), stdio->size());
    }
    ASSERT_TRUE(fast->close());
    ASSERT_TRUE(stdio->close());
    EXPECT_TRUE(readFile(dir / "fast.bin") == readFile(dir / "stdio.bin")) << "the files differ";
}

TEST(FileBackendsAgree, OnASmallFile) {
    TempDir dir;
    writeFile(dir / "fast.bin", pattern(300));
    writeFile(dir / "stdio.bin", pattern(300));
    expectBackendsAgree(dir, 3000, [](std::uint32_t r) { return r % 500; });
}

// The fast reader maps a large file piece by piece; reads, writes and the
// end of the file met near every MiB boundary of a 20 MiB file must still
// agree with stdio.
TEST(FileBackendsAgree, AcrossMegabyteBoundariesOfALargerFile) {
    TempDir dir;
    constexpr std::uint64_t kMiB = 1u << 20;
    constexpr std::uint64_t kSize = 20 * kMiB + 77;
    for (const char* name : {"fast.bin", "stdio.bin"}) {
        { std::ofstream create(dir / name, std::ios::binary); }
        fs::resize_file(dir / name, kSize);  // sparse: costs little disk
        std::fstream io(dir / name, std::ios::in | std::ios::out | std::ios::binary);
        const Bytes marks = pattern(256);
        for (std::uint64_t k = 1; k <= 20; ++k) {
            io.seekp(static_cast<std::streamoff>(k * kMiB - 128));
            io.write(reinterpret_cast<const char*>(marks.data()), static_cast<std::streamsize>(marks.size()));
        }
        io.seekp(static_cast<std::streamoff>(kSize - 50));
        io.write(reinterpret_cast<const char*>(marks.data()), 50);
        ASSERT_TRUE(io.good());
    }
    expectBackendsAgree(dir, 4000, [&](std::uint32_t r) {
        // Within 150 bytes either side of k MiB, k = 0..21 (past the end too).
        const std::uint64_t k = r % 22;
        const std::uint64_t off = (r >> 5) % 300;
        return k * kMiB + off >= 150 ? k * kMiB + off - 150 : off;
    });
}

// ---------------------------------------------------------------------------
// The real file system: opening for a repair in place, and the lock on the
// temporary index.

TEST(RealFileSystem, ReadWriteOpenIsRefused) {
    TempDir dir;
    writeFile(dir / "readonly.avi", pattern(16));
    fs::permissions(dir / "readonly.avi",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(dir / "folder.avi");

    struct Case {
        const char* what;
        fs::path path;
    };
    const Case cases[] = {
        {"a missing file", dir / "missing.avi"},
        {"a directory", dir / "folder.avi"},
        // Even for root, who could write it: the user marked it read-only.
        {"a file without any write permission (0444)", dir / "readonly.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileSystem::real().open(c.path, OpenMode::ReadWrite), nullptr);
    }
    EXPECT_FALSE(fs::exists(dir / "missing.avi"));
    EXPECT_EQ(readFile(dir / "readonly.avi"), pattern(16));

    // Reading them is another matter: the read-only file opens for reading.
    auto r = FileSystem::real().open(dir / "readonly.avi", OpenMode::Read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size(), 16u);

    // One write permission bit anywhere is enough (Windows has one: the
    // owner's, which clears the read-only attribute).
#if defined(_WIN32)
    fs::permissions(dir / "readonly.avi", fs::perms::owner_write, fs::perm_options::add);
#else
    fs::permissions(dir / "readonly.avi", fs::perms::group_write, fs::perm_options::add);
#endif
    EXPECT_NE(FileSystem::real().open(dir / "readonly.avi", OpenMode::ReadWrite), nullptr);
}

#if !defined(_WIN32)
// A name ending in "avi" may be a named pipe. Opening a pipe for reading waits
// for a writer, which would freeze the window on a keystroke; only regular
// files are opened, and the open must not wait.
TEST(RealFileSystem, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    TempDir dir;
    const fs::path pipe = dir / "pipe.avi";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

    // The opens run on a thread of their own. Should they wait for a writer,
    // this thread becomes that writer after a generous while, so the test
    // fails instead of hanging. (Polling for a reader from a second thread
    // instead would see the moment the refused open holds the pipe before
    // closing it, which is no wait at all.)
    auto opens = std::async(std::launch::async, [&] {
        const bool readRefused = FileSystem::real().open(pipe, OpenMode::Read) == nullptr;
        const bool readWriteRefused = FileSystem::real().open(pipe, OpenMode::ReadWrite) == nullptr;
        return std::make_pair(readRefused, readWriteRefused);
    });
    const bool waited = opens.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (waited) {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    }
    const auto [readRefused, readWriteRefused] = opens.get();
    EXPECT_FALSE(waited) << "the open waited for a writer";
    EXPECT_TRUE(readRefused);
    EXPECT_TRUE(readWriteRefused);
}
#endif

TEST(RealFileSystem, CreateLockedRefusesASecondHolderWithoutTruncatingTheFirst) {
    TempDir dir;
    const fs::path temp = dir / "~temp.idx";
    auto first = FileSystem::real().createLocked(temp);
    ASSERT_NE(first, nullptr);
    const Bytes entries = pattern(40);
    ASSERT_TRUE(first->seek(0));
    ASSERT_TRUE(first->write(entries.data(), entries.size()));
    ASSERT_TRUE(first->sync());

    EXPECT_EQ(FileSystem::real().createLocked(temp), nullptr);
    EXPECT_EQ(readFile(temp), entries) << "the refused second run truncated the first run's entries";

    // The first run still reads back what it wrote.
    Bytes back(40);
    ASSERT_TRUE(first->seek(0));
    EXPECT_EQ(first->read(back.data(), back.size()), 40u);
    EXPECT_EQ(back, entries);

    ASSERT_TRUE(first->close());
    first.reset();

    auto again = FileSystem::real().createLocked(temp);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size(), 0u);
    EXPECT_EQ(fs::file_size(temp), 0u) << "a new run starts with an empty temporary file";
    const Bytes two{1, 2};
    ASSERT_TRUE(again->write(two.data(), two.size()));
    ASSERT_TRUE(again->close());
    EXPECT_EQ(readFile(temp), two);
}

TEST(RealFileSystem, CreateLockedCreatesAMissingFile) {
    TempDir dir;
    auto f = FileSystem::real().createLocked(dir / "~temp.idx");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fs::is_regular_file(dir / "~temp.idx"));
    // Others may remove it while a run holds it (on Windows the name goes
    // with the run's last handle).
    EXPECT_TRUE(FileSystem::real().remove(dir / "~temp.idx"));
    f.reset();
    EXPECT_FALSE(fs::exists(dir / "~temp.idx"));
}

TEST(RealFileSystem, CreateLockedRefusesASymbolicLink) {
    TempDir dir;
    const Bytes precious = pattern(32);
    writeFile(dir / "precious.avi", precious);
    std::error_code ec;
    fs::create_symlink(dir / "precious.avi", dir / "~temp.idx", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(FileSystem::real().createLocked(dir / "~temp.idx"), nullptr);
    EXPECT_EQ(readFile(dir / "precious.avi"), precious);

    // A dangling link must not create its target either.
    fs::create_symlink(dir / "nowhere.bin", dir / "dangling");
    EXPECT_EQ(FileSystem::real().createLocked(dir / "dangling"), nullptr);
    EXPECT_FALSE(fs::exists(dir / "nowhere.bin"));
}

// ---------------------------------------------------------------------------
// A file that another program shortens while we read it. Its bytes are gone:
// a read there ends short and fails, as on a failing disk, and never kills
// the process. Where the system refuses the other program, every byte reads
// as before.

struct Shrink {
    const char* name;
    // Reads before the file is shortened, to set up the way it is read.
    std::function<void(File&)> warmUp;
};

// 64 reads of 8 bytes, `stride` bytes apart, from the start.
std::function<void(File&)> headerReads(std::uint64_t stride) {
    return [stride](File& f) {
        std::uint8_t b[8];
        for (std::uint64_t at = 0; at < 64 * stride; at += stride) {
            f.seek(at);
            f.read(b, 8);
        }
    };
}

const Shrink kShrinks[] = {
    // One header read: a block read at the start.
    {"one_read_at_the_start",
     [](File& f) {
         std::uint8_t b[4];
         f.seek(0);
         f.read(b, 4);
     }},
    // Nothing read yet.
    {"nothing_read_yet", [](File&) {}},
    // Small reads far apart, each served by its own pread.
    {"small_reads_far_apart", headerReads(20000)},
    // Small reads close together, served from a block read ahead of them.
    {"small_reads_close_together", headerReads(3500)},
};

// A file of 2 MiB open on the fast backend, read in the way the case says.
class ShortenedWhileOpen : public testing::TestWithParam<Shrink> {
protected:
    void SetUp() override {
        writeFile(path, content);
        f = openWith(Backend::Fast, path, OpenMode::Read);
        ASSERT_NE(f, nullptr);
        GetParam().warmUp(*f);
    }

    TempDir dir;
    const fs::path path = dir / "shrinking.avi";
    const Bytes content = pattern(2 << 20);
    std::unique_ptr<File> f;
};

TEST_P(ShortenedWhileOpen, ReadsBeyondTheNewEndFailWithoutACrash) {
    ASSERT_FALSE(f->failed());

    std::error_code refused;
    fs::resize_file(path, 4096, refused);  // a whole page: every byte behind it is gone
#if !defined(_WIN32)
    ASSERT_FALSE(refused) << refused.message();
#endif
    if (refused) {
        Bytes behind(100000, kUntouched);
        ASSERT_TRUE(f->seek(1 << 20));
        EXPECT_EQ(f->read(behind.data(), behind.size()), behind.size());
        EXPECT_EQ(behind, slice(content, 1 << 20, behind.size()));
        EXPECT_FALSE(f->failed());
        EXPECT_EQ(fs::file_size(path), content.size());
        return;
    }

    // A small read and a large read, both behind the new end.
    for (std::size_t n : {std::size_t{4}, std::size_t{100000}}) {
        SCOPED_TRACE(n);
        Bytes buffer(n, kUntouched);
        ASSERT_TRUE(f->seek(1 << 20));
        EXPECT_LT(f->read(buffer.data(), n), n);
        EXPECT_TRUE(f->eof());
        EXPECT_TRUE(f->failed());
    }
    // What is still there reads as before.
    Bytes head(16);
    ASSERT_TRUE(f->seek(100));
    EXPECT_EQ(f->read(head.data(), head.size()), head.size());
    EXPECT_EQ(head, slice(content, 100, 16));
}

// A look behind the new end, at bytes not read before the cut: they are
// gone, which it reports as a failed read does. Bytes read before the cut
// may still be shown as they were.
TEST_P(ShortenedWhileOpen, LooksBeyondTheNewEndFailWithoutACrash) {
    // A look before the file is cut.
    const auto before = f->look(1 << 20, 4096);
    EXPECT_EQ(Bytes(before.begin(), before.end()), slice(content, 1 << 20, 4096));
    ASSERT_FALSE(f->failed());

    std::error_code refused;
    fs::resize_file(path, 4096, refused);
    if (refused) GTEST_SKIP() << "the system keeps an open file from being cut: " << refused.message();

    for (std::size_t n : {std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(n);
        const auto look = f->look((1 << 20) + (512 << 10) + 8, n);
        EXPECT_LT(look.size(), n);
        EXPECT_TRUE(f->eof());
        EXPECT_TRUE(f->failed());
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ShortenedWhileOpen, testing::ValuesIn(kShrinks),
                         [](const testing::TestParamInfo<Shrink>& info) { return info.param.name; });

#if !defined(_WIN32)
// A file only partly in the page cache (read before, parts of it dropped
// since): the block read ahead of small reads close together first asks for
// cached bytes only, and gets a short answer where the cache ends. That is
// not the end of the file: the bytes are read again from the disk, and
// every one arrives, also for a look that runs over where the cache ends.
TEST(PartlyCachedFile, SmallReadsCloseTogetherGetEveryByte) {
    TempDir dir;
    const fs::path path = dir / "partly_cached.avi";
    const Bytes content = pattern(4 << 20);
    constexpr std::uint64_t kCached = 32 << 10;
    {
        // Written a page at a time: the cache then holds it in pages it can
        // drop one by one (a single large write may be cached in larger units).
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        for (std::size_t at = 0; at < content.size(); at += 4096)
            ASSERT_EQ(::write(fd, content.data() + at, 4096), 4096);
        ASSERT_EQ(fsync(fd), 0);
        // Every other 32 KiB out of the cache.
        for (std::uint64_t at = kCached; at < content.size(); at += 2 * kCached)
            ASSERT_EQ(posix_fadvise(fd, static_cast<off_t>(at), kCached, POSIX_FADV_DONTNEED), 0);
        void* map = mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::vector<unsigned char> resident(content.size() / 4096);
        ASSERT_EQ(mincore(map, content.size(), resident.data()), 0);
        munmap(map, content.size());
        ::close(fd);
        if ((resident[0] & 1) == 0 || (resident[kCached / 4096] & 1) != 0)
            GTEST_SKIP() << "the system did not drop the pages asked for";
    }
    auto f = openWith(Backend::Fast, path, OpenMode::Read);
    ASSERT_NE(f, nullptr);
    // Through each cached stretch in the scan's steps, the last just before
    // the cache ends; there a header and the key-frame look behind it.
    for (std::uint64_t cacheEnd = kCached; cacheEnd < content.size(); cacheEnd += 2 * kCached) {
        std::vector<std::uint64_t> headers;
        for (std::uint64_t at = cacheEnd - kCached; at < cacheEnd - 100; at += 3500) headers.push_back(at);
        headers.push_back(cacheEnd - 100);
        for (const std::uint64_t at : headers) {
            SCOPED_TRACE(testing::Message() << "header at " << at);
            std::uint8_t b[8];
            ASSERT_TRUE(f->seek(at));
            ASSERT_EQ(f->read(b, 8), 8u);
            ASSERT_EQ(Bytes(b, b + 8), slice(content, at, 8));
            const auto look = f->look(at + 8, 4096);
            ASSERT_EQ(Bytes(look.begin(), look.end()), slice(content, at + 8, 4096));
        }
    }
    EXPECT_FALSE(f->failed());
}

#endif

// The status of an open file: which file it is, its length, its time.
TEST(FileStatus, TellsTheFileAndItsChanges) {
    TempDir dir;
    writeFile(dir / "a.avi", pattern(64));
    writeFile(dir / "b.avi", pattern(64));
    auto a = FileSystem::real().open(dir / "a.avi", OpenMode::ReadWrite);
    ASSERT_NE(a, nullptr);
    const auto opened = a->status();
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->regular);
    EXPECT_EQ(opened->size, 64u);
    EXPECT_TRUE(FileSystem::real().statusOf(dir / "a.avi")->sameFileAs(*opened));
    EXPECT_FALSE(FileSystem::real().statusOf(dir / "b.avi")->sameFileAs(*opened));
    EXPECT_FALSE(FileSystem::real().statusOf(dir / "missing.avi").has_value());

    fs::last_write_time(dir / "a.avi", fs::last_write_time(dir / "a.avi") - std::chrono::hours(1));
    const auto old = a->status();
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->unchangedFrom(*opened)) << "the modification time counts";
    const std::uint8_t byte = 1;
    ASSERT_TRUE(a->seek(64) && a->write(&byte, 1));
    EXPECT_EQ(a->status()->size, 65u);
    EXPECT_FALSE(a->status()->unchangedFrom(*old));
}

// ---------------------------------------------------------------------------
// Positions above 2^31: a sparse file of 3 GiB costs no disk.

TEST(LargeFile, PositionsAbove2GiBReadAndWriteThroughBothBackends) {
    TempDir dir;
    const fs::path big = dir / "big.avi";
    constexpr std::uint64_t kSize = 3ull << 30;
    { std::ofstream create(big, std::ios::binary); }
    fs::resize_file(big, kSize);
    const Bytes mark{'0', '0', 'd', 'c', 0x78, 0x56, 0x34, 0x12};
    {
        std::fstream io(big, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(static_cast<std::streamoff>(kSize - 8));
        io.write(reinterpret_cast<const char*>(mark.data()), 8);
        ASSERT_TRUE(io.good());
    }

    for (Backend b : {Backend::Fast, Backend::Stdio}) {
        SCOPED_TRACE(backendName(b));
        auto f = openWith(b, big, OpenMode::Read);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size(), kSize);

        Bytes buf(8, kUntouched);
        ASSERT_TRUE(f->seek(kSize - 8));
        EXPECT_EQ(f->read(buf.data(), 8), 8u);
        EXPECT_FALSE(f->eof());
        EXPECT_EQ(buf, mark);
        EXPECT_EQ(f->tell(), kSize);

        buf.assign(8, kUntouched);
        ASSERT_TRUE(f->seek(kSize - 12));
        EXPECT_EQ(f->read(buf.data(), 8), 8u);
        EXPECT_EQ(buf, (Bytes{0, 0, 0, 0, '0', '0', 'd', 'c'}));

        buf.assign(8, kUntouched);
        ASSERT_TRUE(f->seek(kSize - 4));
        EXPECT_EQ(f->read(buf.data(), 8), 4u);
        EXPECT_TRUE(f->eof());
        EXPECT_EQ(buf, (Bytes{0x78, 0x56, 0x34, 0x12, kUntouched, kUntouched, kUntouched, kUntouched}));

        // A relative step across 2^31 from below.
        ASSERT_TRUE(f->seek((1ull << 31) - 2));
        ASSERT_TRUE(f->seekRelative(4));
        EXPECT_EQ(f->tell(), (1ull << 31) + 2);
    }

    // Each backend writes above 2^31 and the other reads it back.
    struct Cross {
        Backend writer, reader;
        std::uint64_t at;
    };
    const Cross crosses[] = {
        {Backend::Fast, Backend::Stdio, (1ull << 31) + 100},
        {Backend::Stdio, Backend::Fast, (1ull << 31) + 0x30000000ull + 7},
    };
    for (const auto& c : crosses) {
        SCOPED_TRACE(std::string(backendName(c.writer)) + " writes, " + backendName(c.reader) + " reads");
        const Bytes data{'i', 'd', 'x', '1', 0x10, 0, 0, 0};
        {
            auto w = openWith(c.writer, big, OpenMode::ReadWrite);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(w->seek(c.at));
            ASSERT_TRUE(w->write(data.data(), data.size()));
            EXPECT_EQ(w->tell(), c.at + data.size());
            EXPECT_EQ(w->size(), kSize);
            ASSERT_TRUE(w->close());
        }
        auto r = openWith(c.reader, big, OpenMode::Read);
        ASSERT_NE(r, nullptr);
        Bytes buf(8);
        ASSERT_TRUE(r->seek(c.at));
        EXPECT_EQ(r->read(buf.data(), 8), 8u);
        EXPECT_EQ(buf, data);
    }
}

}  // namespace
}  // namespace tolvane::avi

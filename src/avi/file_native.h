// What the file layer asks of the operating system, implemented once per
// system: src/avi/posix/file.cpp (Linux and the other POSIX systems) and
// src/avi/win32/file.cpp (Windows). The logic shared by both (the block
// cache of the fast files, the stdio reference files, the file system's
// rules) stays in src/avi/file.cpp and reaches the system only through the
// calls below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "avi/file.h"

namespace tolvane::avi {

// An open file as the system names it: a descriptor on POSIX, a HANDLE on
// Windows. Both fit an intptr_t, and both systems use -1 for "none"
// (INVALID_HANDLE_VALUE is (HANDLE)-1).
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// The fast implementation over a handle the system layer opened; it owns
// the handle from now on. `size` is the file's length at the open.
std::unique_ptr<File> makeBlockFile(NativeFile file, std::uint64_t size);
// The stdio reference implementation over an open stream; owns it.
std::unique_ptr<File> makeStdioFile(std::FILE* stream);

namespace native {

// Positioned reads and writes: no file pointer shared between them. Bytes
// read at `at` (0 at or beyond the end) and bytes written, -1 on an error.
std::int64_t readAt(NativeFile file, void* dst, std::size_t n, std::uint64_t at);
std::int64_t writeAt(NativeFile file, const void* src, std::size_t n, std::uint64_t at);
bool syncFile(NativeFile file);
// Copies `n` bytes of `in` at `from` into `out` at `at`: by the system
// where it can (copy_file_range), else by positioned reads and writes.
// The bytes copied (fewer where `in` ends first), -1 on a read error and
// -2 on a write error.
std::int64_t copyRange(NativeFile in, std::uint64_t from, NativeFile out, std::uint64_t at, std::uint64_t n);
// The same by positioned reads and writes alone (file.cpp), for the bytes
// from `done` on: what each system's copyRange falls back to.
std::int64_t copyRangeByHand(NativeFile in, std::uint64_t from, NativeFile out, std::uint64_t at, std::uint64_t n,
                             std::uint64_t done = 0);
bool truncateFile(NativeFile file, std::uint64_t size);
bool closeFile(NativeFile file);
std::optional<FileStatus> statusOf(NativeFile file);

// What a file's block reads remember of the system's read-ahead between
// calls. Only POSIX uses it: Windows' cache manager reads ahead of a file
// read in order by itself.
struct ReadAhead {
    bool nowait = true;     // the system can read from the page cache only
    bool cold = false;      // a block read missed the page cache
    std::uint64_t end = 0;  // end of the last read-ahead request
};
// Reads `want` bytes at `at` into `dst` for the block cache of a file whose
// length at the open was `openLen`, asking the system to read ahead where
// the file comes from the disk. As readAt.
std::int64_t readBlock(NativeFile file, ReadAhead& ahead, void* dst, std::size_t want, std::uint64_t at,
                       std::uint64_t openLen);

// The 64-bit stream calls, named differently on each system.
std::int64_t tellStream(std::FILE* stream);
bool seekStream(std::FILE* stream, std::int64_t offset, int whence);
bool syncStream(std::FILE* stream);  // after fflush: to stable storage
bool truncateStream(std::FILE* stream, std::uint64_t size);
std::optional<FileStatus> statusOfStream(std::FILE* stream);

// The file system's operations, as FileSystem describes them (file.h).
std::unique_ptr<File> openFast(const std::filesystem::path& path, OpenMode mode, OpenError* why);
std::unique_ptr<File> openStdio(const std::filesystem::path& path, OpenMode mode, OpenError* why);
std::unique_ptr<File> createLocked(const std::filesystem::path& path, const FileStatus* notThis,
                                   TempError* why);
std::unique_ptr<File> createNew(const std::filesystem::path& path, CreateError* why);
std::unique_ptr<File> openOwn(const std::filesystem::path& path, OpenError* why);
// FileSystem::createCopy: where the system can share or copy the data
// itself (a reflink, copy_file_range), it does; elsewhere `portable`'s
// copy through the file layer's own files.
std::unique_ptr<File> createCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopyProgress& progress, CopyError* why, OpenError* openWhy,
                                 FileSystem& portable);
bool syncDirectoryOf(const std::filesystem::path& path);
std::optional<FileStatus> statusOfPath(const std::filesystem::path& path);
std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root);
// A directory for private files that the system gives the user alone, before
// the temporary folder (XDG_RUNTIME_DIR on POSIX); nullopt where there is none.
std::optional<std::filesystem::path> userRuntimeDirectory();

}  // namespace native

}  // namespace tolvane::avi

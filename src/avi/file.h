// File access with the semantics of buffered binary stdio, which the walks
// rely on because their loops end on the end-of-file indicator:
//
// - read(n) that asks for more bytes than remain delivers what is there to
//   the start of the buffer, leaves the rest of the buffer as it was and sets
//   the indicator; a read that ends exactly on the last byte does not set it;
//   a read at or beyond the end delivers nothing and sets it;
// - every seek clears the indicator, and may go beyond the end of the file;
// - write() extends the file as needed (a gap reads back as zeros).
//
// Positions are 64-bit. Reading is built for millions of tiny header reads
// scattered over a multi-gigabyte file: the fast implementation serves them
// from a memory mapping, so a 4-byte read costs a memcpy, not a system call,
// and payload bytes that nobody asks for are never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvane::avi {

class File {
public:
    virtual ~File() = default;

    // Absolute seek. Clears the end-of-file indicator. Returns false only if
    // the underlying system refused (never for a position beyond the end).
    virtual bool seek(std::uint64_t pos) = 0;
    // Relative seek from the current position; same rules as seek().
    virtual bool seekRelative(std::int64_t delta) = 0;
    // Reads up to n bytes at the current position; see above. A read error
    // also ends the read short and sets the indicator, and sets failed().
    virtual std::size_t read(void* dst, std::size_t n) = 0;
    virtual bool eof() const = 0;
    // Writes n bytes at the current position. False on any failure (disk
    // full, I/O error); then failed() is set too.
    virtual bool write(const void* src, std::size_t n) = 0;
    virtual std::uint64_t tell() const = 0;
    // Current length of the file, including what we wrote.
    virtual std::uint64_t size() const = 0;
    // Pushes everything written to stable storage.
    virtual bool sync() = 0;
    // Sticky: some seek, read or write failed with an I/O error. A refused
    // seek counts: whatever is read or written next lands in the wrong place.
    virtual bool failed() const = 0;
    // Closes the handle; false if the system reported an error on close.
    virtual bool close() = 0;
};

enum class OpenMode {
    Read,       // existing file, read only ("rb")
    ReadWrite,  // existing file, read and write, never truncated ("rb+")
};

// How files come to be: the real file system, or a test's stand-in that
// fails on demand.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // nullptr on failure. ReadWrite also fails for a file that carries no
    // write permission at all, even for a privileged user: the user marked it
    // read-only, and a repair in place must respect that.
    virtual std::unique_ptr<File> open(const std::filesystem::path& path, OpenMode mode) = 0;
    // Creates or reuses `path` for reading and writing, truncated to zero, but
    // only after taking an exclusive lock on it, and never through a symbolic
    // link: a second run that finds the file locked gets nullptr instead of
    // truncating the first run's data.
    virtual std::unique_ptr<File> createLocked(const std::filesystem::path& path) = 0;
    virtual bool remove(const std::filesystem::path& path) = 0;

    // The operating system's file system.
    static FileSystem& real();
};

// Implementations, exposed so that the tests can hold them to the same table.
enum class Backend {
    Fast,   // memory-mapped reads where the platform offers them
    Stdio,  // plain buffered stdio, the reference behaviour
};
std::unique_ptr<File> openWith(Backend backend, const std::filesystem::path& path, OpenMode mode);

}  // namespace tolvane::avi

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
// from blocks it reads ahead of them, so a 4-byte read costs a memcpy, not a
// system call, and where chunks lie far apart the payload between them is
// never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::avi {

// What the system says about a file: which file it is, how long it is and
// when it was last written. A repair notes it when it opens the file and
// compares it again before it writes: a recorder still appending, or a file
// replaced under the same name, must not get an index written into it.
struct FileStatus {
    std::uint64_t device = 0;  // with inode: the file's identity (Windows: volume and file index)
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last modification, in nanoseconds since the epoch
    bool regular = false;       // a regular file (not a directory, pipe, device)

    bool sameFileAs(const FileStatus& other) const { return device == other.device && inode == other.inode; }
    // The same file, with the same length and modification time.
    bool unchangedFrom(const FileStatus& other) const {
        return sameFileAs(other) && size == other.size && modified == other.modified;
    }
};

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
    // The bytes seek(pos) and read(n) would deliver (fewer where the file
    // ends first), leaving the position and the indicators as they would,
    // but without a copy where the file layer holds the bytes already (the
    // block of its last small read, or the next one where chunks lie close). Valid until the next call
    // on this file. For looking into a chunk's data.
    virtual std::span<const std::uint8_t> look(std::uint64_t pos, std::size_t n);
    virtual bool eof() const = 0;
    // Writes n bytes at the current position. False on any failure (disk
    // full, I/O error); then failed() is set too.
    virtual bool write(const void* src, std::size_t n) = 0;
    virtual std::uint64_t tell() const = 0;
    // Current length of the file, including what we wrote.
    virtual std::uint64_t size() const = 0;
    // Pushes everything written to stable storage.
    virtual bool sync() = 0;
    // Cuts the file to `size` bytes (only an undo does: a repair never
    // shortens a file). False on failure, and failed() is set.
    virtual bool truncate(std::uint64_t size) = 0;
    // Sticky: some seek, read or write failed with an I/O error. A refused
    // seek counts: whatever is read or written next lands in the wrong place.
    virtual bool failed() const = 0;
    // Closes the handle; false if the system reported an error on close.
    virtual bool close() = 0;
    // The open file as the system sees it now (not counting what is still
    // buffered); nullopt if it cannot tell or the handle is closed.
    virtual std::optional<FileStatus> status() const = 0;
    // Copies `n` bytes of `source` from `from` into this file at `at`,
    // growing it as writes do; the position ends behind them. Where both
    // are the system's files, the system copies between them (on Linux,
    // copy_file_range: no bytes pass through the process); elsewhere the
    // bytes are read and written in pieces. False if `source` ended first
    // or a read or write failed (failed() of the one that did is set).
    virtual bool copyRange(File& source, std::uint64_t from, std::uint64_t n, std::uint64_t at);

private:
    std::vector<std::uint8_t> looked_;  // what look() read, where it had to read
};

enum class OpenMode {
    Read,       // existing file, read only ("rb")
    ReadWrite,  // existing file, read and write, never truncated ("rb+")
};

// Why a file could not be opened.
enum class OpenError {
    None,
    NotFound,      // no such file (or a directory on its way is missing)
    Directory,     // a directory (a folder)
    NotRegular,    // a pipe, a device, anything else that is not a regular file
    NoPermission,  // the system refused, or (ReadWrite) the file carries no write permission
    NotOwn,        // openOwn: a symbolic link, or another user's file
    Other,
};

// Why a new file was not created.
enum class CreateError {
    None,
    Exists,      // something is there under the name: a file, a link (even a dangling one), a directory
    Unwritable,  // its directory cannot hold it: read-only, full, gone, no permission
};

// Why a copy into a new file was not made.
enum class CopyError {
    None,
    SourceUnopened,  // the file to copy could not be opened for reading (see the OpenError)
    Exists,          // something is there under the new name; nothing was created
    Unwritable,      // the new file could not be created there
    ReadFailed,      // reading the file to copy failed, or it shrank
    WriteFailed,     // writing the new file failed (a full disk)
    Stopped,         // the caller asked to stop
};

// Asked between the pieces of a long copy with the bytes copied so far:
// false stops it.
using CopyProgress = std::function<bool(std::uint64_t copied, std::uint64_t total)>;

// Why a temporary file was not handed out. Only a file of the user's own,
// with no other name, can safely be truncated and filled: anything else
// found under the name belongs to someone or something else.
enum class TempError {
    None,
    Locked,      // another run holds it
    Symlink,     // the name is a symbolic link
    NotRegular,  // a directory, a pipe, a device
    OtherOwner,  // a file of another user
    HardLinked,  // a file that has other names too
    SameFile,    // the very file `notThis` (the one being repaired)
    Unwritable,  // its directory cannot hold it: read-only, full, gone, no permission
};

// How files come to be: the real file system, or a test's stand-in that
// fails on demand.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // nullptr on failure, with the reason in `why` if given. ReadWrite also
    // fails for a file that carries no write permission at all, even for a
    // privileged user: the user marked it read-only, and a repair in place
    // must respect that.
    virtual std::unique_ptr<File> open(const std::filesystem::path& path, OpenMode mode,
                                       OpenError* why = nullptr) = 0;
    // Creates `path` (readable and writable by the user alone) or reuses it,
    // for reading and writing, truncated to zero; nullptr with the reason in
    // `why` otherwise. An existing file is reused only if it is a regular
    // file of the current user with no other name and not `notThis`; it is
    // never reached through a symbolic link. It is locked exclusively before
    // it is truncated: a second run that finds it locked gets nullptr instead
    // of truncating the first run's data.
    virtual std::unique_ptr<File> createLocked(const std::filesystem::path& path,
                                               const FileStatus* notThis = nullptr,
                                               TempError* why = nullptr) = 0;
    // Creates `path` as a new, empty file readable and writable by the user
    // alone; fails if anything at all is there under the name, which is
    // never followed, opened or truncated (a file of someone else's, a link
    // to one, a file an earlier run left).
    virtual std::unique_ptr<File> createNew(const std::filesystem::path& path,
                                            CreateError* why = nullptr) = 0;
    // Creates `to` as createNew does (nothing under the name is ever
    // followed, opened or truncated) and fills it with the bytes of `from`,
    // which is opened for reading only. Returns `to` open for reading and
    // writing. Where the file system can share the data (a reflink) or copy
    // it itself, it does; elsewhere the bytes are read and written. On any
    // failure, or when `progress` says stop, `to` is removed again and
    // nullptr comes back, with the reason in `why` (and in `openWhy` when
    // `from` could not be opened). The new file is the user's to read and
    // write (and others' as the user's file mask allows).
    virtual std::unique_ptr<File> createCopy(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             const CopyProgress& progress = {}, CopyError* why = nullptr,
                                             OpenError* openWhy = nullptr);
    // Opens `path` read-only if it is a regular file of the current user's,
    // never through a symbolic link (NotOwn otherwise).
    virtual std::unique_ptr<File> openOwn(const std::filesystem::path& path, OpenError* why = nullptr) = 0;
    // Pushes the directory holding `path` to stable storage, so that a file
    // created or removed there stays so after a crash.
    virtual bool syncDirectoryOf(const std::filesystem::path& path) = 0;
    // The file `path` names (links followed); nullopt if there is none.
    virtual std::optional<FileStatus> statusOf(const std::filesystem::path& path) = 0;
    // A new directory inside `root` that only the current user can enter,
    // with a name no one else can have taken; nullopt if `root` refuses.
    virtual std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root) = 0;
    // Removes a file or an empty directory (never what a link points to).
    virtual bool remove(const std::filesystem::path& path) = 0;

    // The operating system's file system.
    static FileSystem& real();
};

// Where a private directory for a temporary file can go when the current
// directory cannot hold it, best first: the user's runtime directory
// (XDG_RUNTIME_DIR, if it is a directory of the user's alone), then the
// system's temporary folder.
std::vector<std::filesystem::path> privateDirectoryRoots();

// Implementations, exposed so that the tests can hold them to the same table.
enum class Backend {
    Fast,   // positioned reads and writes, small reads served from blocks
    Stdio,  // plain buffered stdio, the reference behaviour
};
std::unique_ptr<File> openWith(Backend backend, const std::filesystem::path& path, OpenMode mode,
                               OpenError* why = nullptr);

}  // namespace tolvane::avi

// The file layer's system calls on Linux and the other POSIX systems; see
// avi/file_native.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "avi/file_native.h"

namespace tolvane::avi {

namespace {

FileStatus statusFromStat(const struct stat& st) {
    FileStatus s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.regular = S_ISREG(st.st_mode);
    return s;
}

std::optional<FileStatus> statusOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
    return statusFromStat(st);
}

OpenError openErrorFrom(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return OpenError::NotFound;
        case EISDIR:
            return OpenError::Directory;
        case ENXIO:
        case ENODEV:
            return OpenError::NotRegular;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return OpenError::NoPermission;
        default:
            return OpenError::Other;
    }
}
// One read-ahead request on a cold file.
constexpr std::uint64_t kReadAhead = 4 << 20;

// Asks the system to read the next kReadAhead bytes from `at` (or from
// where the last request ended, while the scan is still in it) into the
// page cache; returns at once.
void readAhead(int fd, native::ReadAhead& ahead, std::uint64_t at, std::uint64_t openLen) {
    const bool inStride = at < ahead.end && ahead.end - at <= 2 * kReadAhead;
    const std::uint64_t from = inStride ? ahead.end : at;
    if (from >= openLen) return;
    const std::uint64_t len = std::min(kReadAhead, openLen - from);
    posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
    ahead.end = from + len;
}

// Reads `want` bytes at `at`; from the page cache only where the system
// allows it (-1 and EAGAIN when not there).
std::int64_t preadCached(int fd, native::ReadAhead& ahead, void* dst, std::size_t want, std::uint64_t at) {
#if defined(RWF_NOWAIT)
    if (ahead.nowait) {
        struct iovec io {
            dst, want
        };
        ssize_t r;
        do {
            r = preadv2(fd, &io, 1, static_cast<off_t>(at), RWF_NOWAIT);
        } while (r < 0 && errno == EINTR);
        if (r >= 0 || errno != EOPNOTSUPP) return r;
        ahead.nowait = false;  // not offered here: read like any other read
    }
#endif
    return native::readAt(fd, dst, want, at);
}


// Copies `in` to `out` with read and write from `copied` on, up to `total`
// (the length at the open: a file still growing is copied as it was).
bool copyPlain(int in, int out, std::uint64_t total, std::uint64_t& copied, const CopyProgress& progress,
               CopyError& why) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    while (copied < total) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - copied));
        const std::int64_t got = native::readAt(in, buffer.data(), want, copied);
        // Nothing where the file had bytes: it shrank under us.
        if (got <= 0) return why = CopyError::ReadFailed, false;
        if (native::writeAt(out, buffer.data(), static_cast<std::size_t>(got), copied) != got)
            return why = CopyError::WriteFailed, false;
        copied += static_cast<std::uint64_t>(got);
        if (progress && !progress(copied, total)) return why = CopyError::Stopped, false;
    }
    return true;
}

// Fills the new file `out` with the bytes of `in` (`total` of them when
// opened); see FileSystem::createCopy.
bool copyPosix(int in, int out, std::uint64_t total, const CopyProgress& progress, CopyError& why) {
    std::uint64_t copied = 0;
#if defined(__linux__)
    // A reflink shares the blocks (Btrfs, XFS): no data moves at all.
    if (ioctl(out, FICLONE, in) == 0) {
        struct stat st {};
        if (fstat(out, &st) != 0) return why = CopyError::WriteFailed, false;
        copied = static_cast<std::uint64_t>(st.st_size);
        if (progress && !progress(copied, total)) return why = CopyError::Stopped, false;
        return true;
    }
    // The kernel copies between the files, server-side on a network share,
    // in pieces so that a stop is heard in between.
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    bool kernelCopies = true;
    while (kernelCopies && copied < total) {
        loff_t from = static_cast<loff_t>(copied), to = static_cast<loff_t>(copied);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - copied));
        const ssize_t n = copy_file_range(in, &from, out, &to, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Not offered between these files: copy the rest by hand.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                kernelCopies = false;
                break;
            }
            return why = errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? CopyError::WriteFailed
                                                                              : CopyError::ReadFailed,
                   false;
        }
        // Nothing where the file had bytes: it shrank under us.
        if (n == 0) return why = CopyError::ReadFailed, false;
        copied += static_cast<std::uint64_t>(n);
        if (progress && !progress(copied, total)) return why = CopyError::Stopped, false;
    }
    if (kernelCopies) return true;
#endif
    return copyPlain(in, out, total, copied, progress, why);
}

std::unique_ptr<File> createCopyPosix(const std::filesystem::path& from, const std::filesystem::path& to,
                                      const CopyProgress& progress, CopyError* why, OpenError* openWhy) {
    auto fail = [why](CopyError error) -> std::unique_ptr<File> {
        if (why) *why = error;
        return nullptr;
    };
    OpenError openError = OpenError::None;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (in < 0) {
        openError = openErrorFrom(errno);
    } else if (fstat(in, &st) != 0) {
        openError = OpenError::Other;
    } else if (!S_ISREG(st.st_mode)) {
        openError = S_ISDIR(st.st_mode) ? OpenError::Directory : OpenError::NotRegular;
    } else if (fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0) {
        openError = OpenError::Other;
    }
    if (openError != OpenError::None) {
        if (in >= 0) ::close(in);
        if (openWhy) *openWhy = openError;
        return fail(CopyError::SourceUnopened);
    }
    // O_EXCL with O_CREAT: anything under the name (a file, the source
    // itself, a link, a dangling link) makes the call fail; nothing is
    // followed. The mode is an ordinary new file's, as the user's mask has it.
    const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return fail(error == EEXIST ? CopyError::Exists : CopyError::Unwritable);
    }
    CopyError copyError = CopyError::None;
    const bool copied = copyPosix(in, out, static_cast<std::uint64_t>(st.st_size), progress, copyError);
    ::close(in);
    struct stat made {};
    if (!copied || fstat(out, &made) != 0) {
        // Ours to remove: the name still leads to the file this call created.
        struct stat named {};
        struct stat own {};
        if (fstat(out, &own) == 0 && lstat(to.c_str(), &named) == 0 && named.st_dev == own.st_dev &&
            named.st_ino == own.st_ino)
            ::unlink(to.c_str());
        ::close(out);
        return fail(copied ? CopyError::WriteFailed : copyError);
    }
    return makeBlockFile(out, static_cast<std::uint64_t>(made.st_size));
}

}  // namespace

namespace native {

std::int64_t readAt(NativeFile file, void* dst, std::size_t n, std::uint64_t at) {
    ssize_t r;
    do {
        r = pread(static_cast<int>(file), dst, n, static_cast<off_t>(at));
    } while (r < 0 && errno == EINTR);
    return r;
}

std::int64_t writeAt(NativeFile file, const void* src, std::size_t n, std::uint64_t at) {
    ssize_t w;
    do {
        w = pwrite(static_cast<int>(file), src, n, static_cast<off_t>(at));
    } while (w < 0 && errno == EINTR);
    return w;
}

bool syncFile(NativeFile file) { return fsync(static_cast<int>(file)) == 0; }
bool truncateFile(NativeFile file, std::uint64_t size) {
    int r;
    do {
        r = ftruncate(static_cast<int>(file), static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}
bool closeFile(NativeFile file) { return ::close(static_cast<int>(file)) == 0; }
std::optional<FileStatus> statusOf(NativeFile file) { return statusOfDescriptor(static_cast<int>(file)); }

std::int64_t readBlock(NativeFile file, ReadAhead& ahead, void* dst, std::size_t want, std::uint64_t at,
                       std::uint64_t openLen) {
    const int fd = static_cast<int>(file);
    if (ahead.cold && at + kReadAhead / 2 > ahead.end) readAhead(fd, ahead, at, openLen);
    std::int64_t r = preadCached(fd, ahead, dst, want, at);
    // Not (or not all) in the page cache: the file is being read from
    // the disk. From here on read ahead of the scan in large requests,
    // so that the disk streams instead of seeking once per chunk.
    if ((r < 0 && errno == EAGAIN) || (r >= 0 && r < static_cast<std::int64_t>(want) && ahead.nowait)) {
        ahead.cold = true;
        readAhead(fd, ahead, at, openLen);
        r = readAt(file, dst, want, at);
    }
    return r;
}

std::int64_t tellStream(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }
bool seekStream(std::FILE* stream, std::int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}
bool syncStream(std::FILE* stream) { return fsync(fileno(stream)) == 0; }
bool truncateStream(std::FILE* stream, std::uint64_t size) {
    return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}
std::optional<FileStatus> statusOfStream(std::FILE* stream) { return statusOfDescriptor(fileno(stream)); }

std::unique_ptr<File> openFast(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    auto fail = [why](OpenError error, int fd = -1) -> std::unique_ptr<File> {
        if (fd >= 0) ::close(fd);
        if (why) *why = error;
        return nullptr;
    };
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
    // writer, freezing the caller on a mere file name. Only regular files are
    // taken (a pipe or device has no length to map); the flag is then cleared.
    const int flags = (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return fail(openErrorFrom(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(OpenError::Other, fd);
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? OpenError::Directory : OpenError::NotRegular, fd);
    if (mode == OpenMode::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return fail(OpenError::NoPermission, fd);
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail(OpenError::Other, fd);
    return makeBlockFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// Creates or reuses a temporary file; see FileSystem::createLocked.
std::unique_ptr<File> createLocked(const std::filesystem::path& path, const FileStatus* notThis,
                                   TempError* why) {
    auto fail = [why](TempError error, int fd = -1) -> std::unique_ptr<File> {
        if (fd >= 0) ::close(fd);
        if (why) *why = error;
        return nullptr;
    };
    // O_NOFOLLOW: a link under the name is refused, never followed to a file
    // we would truncate. O_NONBLOCK: a pipe under the name must not hold us.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return fail(TempError::Symlink);
        if (error == EISDIR || error == ENXIO) return fail(TempError::NotRegular);
        // Refused although the directory may be fine: is it a file of
        // someone else's that we may not open?
        struct stat st {};
        if (error == EACCES && lstat(path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) return fail(TempError::NotRegular);
            if (st.st_uid != geteuid()) return fail(TempError::OtherOwner);
        }
        return fail(TempError::Unwritable);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(TempError::Unwritable, fd);
    if (!S_ISREG(st.st_mode)) return fail(TempError::NotRegular, fd);
    // Someone else's file, even where we could write it (as root): its
    // owner can change it under us, and its bytes are not ours to destroy.
    if (st.st_uid != geteuid()) return fail(TempError::OtherOwner, fd);
    if (notThis && statusFromStat(st).sameFileAs(*notThis)) return fail(TempError::SameFile, fd);
    // Lock before truncating: truncating first would wipe a running repair's
    // entries.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(TempError::Locked, fd);
    // Counted under the lock, just before the truncation: another name for
    // the file makes its bytes someone else's too.
    if (fstat(fd, &st) != 0) return fail(TempError::Unwritable, fd);
    if (st.st_nlink != 1) return fail(TempError::HardLinked, fd);
    if (ftruncate(fd, 0) != 0 || fchmod(fd, 0600) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(TempError::Unwritable, fd);
    return makeBlockFile(fd, 0);
}
std::unique_ptr<File> openStdio(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    std::FILE* f = std::fopen(path.c_str(), mode == OpenMode::Read ? "rb" : "rb+");
    if (!f) {
        if (why) *why = openErrorFrom(errno);
        return nullptr;
    }
    return makeStdioFile(f);
}

// Creates a new file; see FileSystem::createNew.
std::unique_ptr<File> createNew(const std::filesystem::path& path, CreateError* why) {
    // O_EXCL with O_CREAT: the call fails on anything under the name, a
    // symbolic link included (dangling or not), which is never followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = errno == EEXIST ? CreateError::Exists : CreateError::Unwritable;
        return nullptr;
    }
    return makeBlockFile(fd, 0);
}

std::unique_ptr<File> openOwn(const std::filesystem::path& path, OpenError* why) {
    auto fail = [why](OpenError error, int fd = -1) -> std::unique_ptr<File> {
        if (fd >= 0) ::close(fd);
        if (why) *why = error;
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno == ELOOP ? OpenError::NotOwn : openErrorFrom(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(OpenError::Other, fd);
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? OpenError::Directory : OpenError::NotRegular, fd);
    if (st.st_uid != geteuid()) return fail(OpenError::NotOwn, fd);
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail(OpenError::Other, fd);
    return makeBlockFile(fd, static_cast<std::uint64_t>(st.st_size));
}
bool syncDirectoryOf(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::optional<FileStatus> statusOfPath(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return statusFromStat(st);
}

std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root) {
    // mkdtemp makes a directory of mode 0700 under a name that did not
    // exist, even in a folder that others can write to.
    std::string pattern = (root / "tolvane-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
}

std::optional<std::filesystem::path> userRuntimeDirectory() {
    // The runtime directory is the user's alone (mode 0700) where the system
    // sets it up; anything else named there is not trusted.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            return std::filesystem::path(runtime);
    }
    return std::nullopt;
}

std::int64_t copyRange(NativeFile in, std::uint64_t from, NativeFile out, std::uint64_t at, std::uint64_t n) {
    std::uint64_t done = 0;
#if defined(__linux__)
    const int src = static_cast<int>(in), dst = static_cast<int>(out);
    // The kernel copies the range: in the page cache, or on the server of a
    // network share. Ranges that do not start on a block boundary are
    // copied too, only not shared.
    bool byHand = false;
    while (done < n) {
        loff_t f = static_cast<loff_t>(from + done), t = static_cast<loff_t>(at + done);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, std::size_t{1} << 30));
        const ssize_t got = copy_file_range(src, &f, dst, &t, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Not offered between these files: the rest by hand.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
                byHand = true;
                break;
            }
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? -2 : -1;
        }
        if (got == 0) break;  // the source ends here
        done += static_cast<std::uint64_t>(got);
    }
    // The copy goes to the disk from now on, while the caller copies the
    // next range and reads the new file: the flush that ends a repair then
    // waits for what is left, not for the whole file. Only a start: the
    // pages are written in the background, and nothing waits here.
    if (done > 0) sync_file_range(dst, static_cast<off_t>(at), static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
    if (!byHand) return static_cast<std::int64_t>(done);
#endif
    return copyRangeByHand(in, from, out, at, n, done);
}

std::unique_ptr<File> createCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const CopyProgress& progress, CopyError* why, OpenError* openWhy, FileSystem&) {
    return createCopyPosix(from, to, progress, why, openWhy);
}

}  // namespace native

}  // namespace tolvane::avi

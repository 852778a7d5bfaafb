#include "avi/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#if defined(_WIN32)
// (windows.h first: the other system headers need its definitions.)
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

namespace tolvane::avi {

namespace {

#if defined(_WIN32)
std::optional<FileStatus> statusOfHandle(HANDLE h, DWORD* links = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return std::nullopt;
    FileStatus s;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // In 100-nanosecond units since 1601; only ever compared with another such value.
    const std::uint64_t written =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    s.modified = static_cast<std::int64_t>(written * 100);
    s.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                GetFileType(h) == FILE_TYPE_DISK;
    if (links) *links = info.nNumberOfLinks;
    return s;
}

OpenError openErrorFrom(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return OpenError::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return OpenError::NoPermission;
        default:
            return OpenError::Other;
    }
}

// What the attributes of `path` (links followed) say before it is opened:
// a directory is no movie, and a file marked read-only must not be opened
// for writing. The system lets a privileged user (and Wine running as root)
// write a read-only file anyway; a repair in place must respect the mark.
OpenError checkAttributes(DWORD attributes, OpenMode mode) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OpenError::Directory;
    if (mode == OpenMode::ReadWrite && (attributes & FILE_ATTRIBUTE_READONLY)) return OpenError::NoPermission;
    return OpenError::None;
}

// Opens an existing file for the file layer: checks the attributes before
// the open and again on the handle (the name may have changed hands in
// between), and takes only files on a disk (not a console, a pipe, a port
// such as "COM1", which the system opens under any extension). Sharing as
// on POSIX: other programs may go on reading, writing, renaming; the repair
// notices a change by the file's status.
HANDLE openExisting(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    auto fail = [why](OpenError error, HANDLE h = INVALID_HANDLE_VALUE) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (why) *why = error;
        return INVALID_HANDLE_VALUE;
    };
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(openErrorFrom(GetLastError()));
    if (const OpenError refused = checkAttributes(attributes, mode); refused != OpenError::None)
        return fail(refused);
    const DWORD access = GENERIC_READ | (mode == OpenMode::ReadWrite ? GENERIC_WRITE : 0);
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(openErrorFrom(GetLastError()));
    if (GetFileType(h) != FILE_TYPE_DISK) return fail(OpenError::NotRegular, h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return fail(OpenError::Other, h);
    if (const OpenError refused = checkAttributes(info.dwFileAttributes, mode); refused != OpenError::None)
        return fail(refused, h);
    return h;
}
#else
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
#endif

// ---------------------------------------------------------------------------
// Reference implementation: stdio, whose end-of-file rules are exactly the
// ones the walks are written against. Portable; used on platforms without
// the fast path and by the tests as the yardstick.
class StdioFile final : public File {
public:
    explicit StdioFile(std::FILE* f) : f_(f) { measure(); }
    ~StdioFile() override { close(); }

    bool seek(std::uint64_t pos) override {
        if (!f_ || pos > static_cast<std::uint64_t>(INT64_MAX)) return false;
        return seekTo(static_cast<std::int64_t>(pos), SEEK_SET);
    }
    bool seekRelative(std::int64_t delta) override { return f_ && seekTo(delta, SEEK_CUR); }
    std::size_t read(void* dst, std::size_t n) override {
        if (!f_) return 0;
        const std::size_t got = std::fread(dst, 1, n, f_);
        if (std::ferror(f_)) failed_ = true;
        return got;
    }
    bool eof() const override { return !f_ || std::feof(f_) || failed_; }
    bool write(const void* src, std::size_t n) override {
        if (!f_) return false;
        if (std::fwrite(src, 1, n, f_) != n) {
            failed_ = true;
            return false;
        }
        size_ = std::max(size_, tell());
        return true;
    }
    std::uint64_t tell() const override {
        if (!f_) return 0;
#if defined(_WIN32)
        return static_cast<std::uint64_t>(_ftelli64(f_));
#else
        return static_cast<std::uint64_t>(ftello(f_));
#endif
    }
    std::uint64_t size() const override { return size_; }
    bool sync() override {
        if (!f_ || std::fflush(f_) != 0) return false;
#if defined(_WIN32)
        return _commit(_fileno(f_)) == 0;
#else
        return fsync(fileno(f_)) == 0;
#endif
    }
    bool failed() const override { return failed_; }
    bool truncate(std::uint64_t size) override {
        if (!f_ || std::fflush(f_) != 0) return failed_ = true, false;
#if defined(_WIN32)
        const bool ok = _chsize_s(_fileno(f_), static_cast<long long>(size)) == 0;
#else
        const bool ok = ftruncate(fileno(f_), static_cast<off_t>(size)) == 0;
#endif
        if (!ok) return failed_ = true, false;
        size_ = size;
        return true;
    }
    bool close() override {
        if (!f_) return true;
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }
    std::optional<FileStatus> status() const override {
        if (!f_) return std::nullopt;
#if defined(_WIN32)
        return statusOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f_))));
#else
        return statusOfDescriptor(fileno(f_));
#endif
    }

private:
    bool seekTo(std::int64_t off, int whence) {
#if defined(_WIN32)
        const bool ok = _fseeki64(f_, off, whence) == 0;
#else
        const bool ok = fseeko(f_, static_cast<off_t>(off), whence) == 0;
#endif
        if (!ok) {
            failed_ = true;
            return false;
        }
        // A successful seek ends the end-of-file state. C says fseek clears
        // the indicator, but MinGW's 64-bit seek goes through fsetpos and
        // leaves it set; clearerr also drops the stream's error indicator,
        // which failed_ keeps for good.
        std::clearerr(f_);
        return true;
    }
    void measure() {
        const std::uint64_t here = tell();
        seekTo(0, SEEK_END);
        size_ = tell();
        seekTo(static_cast<std::int64_t>(here), SEEK_SET);
    }

    std::FILE* f_;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

std::unique_ptr<File> openStdio(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
#if defined(_WIN32)
    // The same checks as the fast implementation, then a stream over the handle.
    HANDLE h = openExisting(path, mode, why);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), mode == OpenMode::Read ? _O_RDONLY : _O_RDWR);
    if (fd < 0) {
        CloseHandle(h);
        if (why) *why = OpenError::Other;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode == OpenMode::Read ? "rb" : "rb+");
    if (!f) {
        _close(fd);
        if (why) *why = OpenError::Other;
        return nullptr;
    }
#else
    std::FILE* f = std::fopen(path.c_str(), mode == OpenMode::Read ? "rb" : "rb+");
    if (!f) {
        if (why) *why = openErrorFrom(errno);
        return nullptr;
    }
#endif
    return std::make_unique<StdioFile>(f);
}

// ---------------------------------------------------------------------------
// The system calls under the fast implementation: reads and writes at a
// position (no file pointer shared between them).
#if defined(_WIN32)
using Native = HANDLE;
const Native kNoFile = INVALID_HANDLE_VALUE;

// Bytes read at `at` (0 at or beyond the end), -1 on an error. A handle
// opened without FILE_FLAG_OVERLAPPED reads synchronously at the offset the
// OVERLAPPED gives.
std::int64_t readAt(Native h, void* dst, std::size_t n, std::uint64_t at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (ReadFile(h, dst, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got, &where)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t writeAt(Native h, const void* src, std::size_t n, std::uint64_t at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    if (WriteFile(h, src, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &put, &where)) return put;
    return -1;
}

std::optional<std::uint64_t> currentSize(Native h) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool syncFile(Native h) { return FlushFileBuffers(h) != 0; }
bool truncateFile(Native h, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}
bool closeFile(Native h) { return CloseHandle(h) != 0; }
std::optional<FileStatus> statusOfNative(Native h) { return statusOfHandle(h); }
#else
using Native = int;
constexpr Native kNoFile = -1;

std::int64_t readAt(Native fd, void* dst, std::size_t n, std::uint64_t at) {
    ssize_t r;
    do {
        r = pread(fd, dst, n, static_cast<off_t>(at));
    } while (r < 0 && errno == EINTR);
    return r;
}

std::int64_t writeAt(Native fd, const void* src, std::size_t n, std::uint64_t at) {
    ssize_t w;
    do {
        w = pwrite(fd, src, n, static_cast<off_t>(at));
    } while (w < 0 && errno == EINTR);
    return w;
}

bool syncFile(Native fd) { return fsync(fd) == 0; }
bool truncateFile(Native fd, std::uint64_t size) {
    int r;
    do {
        r = ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}
bool closeFile(Native fd) { return ::close(fd) == 0; }
std::optional<FileStatus> statusOfNative(Native fd) { return statusOfDescriptor(fd); }
#endif

// ---------------------------------------------------------------------------
// The fast implementation: positioned reads and writes, no file pointer and
// no stdio buffer. Small reads (ids, sizes, first bytes) come from a block
// read ahead of them (see readSmall), so that they do not cost a system call
// each; larger reads go straight into the caller's buffer; bytes beyond the
// length the file had when it was opened (written by us since) come from a
// 64 KiB window. The same on POSIX and on Windows; only the calls above differ.
//
// Nothing is mapped: reading a header through a mapping costs a miss of the
// address-translation cache for every page touched, which under a
// hypervisor costs more than copying the page; and a mapped page that
// another process cuts off the file kills the reader with SIGBUS.
class BlockFile final : public File {
public:
    BlockFile(Native fd, std::uint64_t size) : fd_(fd), size_(size), openLen_(size) {}
    ~BlockFile() override { close(); }

    bool seek(std::uint64_t pos) override {
        if (fd_ == kNoFile) return false;
        pos_ = pos;
        eof_ = false;
        return true;
    }
    bool seekRelative(std::int64_t delta) override {
        if (fd_ == kNoFile) return false;
        if (delta < 0 && 0 - static_cast<std::uint64_t>(delta) > pos_) {
            failed_ = true;  // before the start of the file, as stdio refuses it
            return false;
        }
        pos_ += static_cast<std::uint64_t>(delta);
        eof_ = false;
        return true;
    }
    std::size_t read(void* dst, std::size_t n) override {
        if (fd_ == kNoFile) return 0;
        // (A read of nothing, possibly into no buffer at all, is no small read.)
        if (n > 0 && n <= kSmallRead && pos_ < openLen_ && n <= openLen_ - pos_) {
            switch (readSmall(dst, n)) {
                case Small::Served:
                    return n;
                case Small::Shrunk:
                    return lostBytes(0);
                case Small::Declined:
                    break;
            }
        }
        auto* out = static_cast<std::uint8_t*>(dst);
        std::size_t got = 0;
        while (got < n && pos_ < size_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, size_ - pos_));
            std::size_t step;
            if (pos_ < openLen_) {
                // Bytes the file had when it was opened, straight into place.
                const std::int64_t r = readAt(
                    fd_, out + got, static_cast<std::size_t>(std::min<std::uint64_t>(want, openLen_ - pos_)), pos_);
                if (r < 0) {
                    failed_ = true;
                    break;
                }
                // None: it was shortened since.
                if (r == 0) return lostBytes(got);
                step = static_cast<std::size_t>(r);
            } else {
                step = readWritten(out + got, want);
                if (step == 0) break;
            }
            got += step;
            pos_ += step;
        }
        if (got < n) eof_ = true;
        return got;
    }
    std::span<const std::uint8_t> look(std::uint64_t pos, std::size_t n) override {
        if (fd_ != kNoFile && n > 0 && pos < openLen_ && n <= openLen_ - pos) {
            // The block of the last small read: a look at the start of a
            // chunk whose header was just read (when chunks lie far apart).
            if (pos >= smallPos_ && pos - smallPos_ <= smallLen_ && n <= smallLen_ - (pos - smallPos_))
                return looked(pos, n, small_.data() + (pos - smallPos_));
            // Chunks close together: the next block, as the next header read
            // would fetch it.
            if (dense() && n <= kDenseBlock) {
                switch (fillBlock(pos, kDenseBlock, n)) {
                    case Small::Served:
                        return looked(pos, n, small_.data());
                    case Small::Shrunk:
                        pos_ = pos;
                        return {small_.data(), lostBytes(0)};
                    case Small::Declined:
                        break;
                }
            }
        }
        // Anywhere else: read, as the reads would, into a buffer.
        return File::look(pos, n);
    }
    bool eof() const override { return eof_; }
    bool write(const void* src, std::size_t n) override {
        if (fd_ == kNoFile) return false;
        const auto* in = static_cast<const std::uint8_t*>(src);
        std::size_t done = 0;
        while (done < n) {
            const std::int64_t w = writeAt(fd_, in + done, n - done, pos_ + done);
            if (w <= 0) {
                failed_ = true;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        // Anything cached from the read window may now be stale.
        if (pos_ < winPos_ + winLen_ && winPos_ < pos_ + n) winLen_ = 0;
        if (pos_ < smallPos_ + smallLen_ && smallPos_ < pos_ + n) smallLen_ = 0;
        pos_ += n;
        size_ = std::max(size_, pos_);
        return true;
    }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return size_; }
    bool sync() override { return fd_ != kNoFile && syncFile(fd_); }
    bool failed() const override { return failed_; }
    bool truncate(std::uint64_t size) override {
        if (fd_ == kNoFile) return false;
        // Nothing cached may reach beyond the new end.
        openLen_ = std::min(openLen_, size);
        winLen_ = 0;
        smallLen_ = 0;
        if (!truncateFile(fd_, size)) {
            failed_ = true;
            return false;
        }
        size_ = size;
        return true;
    }
    std::optional<FileStatus> status() const override {
        if (fd_ == kNoFile) return std::nullopt;
        return statusOfNative(fd_);
    }
    bool close() override {
        if (fd_ == kNoFile) return true;
        openLen_ = 0;
        const bool ok = closeFile(fd_);
        fd_ = kNoFile;
        return ok;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    // A look served from bytes held in memory: as seek(pos), read(n).
    std::span<const std::uint8_t> looked(std::uint64_t pos, std::size_t n, const std::uint8_t* at) {
        pos_ = pos + n;
        eof_ = false;
        return {at, n};
    }

    // Bytes the file had when it was opened are gone: another process
    // shortened it. The read ends short and fails, as on a failing disk;
    // what came before is delivered.
    std::size_t lostBytes(std::size_t got) {
        failed_ = true;
        eof_ = true;
        return got;
    }
    // Chunk headers far apart (large frames) cost less fetched with one small
    // positioned read each: a larger read would copy payload that nobody
    // looks at. Close together (small frames), one read of a block serves
    // hundreds of headers and the looks into their data. So the small reads
    // keep an average of the distance between the places they read, and
    // fetch a small or a large block.
    // A small read covers the chunk header and the first look into its data
    // (64 bytes behind the 8-byte header), so that one read serves both.
    static constexpr std::size_t kSmallRead = 64;         // ids, sizes, first bytes, the first look
    static constexpr std::size_t kSmallBlock = 128;         // fetched by one read where headers lie far apart
    static constexpr std::size_t kDenseBlock = 128 * 1024;  // and where they lie close together
    static constexpr std::uint64_t kSparse = 16 * 1024;     // about where the costs cross
    static constexpr std::uint64_t kStrideCap = 8 << 20;    // one far jump weighs no more than this
    static constexpr std::uint64_t kReadAhead = 4 << 20;  // one read-ahead request on a cold file

    enum class Small { Served, Declined, Shrunk };

    bool dense() const { return stride_ < kSparse; }

    // Serves a small read wholly inside what the file had when it was opened
    // from the small block; Declined leaves it to a plain read.
    Small readSmall(void* dst, std::size_t n) {
        // Reads a few bytes apart (an id, then its size) are one place.
        const std::uint64_t gap = pos_ > lastSmall_ ? pos_ - lastSmall_ : lastSmall_ - pos_;
        if (gap >= kSmallBlock) {
            stride_ = (stride_ * 7 + std::min(gap, kStrideCap)) / 8;
            lastSmall_ = pos_;
        }
        if (!(pos_ >= smallPos_ && pos_ - smallPos_ + n <= smallLen_)) {
            const Small filled = fillBlock(pos_, dense() ? kDenseBlock : kSmallBlock, n);
            if (filled != Small::Served) return filled;
        }
        std::memcpy(dst, small_.data() + (pos_ - smallPos_), n);
        pos_ += n;
        return Small::Served;
    }

    // Reads up to `block` bytes at `at` (< openLen_) into the small block.
    // Served if at least `need` came; Shrunk if the file no longer has
    // bytes it had when it was opened; Declined if the read failed.
    Small fillBlock(std::uint64_t at, std::size_t block, std::size_t need) {
        smallLen_ = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block, openLen_ - at));
        // Sized at the first read that needs it: a file that is only written
        // (the temporary index), read far apart, or small, never holds a
        // large block.
        if (small_.size() < want) small_.resize(want);
#if defined(_WIN32)
        // The system's cache manager reads ahead of a file read this way.
        const std::int64_t r = readAt(fd_, small_.data(), want, at);
#else
        if (cold_ && at + kReadAhead / 2 > readAheadEnd_) readAhead(at);
        std::int64_t r = preadCached(at, want);
        // Not (or not all) in the page cache: the file is being read from
        // the disk. From here on read ahead of the scan in large requests,
        // so that the disk streams instead of seeking once per chunk.
        if ((r < 0 && errno == EAGAIN) || (r >= 0 && r < static_cast<std::int64_t>(want) && nowait_)) {
            cold_ = true;
            readAhead(at);
            r = readAt(fd_, small_.data(), want, at);
        }
#endif
        // The file had these bytes when it was opened.
        if (r >= 0 && r < static_cast<std::int64_t>(need)) return Small::Shrunk;
        if (r < static_cast<std::int64_t>(need)) return Small::Declined;
        smallPos_ = at;
        smallLen_ = static_cast<std::size_t>(r);
        return Small::Served;
    }

#if !defined(_WIN32)
    // Asks the system to read the next kReadAhead bytes from pos_ (or from
    // where the last request ended, while the scan is still in it) into the
    // page cache; returns at once.
    void readAhead(std::uint64_t at) {
        const bool inStride = at < readAheadEnd_ && readAheadEnd_ - at <= 2 * kReadAhead;
        const std::uint64_t from = inStride ? readAheadEnd_ : at;
        if (from >= openLen_) return;
        const std::uint64_t len = std::min(kReadAhead, openLen_ - from);
        posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
        readAheadEnd_ = from + len;
    }

    // Reads `want` bytes at pos_ into the small block; from the page cache
    // only where the system allows it (-1 and EAGAIN when not there).
    std::int64_t preadCached(std::uint64_t at, std::size_t want) {
#if defined(RWF_NOWAIT)
        if (nowait_) {
            struct iovec io {small_.data(), want};
            ssize_t r;
            do {
                r = preadv2(fd_, &io, 1, static_cast<off_t>(at), RWF_NOWAIT);
            } while (r < 0 && errno == EINTR);
            if (r >= 0 || errno != EOPNOTSUPP) return r;
            nowait_ = false;  // not offered here: read like any other read
        }
#endif
        return readAt(fd_, small_.data(), want, at);
    }
#endif

    // Serves bytes past the length at the open (written by us since) through a
    // window, so that small reads there do not cost a system call each.
    std::size_t readWritten(std::uint8_t* out, std::size_t want) {
        if (!(pos_ >= winPos_ && pos_ < winPos_ + winLen_)) {
            window_.resize(kWindow);
            winPos_ = pos_;
            winLen_ = 0;
            while (winLen_ < kWindow) {
                const std::int64_t r =
                    readAt(fd_, window_.data() + winLen_, kWindow - winLen_, winPos_ + winLen_);
                if (r < 0) failed_ = true;
                if (r <= 0) break;
                winLen_ += static_cast<std::size_t>(r);
            }
            // Nothing where the file had (or we wrote) bytes: it was shortened.
            if (winLen_ == 0 && pos_ < size_) lostBytes(0);
            if (winLen_ == 0) return 0;
        }
        const std::size_t at = static_cast<std::size_t>(pos_ - winPos_);
        const std::size_t step = std::min(want, winLen_ - at);
        std::memcpy(out, window_.data() + at, step);
        return step;
    }

    Native fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    std::uint64_t openLen_;               // the file's length when it was opened
#if !defined(_WIN32)
    bool nowait_ = true;                  // the system can read from the page cache only
    bool cold_ = false;                   // a small read missed the page cache
    std::uint64_t readAheadEnd_ = 0;      // end of the last read-ahead request
#endif
    std::vector<std::uint8_t> small_;  // the small block [smallPos_, smallPos_ + smallLen_)
    std::uint64_t smallPos_ = 0;
    std::size_t smallLen_ = 0;
    std::uint64_t lastSmall_ = 0;                    // where the last small read went
    std::uint64_t stride_ = 0;                       // average distance between small reads
    std::vector<std::uint8_t> window_;
    std::uint64_t winPos_ = 0;
    std::size_t winLen_ = 0;
};

#if !defined(_WIN32)

std::unique_ptr<File> openPosix(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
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
    return std::make_unique<BlockFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

// Creates or reuses a temporary file; see FileSystem::createLocked.
std::unique_ptr<File> createTempPosix(const std::filesystem::path& path, const FileStatus* notThis,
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
    return std::make_unique<BlockFile>(fd, 0);
}
#else
std::unique_ptr<File> openWin32(const std::filesystem::path& path, OpenMode mode, OpenError* why) {
    HANDLE h = openExisting(path, mode, why);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const auto size = currentSize(h);
    if (!size) {
        CloseHandle(h);
        if (why) *why = OpenError::Other;
        return nullptr;
    }
    return std::make_unique<BlockFile>(h, *size);
}

// The security identifiers in the process's token: the user, and the owner
// it gives the files it creates (for an elevated administrator, the
// Administrators group rather than the user).
std::vector<std::vector<std::uint8_t>> ownSids() {
    std::vector<std::vector<std::uint8_t>> sids;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<std::uint8_t> info(size);
        if (size == 0 || !GetTokenInformation(token, kind, info.data(), size, &size)) continue;
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
        if (!IsValidSid(sid)) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(sid);
        sids.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
    CloseHandle(token);
    return sids;
}

// Whether the file belongs to someone else. A file system without owners
// (FAT32 and exFAT, as on a camera's card) has no one else's files.
bool ownedByAnother(PSID owner) {
    if (!owner || !IsValidSid(owner)) return false;
    for (auto& sid : ownSids())
        if (EqualSid(owner, sid.data())) return false;
    return true;
}

bool handleOwnedByAnother(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const bool another = ownedByAnother(owner);
    LocalFree(descriptor);
    return another;
}

bool nameOwnedByAnother(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool another = ownedByAnother(owner);
    LocalFree(descriptor);
    return another;
}

// Creates or reuses a temporary file; see FileSystem::createLocked.
std::unique_ptr<File> createTempWindows(const std::filesystem::path& path, const FileStatus* notThis,
                                        TempError* why) {
    auto fail = [why](TempError error, HANDLE h = INVALID_HANDLE_VALUE) -> std::unique_ptr<File> {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (why) *why = error;
        return nullptr;
    };
    // The open is the lock: read and write access for us, while others may
    // only read the file, or delete or rename it (so that a run that holds
    // it never keeps a user from cleaning up). A second run's open for
    // writing fails with a sharing violation before it could truncate
    // anything, and every check below is made with the lock held.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction found
    // under the name as itself: what it points to is never created, opened
    // or truncated.
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            // Held open for writing: by another run, or it is the movie,
            // which this run holds open for writing itself.
            const auto held = FileSystem::real().statusOf(path);
            if (notThis && held && held->sameFileAs(*notThis)) return fail(TempError::SameFile);
            return fail(TempError::Locked);
        }
        // Refused although the directory may be fine: what is there? (The
        // attributes are the name's own; a link is not followed.)
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(TempError::Symlink);
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(TempError::NotRegular);
            if (error == ERROR_ACCESS_DENIED && nameOwnedByAnother(path)) return fail(TempError::OtherOwner);
        }
        return fail(TempError::Unwritable);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return fail(TempError::Unwritable, h);
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(TempError::Symlink, h);
    DWORD links = 0;
    const auto st = statusOfHandle(h, &links);
    if (!st) return fail(TempError::Unwritable, h);
    if (!st->regular) return fail(TempError::NotRegular, h);
    // Someone else's file, even where we could write it (as an
    // administrator): its owner can change it under us, and its bytes are
    // not ours to destroy.
    if (handleOwnedByAnother(h)) return fail(TempError::OtherOwner, h);
    if (notThis && st->sameFileAs(*notThis)) return fail(TempError::SameFile, h);
    // Another name for the file makes its bytes someone else's too.
    if (links != 1) return fail(TempError::HardLinked, h);
    // Truncated only now, under the lock and after every check.
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end))
        return fail(TempError::Unwritable, h);
    return std::make_unique<BlockFile>(h, 0);
}
#endif

#if !defined(_WIN32)
// Creates a new file; see FileSystem::createNew.
std::unique_ptr<File> createNewPosix(const std::filesystem::path& path, CreateError* why) {
    // O_EXCL with O_CREAT: the call fails on anything under the name, a
    // symbolic link included (dangling or not), which is never followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = errno == EEXIST ? CreateError::Exists : CreateError::Unwritable;
        return nullptr;
    }
    return std::make_unique<BlockFile>(fd, 0);
}

std::unique_ptr<File> openOwnPosix(const std::filesystem::path& path, OpenError* why) {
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
    return std::make_unique<BlockFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

// Copies `in` to `out` with read and write from `copied` on, up to `total`
// (the length at the open: a file still growing is copied as it was).
bool copyPlain(int in, int out, std::uint64_t total, std::uint64_t& copied, const CopyProgress& progress,
               CopyError& why) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    while (copied < total) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - copied));
        const std::int64_t got = readAt(in, buffer.data(), want, copied);
        // Nothing where the file had bytes: it shrank under us.
        if (got <= 0) return why = CopyError::ReadFailed, false;
        if (writeAt(out, buffer.data(), static_cast<std::size_t>(got), copied) != got)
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
    return std::make_unique<BlockFile>(out, static_cast<std::uint64_t>(made.st_size));
}
#endif

class RealFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::filesystem::path& path, OpenMode mode, OpenError* why) override {
        return openWith(Backend::Fast, path, mode, why);
    }

    std::unique_ptr<File> createLocked(const std::filesystem::path& path, const FileStatus* notThis,
                                       TempError* why) override {
#if defined(_WIN32)
        return createTempWindows(path, notThis, why);
#else
        return createTempPosix(path, notThis, why);
#endif
    }

    std::unique_ptr<File> createNew(const std::filesystem::path& path, CreateError* why) override {
#if defined(_WIN32)
        // CREATE_NEW fails on anything under the name; a link is not followed.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (why)
                *why = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateError::Exists
                                                                                   : CreateError::Unwritable;
            return nullptr;
        }
        return std::make_unique<BlockFile>(h, 0);
#else
        return createNewPosix(path, why);
#endif
    }

#if !defined(_WIN32)
    std::unique_ptr<File> createCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const CopyProgress& progress, CopyError* why,
                                     OpenError* openWhy) override {
        return createCopyPosix(from, to, progress, why, openWhy);
    }
#endif

    std::unique_ptr<File> openOwn(const std::filesystem::path& path, OpenError* why) override {
#if defined(_WIN32)
        // A user's files are kept apart by the folder's rights on Windows;
        // a link is refused.
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
            if (why) *why = OpenError::NotOwn;
            return nullptr;
        }
        return openStdio(path, OpenMode::Read, why);
#else
        return openOwnPosix(path, why);
#endif
    }

    bool syncDirectoryOf(const std::filesystem::path& path) override {
#if defined(_WIN32)
        // NTFS journals its directories: a created or removed name is
        // durable once the file's own data is flushed.
        (void)path;
        return true;
#else
        std::filesystem::path dir = path.parent_path();
        if (dir.empty()) dir = ".";
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = fsync(fd) == 0;
        ::close(fd);
        return ok;
#endif
    }

    std::optional<FileStatus> statusOf(const std::filesystem::path& path) override {
#if defined(_WIN32)
        HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        const auto st = statusOfHandle(h);
        CloseHandle(h);
        return st;
#else
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return statusFromStat(st);
#endif
    }

    std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root) override {
#if defined(_WIN32)
        // The user's temporary folder is the user's own; a random name that
        // did not exist is ours.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "tolvane-%08x", static_cast<unsigned>(random()));
            std::error_code ec;
            const auto dir = root / name;
            if (std::filesystem::create_directory(dir, ec)) return dir;
            if (ec && ec != std::errc::file_exists) return std::nullopt;
        }
        return std::nullopt;
#else
        // mkdtemp makes a directory of mode 0700 under a name that did not
        // exist, even in a folder that others can write to.
        std::string pattern = (root / "tolvane-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return std::nullopt;
        return std::filesystem::path(pattern);
#endif
    }

    bool remove(const std::filesystem::path& path) override {
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    }
};

}  // namespace

std::unique_ptr<File> openWith(Backend backend, const std::filesystem::path& path, OpenMode mode,
                               OpenError* why) {
    if (backend == Backend::Fast) {
#if defined(_WIN32)
        return openWin32(path, mode, why);
#else
        return openPosix(path, mode, why);
#endif
    }
    return openStdio(path, mode, why);
}

std::vector<std::filesystem::path> privateDirectoryRoots() {
    std::vector<std::filesystem::path> roots;
#if !defined(_WIN32)
    // The runtime directory is the user's alone (mode 0700) where the system
    // sets it up; anything else named there is not trusted.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            roots.emplace_back(runtime);
    }
#endif
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (!ec) roots.push_back(temp);
    return roots;
}

std::span<const std::uint8_t> File::look(std::uint64_t pos, std::size_t n) {
    looked_.resize(std::max(looked_.size(), n));
    // A refused seek is counted by failed(); the read then goes on as read() would.
    seek(pos);
    const std::size_t got = read(looked_.data(), n);
    return {looked_.data(), std::min(got, n)};
}

std::unique_ptr<File> FileSystem::createCopy(const std::filesystem::path& from,
                                             const std::filesystem::path& to, const CopyProgress& progress,
                                             CopyError* why, OpenError* openWhy) {
    auto fail = [why](CopyError error) -> std::unique_ptr<File> {
        if (why) *why = error;
        return nullptr;
    };
    std::unique_ptr<File> in = open(from, OpenMode::Read, openWhy);
    if (!in) return fail(CopyError::SourceUnopened);
    CreateError createWhy = CreateError::None;
    std::unique_ptr<File> out = createNew(to, &createWhy);
    if (!out) {
        in->close();
        return fail(createWhy == CreateError::Exists ? CopyError::Exists : CopyError::Unwritable);
    }
    // Bytes read and written in pieces, through this file system's own files.
    const std::uint64_t total = in->size();
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    CopyError error = CopyError::None;
    std::uint64_t copied = 0;
    if (!in->seek(0) || !out->seek(0)) error = CopyError::ReadFailed;
    while (error == CopyError::None && copied < total) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - copied));
        const std::size_t got = in->read(buffer.data(), want);
        if (got != want || in->failed()) {
            error = CopyError::ReadFailed;
        } else if (!out->write(buffer.data(), got)) {
            error = CopyError::WriteFailed;
        } else {
            copied += got;
            if (progress && !progress(copied, total)) error = CopyError::Stopped;
        }
    }
    in->close();
    if (error != CopyError::None) {
        out->close();
        remove(to);
        return fail(error);
    }
    out->seek(0);
    return out;
}

FileSystem& FileSystem::real() {
    static RealFileSystem fs;
    return fs;
}

}  // namespace tolvane::avi

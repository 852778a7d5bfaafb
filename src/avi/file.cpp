#include "avi/file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace tolvane::avi {

namespace {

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
    bool close() override {
        if (!f_) return true;
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }

private:
    bool seekTo(std::int64_t off, int whence) {
#if defined(_WIN32)
        const bool ok = _fseeki64(f_, off, whence) == 0;
#else
        const bool ok = fseeko(f_, static_cast<off_t>(off), whence) == 0;
#endif
        if (!ok) failed_ = true;
        return ok;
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

std::unique_ptr<File> openStdio(const std::filesystem::path& path, OpenMode mode) {
#if defined(_WIN32)
    std::FILE* f = _wfopen(path.c_str(), mode == OpenMode::Read ? L"rb" : L"rb+");
#else
    std::FILE* f = std::fopen(path.c_str(), mode == OpenMode::Read ? "rb" : "rb+");
#endif
    if (!f) return nullptr;
    return std::make_unique<StdioFile>(f);
}

#if !defined(_WIN32)
// ---------------------------------------------------------------------------
// The fast implementation: reads come from a read-only shared mapping of the
// file as it was when opened (coherent with our own writes through the page
// cache), bytes beyond it from a 64 KiB window filled by pread. Writes go
// straight to the file with pwrite. No system call per small read.
//
// The mapping is a window of kMapWindow bytes that moves with the reads, not
// the whole file: every page touched through a mapping counts as the
// process's memory for as long as it stays mapped, so mapping a 4 GiB file
// whole would show (and hold in the page tables) up to 4 GiB; the window
// keeps that at a few MiB whatever the file's size, for one mmap per window.
class PosixFile final : public File {
public:
    PosixFile(int fd, std::uint64_t size) : fd_(fd), size_(size), mapLen_(size) {}
    ~PosixFile() override { close(); }

    bool seek(std::uint64_t pos) override {
        if (fd_ < 0) return false;
        pos_ = pos;
        eof_ = false;
        return true;
    }
    bool seekRelative(std::int64_t delta) override {
        if (fd_ < 0) return false;
        if (delta < 0 && 0 - static_cast<std::uint64_t>(delta) > pos_) {
            failed_ = true;  // before the start of the file, as stdio refuses it
            return false;
        }
        pos_ += static_cast<std::uint64_t>(delta);
        eof_ = false;
        return true;
    }
    std::size_t read(void* dst, std::size_t n) override {
        if (fd_ < 0) return 0;
        // (A read of nothing, possibly into no buffer at all, is no small read.)
        if (n > 0 && n <= kSmallRead && pos_ < mapLen_ && n <= mapLen_ - pos_ && readSmall(dst, n)) return n;
        auto* out = static_cast<std::uint8_t*>(dst);
        std::size_t got = 0;
        while (got < n && pos_ < size_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, size_ - pos_));
            std::size_t step;
            if (pos_ < mapLen_ && mapWindowAt(pos_)) {
                const std::uint64_t at = pos_ - viewPos_;
                step = static_cast<std::size_t>(std::min<std::uint64_t>(want, viewLen_ - at));
                std::memcpy(out + got, view_ + at, step);
            } else {
                step = readUnmapped(out + got, want);
                if (step == 0) break;
            }
            got += step;
            pos_ += step;
        }
        if (got < n) eof_ = true;
        return got;
    }
    bool eof() const override { return eof_; }
    bool write(const void* src, std::size_t n) override {
        if (fd_ < 0) return false;
        const auto* in = static_cast<const std::uint8_t*>(src);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = pwrite(fd_, in + done, n - done, static_cast<off_t>(pos_ + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed_ = true;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        // Anything cached from the pread window may now be stale.
        if (pos_ < winPos_ + winLen_ && winPos_ < pos_ + n) winLen_ = 0;
        if (pos_ < smallPos_ + smallLen_ && smallPos_ < pos_ + n) smallLen_ = 0;
        pos_ += n;
        size_ = std::max(size_, pos_);
        return true;
    }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return size_; }
    bool sync() override { return fd_ >= 0 && fsync(fd_) == 0; }
    bool failed() const override { return failed_; }
    bool close() override {
        if (fd_ < 0) return true;
        unmapWindow();
        mapLen_ = 0;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    // A multiple of every page size in use, and small enough that the pages
    // it holds are no burden.
    static constexpr std::uint64_t kMapWindow = 8 << 20;

    // Makes the mapping window cover `pos` (< mapLen_). False if the system
    // refuses to map: then the mapping is given up and pread serves the rest.
    bool mapWindowAt(std::uint64_t pos) {
        if (view_ && pos - viewPos_ < viewLen_) return true;
        unmapWindow();
        const std::uint64_t start = pos - pos % kMapWindow;
        const std::uint64_t len = std::min(kMapWindow, mapLen_ - start);
        void* m = mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(start));
        if (m == MAP_FAILED) {
            mapLen_ = 0;
            return false;
        }
        view_ = static_cast<const std::uint8_t*>(m);
        viewPos_ = start;
        viewLen_ = len;
        return true;
    }
    void unmapWindow() {
        if (view_) munmap(const_cast<std::uint8_t*>(view_), static_cast<std::size_t>(viewLen_));
        view_ = nullptr;
        viewLen_ = 0;
    }

    // Chunk headers far apart (large frames) cost less fetched with one small
    // pread each than through the mapping: touching a header there costs a
    // page fault that maps the 64 KiB around it, nearly all of it never read.
    // Close together (small frames), one such fault serves a dozen headers
    // and the mapping is cheaper. So the small reads keep an average of the
    // distance between the places they read, and go one way or the other.
    static constexpr std::size_t kSmallRead = 16;         // ids, sizes, first bytes
    static constexpr std::size_t kSmallBlock = 64;        // fetched by one pread
    static constexpr std::uint64_t kSparse = 16 * 1024;   // about where the costs cross
    static constexpr std::uint64_t kReadAhead = 4 << 20;  // one read-ahead request on a cold file

    // Serves a small read wholly inside the mappable part from the pread
    // block; false to leave it to the mapping.
    bool readSmall(void* dst, std::size_t n) {
        if (!(pos_ >= smallPos_ && pos_ - smallPos_ + n <= smallLen_)) {
            // Reads a few bytes apart (an id, then its size) are one place.
            const std::uint64_t gap = pos_ > lastSmall_ ? pos_ - lastSmall_ : lastSmall_ - pos_;
            if (gap >= kSmallBlock) {
                stride_ = (stride_ * 7 + std::min(gap, kMapWindow)) / 8;
                lastSmall_ = pos_;
            }
            smallLen_ = 0;
            if (stride_ < kSparse) return false;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSmallBlock, mapLen_ - pos_));
            if (cold_ && pos_ + kReadAhead / 2 > readAheadEnd_) readAhead();
            ssize_t r = preadCached(want);
            if (r < 0 && errno == EAGAIN) {
                // Not in the page cache: the file is being read from the disk.
                // From here on read ahead of the scan in large requests, so
                // that the disk streams instead of seeking once per chunk.
                cold_ = true;
                readAhead();
                do {
                    r = pread(fd_, small_.data(), want, static_cast<off_t>(pos_));
                } while (r < 0 && errno == EINTR);
            }
            if (r < static_cast<ssize_t>(n)) return false;
            smallPos_ = pos_;
            smallLen_ = static_cast<std::size_t>(r);
        }
        std::memcpy(dst, small_.data() + (pos_ - smallPos_), n);
        pos_ += n;
        return true;
    }

    // Asks the system to read the next kReadAhead bytes from pos_ (or from
    // where the last request ended, while the scan is still in it) into the
    // page cache; returns at once.
    void readAhead() {
        const bool inStride = pos_ < readAheadEnd_ && readAheadEnd_ - pos_ <= 2 * kReadAhead;
        const std::uint64_t from = inStride ? readAheadEnd_ : pos_;
        if (from >= mapLen_) return;
        const std::uint64_t len = std::min(kReadAhead, mapLen_ - from);
        posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
        readAheadEnd_ = from + len;
    }

    // Reads `want` bytes at pos_ into the small block; from the page cache
    // only where the system allows it (-1 and EAGAIN when not there).
    ssize_t preadCached(std::size_t want) {
        ssize_t r;
#if defined(RWF_NOWAIT)
        if (nowait_) {
            struct iovec io {small_.data(), want};
            do {
                r = preadv2(fd_, &io, 1, static_cast<off_t>(pos_), RWF_NOWAIT);
            } while (r < 0 && errno == EINTR);
            if (r >= 0 || errno != EOPNOTSUPP) return r;
            nowait_ = false;  // not offered here: read like any other read
        }
#endif
        do {
            r = pread(fd_, small_.data(), want, static_cast<off_t>(pos_));
        } while (r < 0 && errno == EINTR);
        return r;
    }

    // Serves bytes past the mapping (written by us after the open) through a
    // window, so that small reads there do not cost a system call each.
    std::size_t readUnmapped(std::uint8_t* out, std::size_t want) {
        if (!(pos_ >= winPos_ && pos_ < winPos_ + winLen_)) {
            window_.resize(kWindow);
            winPos_ = pos_;
            winLen_ = 0;
            while (winLen_ < kWindow) {
                const ssize_t r = pread(fd_, window_.data() + winLen_, kWindow - winLen_,
                                        static_cast<off_t>(winPos_ + winLen_));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) failed_ = true;
                if (r <= 0) break;
                winLen_ += static_cast<std::size_t>(r);
            }
            if (winLen_ == 0) return 0;
        }
        const std::size_t at = static_cast<std::size_t>(pos_ - winPos_);
        const std::size_t step = std::min(want, winLen_ - at);
        std::memcpy(out, window_.data() + at, step);
        return step;
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    std::uint64_t mapLen_;                // the mappable part: the file as it was when opened
    const std::uint8_t* view_ = nullptr;  // the mapped window [viewPos_, viewPos_ + viewLen_)
    std::uint64_t viewPos_ = 0;
    std::uint64_t viewLen_ = 0;
    std::array<std::uint8_t, kSmallBlock> small_{};  // the pread block [smallPos_, smallPos_ + smallLen_)
    std::uint64_t smallPos_ = 0;
    std::size_t smallLen_ = 0;
    std::uint64_t lastSmall_ = 0;                    // where the last small read went
    std::uint64_t stride_ = 0;                       // average distance between small reads
    bool nowait_ = true;                             // the system can read from the page cache only
    bool cold_ = false;                              // a small read missed the page cache
    std::uint64_t readAheadEnd_ = 0;                 // end of the last read-ahead request
    std::vector<std::uint8_t> window_;
    std::uint64_t winPos_ = 0;
    std::size_t winLen_ = 0;
};

std::unique_ptr<File> openPosix(const std::filesystem::path& path, OpenMode mode) {
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
    // writer, freezing the caller on a mere file name. Only regular files are
    // taken (a pipe or device has no length to map); the flag is then cleared.
    const int flags = (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (mode == OpenMode::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd, static_cast<std::uint64_t>(st.st_size));
}
#endif

class RealFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::filesystem::path& path, OpenMode mode) override {
        return openWith(Backend::Fast, path, mode);
    }

    std::unique_ptr<File> createLocked(const std::filesystem::path& path) override {
#if defined(_WIN32)
        // Deny all sharing: a second run cannot open the file at all, so it
        // cannot truncate ours.
        std::FILE* f = _wfsopen(path.c_str(), L"wb+", _SH_DENYRW);
        if (!f) return nullptr;
        return std::make_unique<StdioFile>(f);
#else
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        struct stat st {};
        // Lock first, truncate second: truncating before the lock is held
        // would wipe a running repair's entries.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd, 0);
#endif
    }

    bool remove(const std::filesystem::path& path) override {
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    }
};

}  // namespace

std::unique_ptr<File> openWith(Backend backend, const std::filesystem::path& path, OpenMode mode) {
#if !defined(_WIN32)
    if (backend == Backend::Fast) return openPosix(path, mode);
#endif
    (void)backend;
    return openStdio(path, mode);
}

FileSystem& FileSystem::real() {
    static RealFileSystem fs;
    return fs;
}

}  // namespace tolvane::avi

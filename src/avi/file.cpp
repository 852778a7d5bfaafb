#include "avi/file.h"

#include <algorithm>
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
        return _fseeki64(f_, off, whence) == 0;
#else
        return fseeko(f_, static_cast<off_t>(off), whence) == 0;
#endif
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
class PosixFile final : public File {
public:
    PosixFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {
        if (size > 0 && size <= static_cast<std::uint64_t>(SIZE_MAX)) {
            void* m = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) {
                map_ = static_cast<const std::uint8_t*>(m);
                mapLen_ = size;
            }
        }
    }
    ~PosixFile() override { close(); }

    bool seek(std::uint64_t pos) override {
        if (fd_ < 0) return false;
        pos_ = pos;
        eof_ = false;
        return true;
    }
    bool seekRelative(std::int64_t delta) override {
        if (fd_ < 0) return false;
        if (delta < 0 && static_cast<std::uint64_t>(-delta) > pos_) return false;
        pos_ += static_cast<std::uint64_t>(delta);
        eof_ = false;
        return true;
    }
    std::size_t read(void* dst, std::size_t n) override {
        if (fd_ < 0) return 0;
        auto* out = static_cast<std::uint8_t*>(dst);
        std::size_t got = 0;
        while (got < n && pos_ < size_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, size_ - pos_));
            std::size_t step;
            if (pos_ < mapLen_) {
                step = static_cast<std::size_t>(std::min<std::uint64_t>(want, mapLen_ - pos_));
                std::memcpy(out + got, map_ + pos_, step);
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
        if (map_) munmap(const_cast<std::uint8_t*>(map_), static_cast<std::size_t>(mapLen_));
        map_ = nullptr;
        mapLen_ = 0;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;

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
    const std::uint8_t* map_ = nullptr;
    std::uint64_t mapLen_ = 0;
    std::vector<std::uint8_t> window_;
    std::uint64_t winPos_ = 0;
    std::size_t winLen_ = 0;
};

std::unique_ptr<File> openPosix(const std::filesystem::path& path, OpenMode mode) {
    const int fd = ::open(path.c_str(), (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (mode == OpenMode::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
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

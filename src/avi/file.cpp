#include "avi/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "avi/file_native.h"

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
        return static_cast<std::uint64_t>(native::tellStream(f_));
    }
    std::uint64_t size() const override { return size_; }
    bool sync() override {
        if (!f_ || std::fflush(f_) != 0) return false;
        return native::syncStream(f_);
    }
    bool failed() const override { return failed_; }
    bool truncate(std::uint64_t size) override {
        if (!f_ || std::fflush(f_) != 0) return failed_ = true, false;
        const bool ok = native::truncateStream(f_, size);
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
        return native::statusOfStream(f_);
    }

private:
    bool seekTo(std::int64_t off, int whence) {
        const bool ok = native::seekStream(f_, off, whence);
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

// ---------------------------------------------------------------------------
// The fast implementation: positioned reads and writes, no file pointer and
// no stdio buffer. Small reads (ids, sizes, first bytes) come from a block
// read ahead of them (see readSmall), so that they do not cost a system call
// each; larger reads go straight into the caller's buffer; bytes beyond the
// length the file had when it was opened (written by us since) come from a
// 64 KiB window. The same on POSIX and on Windows; only the system calls under it
// (file_native.h) differ.
//
// Nothing is mapped: reading a header through a mapping costs a miss of the
// address-translation cache for every page touched, which under a
// hypervisor costs more than copying the page; and a mapped page that
// another process cuts off the file kills the reader with SIGBUS.
class BlockFile final : public File {
public:
    BlockFile(NativeFile fd, std::uint64_t size) : fd_(fd), size_(size), openLen_(size) {}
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
                const std::int64_t r = native::readAt(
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
            const std::int64_t w = native::writeAt(fd_, in + done, n - done, pos_ + done);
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
    bool sync() override { return fd_ != kNoFile && native::syncFile(fd_); }
    bool failed() const override { return failed_; }
    bool truncate(std::uint64_t size) override {
        if (fd_ == kNoFile) return false;
        // Nothing cached may reach beyond the new end.
        openLen_ = std::min(openLen_, size);
        winLen_ = 0;
        smallLen_ = 0;
        if (!native::truncateFile(fd_, size)) {
            failed_ = true;
            return false;
        }
        size_ = size;
        return true;
    }
    std::optional<FileStatus> status() const override {
        if (fd_ == kNoFile) return std::nullopt;
        return native::statusOf(fd_);
    }
    bool copyRange(File& source, std::uint64_t from, std::uint64_t n, std::uint64_t at) override {
        auto* in = dynamic_cast<BlockFile*>(&source);
        // Bytes of the source past its length at the open are its window's
        // to serve; a file copied into itself goes the plain way too.
        if (!in || in == this || fd_ == kNoFile || in->fd_ == kNoFile || from > in->openLen_ ||
            n > in->openLen_ - from)
            return File::copyRange(source, from, n, at);
        const std::int64_t done = native::copyRange(in->fd_, from, fd_, at, n);
        if (done == -1) in->failed_ = true;
        if (done < 0) {
            if (done == -2) failed_ = true;
            return false;
        }
        const auto copied = static_cast<std::uint64_t>(done);
        // What the read caches held of the range may now be stale.
        if (at < winPos_ + winLen_ && winPos_ < at + copied) winLen_ = 0;
        if (at < smallPos_ + smallLen_ && smallPos_ < at + copied) smallLen_ = 0;
        pos_ = at + copied;
        eof_ = false;
        size_ = std::max(size_, pos_);
        // Fewer bytes than the source had at its open: it was shortened.
        if (copied < n) {
            in->lostBytes(0);
            return false;
        }
        return true;
    }
    bool close() override {
        if (fd_ == kNoFile) return true;
        openLen_ = 0;
        const bool ok = native::closeFile(fd_);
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
        const std::int64_t r = native::readBlock(fd_, ahead_, small_.data(), want, at, openLen_);
        // The file had these bytes when it was opened.
        if (r >= 0 && r < static_cast<std::int64_t>(need)) return Small::Shrunk;
        if (r < static_cast<std::int64_t>(need)) return Small::Declined;
        smallPos_ = at;
        smallLen_ = static_cast<std::size_t>(r);
        return Small::Served;
    }

    // Serves bytes past the length at the open (written by us since) through a
    // window, so that small reads there do not cost a system call each.
    std::size_t readWritten(std::uint8_t* out, std::size_t want) {
        if (!(pos_ >= winPos_ && pos_ < winPos_ + winLen_)) {
            window_.resize(kWindow);
            winPos_ = pos_;
            winLen_ = 0;
            while (winLen_ < kWindow) {
                const std::int64_t r =
                    native::readAt(fd_, window_.data() + winLen_, kWindow - winLen_, winPos_ + winLen_);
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

    NativeFile fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    std::uint64_t openLen_;               // the file's length when it was opened
    native::ReadAhead ahead_;             // what the system's read-ahead needs to remember
    std::vector<std::uint8_t> small_;  // the small block [smallPos_, smallPos_ + smallLen_)
    std::uint64_t smallPos_ = 0;
    std::size_t smallLen_ = 0;
    std::uint64_t lastSmall_ = 0;                    // where the last small read went
    std::uint64_t stride_ = 0;                       // average distance between small reads
    std::vector<std::uint8_t> window_;
    std::uint64_t winPos_ = 0;
    std::size_t winLen_ = 0;
};

class RealFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::filesystem::path& path, OpenMode mode, OpenError* why) override {
        return openWith(Backend::Fast, path, mode, why);
    }
    std::unique_ptr<File> createLocked(const std::filesystem::path& path, const FileStatus* notThis,
                                       TempError* why) override {
        return native::createLocked(path, notThis, why);
    }
    std::unique_ptr<File> createNew(const std::filesystem::path& path, CreateError* why) override {
        return native::createNew(path, why);
    }
    std::unique_ptr<File> createCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const CopyProgress& progress, CopyError* why,
                                     OpenError* openWhy) override {
        return native::createCopy(from, to, progress, why, openWhy, *this);
    }
    std::unique_ptr<File> openOwn(const std::filesystem::path& path, OpenError* why) override {
        return native::openOwn(path, why);
    }
    bool syncDirectoryOf(const std::filesystem::path& path) override { return native::syncDirectoryOf(path); }
    std::optional<FileStatus> statusOf(const std::filesystem::path& path) override {
        return native::statusOfPath(path);
    }
    std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root) override {
        return native::makePrivateDirectory(root);
    }
    bool remove(const std::filesystem::path& path) override {
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    }
};

}  // namespace

std::unique_ptr<File> makeBlockFile(NativeFile file, std::uint64_t size) {
    return std::make_unique<BlockFile>(file, size);
}

std::unique_ptr<File> makeStdioFile(std::FILE* stream) { return std::make_unique<StdioFile>(stream); }

std::unique_ptr<File> openWith(Backend backend, const std::filesystem::path& path, OpenMode mode,
                               OpenError* why) {
    if (backend == Backend::Fast) return native::openFast(path, mode, why);
    return native::openStdio(path, mode, why);
}

std::vector<std::filesystem::path> privateDirectoryRoots() {
    std::vector<std::filesystem::path> roots;
    if (auto runtime = native::userRuntimeDirectory()) roots.push_back(std::move(*runtime));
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

bool File::copyRange(File& source, std::uint64_t from, std::uint64_t n, std::uint64_t at) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 20)));
    if (!seek(at)) return false;
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), n - done));
        if (!source.seek(from + done) || source.read(buffer.data(), want) != want) return false;
        if (!write(buffer.data(), want)) return false;
        done += want;
    }
    return true;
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

std::int64_t native::copyRangeByHand(NativeFile in, std::uint64_t from, NativeFile out, std::uint64_t at,
                                     std::uint64_t n, std::uint64_t done) {
    std::vector<std::uint8_t> buffer;
    while (done < n) {
        if (buffer.empty()) buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 1u << 20)));
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), n - done));
        const std::int64_t got = readAt(in, buffer.data(), want, from + done);
        if (got < 0) return -1;
        if (got == 0) break;
        for (std::int64_t put = 0; put < got;) {
            const std::int64_t w =
                writeAt(out, buffer.data() + put, static_cast<std::size_t>(got - put), at + done + put);
            if (w <= 0) return -2;
            put += w;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace tolvane::avi

/*
 * Wraps each file that the decorated file system hands out in a FaultyFile, which reports every
 * operation to FaultyFileSystem::tick before doing it. All open files therefore share one counter,
 * and operations are numbered in the order they are issued. tick answers true only for the
 * operation whose number equals failAt; the caller then fakes a disk failure instead of the real
 * call, or alongside a partial one. Writes and truncations that go through run afterWrite with the
 * current count.
 */
#include "support/faulty_fs.h"

namespace tolvane::test {

const char* fsOpName(FsOp op) {
    switch (op) {
    case FsOp::Open: return "open";
    case FsOp::CreateLocked: return "createLocked";
    case FsOp::CreateNew: return "createNew";
    case FsOp::Truncate: return "truncate";
    case FsOp::Seek: return "seek";
    case FsOp::SeekRelative: return "seekRelative";
    case FsOp::Read: return "read";
    case FsOp::Write: return "write";
    case FsOp::Sync: return "sync";
    case FsOp::Close: return "close";
    }
    return "?";
}

// A failAt_ of 0 never matches, because count_ is at least 1 after the increment. With failAt_ =
// 3, the third counted call returns true and every later call returns false until reset(), so at
// most one operation fails per run.
bool FaultyFileSystem::tick(FsOp op, const std::filesystem::path& file) {
    ++count_;
    if (tracing_) trace_.push_back(op);
    // The hook runs before the failure decision, so a test can change the file even for the
    // operation that is about to fail.
    if (beforeOperation) beforeOperation(count_, op, file);
    if (failAt_ == 0 || count_ != failAt_) return false;
    failed_ = op;
    return true;
}

namespace {

class FaultyFile final : public avi::File {
public:
    FaultyFile(std::unique_ptr<avi::File> inner, FaultyFileSystem& fs, std::filesystem::path path)
        : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}

    bool seek(std::uint64_t pos) override {
        if (fs_.tick(FsOp::Seek, path_)) return refuseSeek();
        // Any seek that is not made to fail clears the end of file forced by an earlier failed
        // read, so eof() follows the inner file again.
        forcedEof_ = false;
        return inner_->seek(pos);
    }
    bool seekRelative(std::int64_t delta) override {
        if (fs_.tick(FsOp::SeekRelative, path_)) return refuseSeek();
        forcedEof_ = false;
        return inner_->seekRelative(delta);
    }
    std::size_t read(void* dst, std::size_t n) override {
        if (!fs_.tick(FsOp::Read, path_)) return inner_->read(dst, n);
        // An I/O error part way: what came before it is delivered.
        const std::size_t got = n / 2 > 0 ? inner_->read(dst, n / 2) : 0;
        // For example, a 10-byte read delivers the inner file's first 5 bytes; a 1-byte read
        // delivers none, since n / 2 is 0.
        failed_ = true;
        forcedEof_ = true;
        return got;
    }
    // After a failed read, eof() stays true even when the inner file has more bytes, until the
    // next seek.
    bool eof() const override { return forcedEof_ || inner_->eof(); }
    bool write(const void* src, std::size_t n) override {
        if (!fs_.tick(FsOp::Write, path_)) {
            const bool ok = inner_->write(src, n);
            // count() here is still this write's own operation number, so a hook keyed on k acts
            // right after write k went through.
            if (ok && fs_.afterWrite) fs_.afterWrite(fs_.count());
            return ok;
        }
        // Half the bytes still reach the inner file, as on a disk that filled up mid-write. The
        // inner result is ignored because this call reports failure anyway.
        if (n / 2 > 0) inner_->write(src, n / 2);
        failed_ = true;
        return false;
    }
    std::uint64_t tell() const override { return inner_->tell(); }
    std::uint64_t size() const override { return inner_->size(); }
    bool sync() override {
        if (fs_.tick(FsOp::Sync, path_)) return false;
        // With syncing to disk turned off, the inner sync is skipped and the call only reports
        // whether this file has failed so far.
        return fs_.syncToDisk() ? inner_->sync() : !failed();
    }
    bool truncate(std::uint64_t size) override {
        if (fs_.tick(FsOp::Truncate, path_)) {
            failed_ = true;
            return false;
        }
        const bool ok = inner_->truncate(size);
        if (ok && fs_.afterWrite) fs_.afterWrite(fs_.count());
        return ok;
    }
    bool failed() const override { return failed_ || inner_->failed(); }
    std::optional<avi::FileStatus> status() const override { return inner_->status(); }
    bool close() override {
        // A second close is neither counted nor made to fail; only the first one releases the
        // inner file.
        if (closed_) return true;
        closed_ = true;
        const bool fail = fs_.tick(FsOp::Close, path_);
        // The inner close runs even when this close is made to fail, so the handle is released and
        // the failure shows only in the return value.
        const bool ok = inner_->close();
        return ok && !fail;
    }

private:
    // The inner file is never asked to move, so its position stays where it was.
    bool refuseSeek() {
        failed_ = true;
        return false;
    }

    std::unique_ptr<avi::File> inner_;
    FaultyFileSystem& fs_;
    std::filesystem::path path_;
    bool failed_ = false;
    bool forcedEof_ = false;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<avi::File> FaultyFileSystem::open(const std::filesystem::path& path, avi::OpenMode mode,
                                                  avi::OpenError* why) {
    // A failed open never reaches the inner file system, so nothing is created or opened there.
    // why is set to Other whatever the real call would have reported.
    if (tick(FsOp::Open, path)) {
        if (why) *why = avi::OpenError::Other;
        return nullptr;
    }
    auto f = inner_.open(path, mode, why);
    // When the real open fails, why keeps what the inner call set, and nothing is wrapped.
    if (!f) return nullptr;
    return std::make_unique<FaultyFile>(std::move(f), *this, path);
}

std::unique_ptr<avi::File> FaultyFileSystem::createLocked(const std::filesystem::path& path,
                                                          const avi::FileStatus* notThis,
                                                          avi::TempError* why) {
    if (tick(FsOp::CreateLocked, path)) {
        if (why) *why = avi::TempError::Unwritable;
        return nullptr;
    }
    auto f = inner_.createLocked(path, notThis, why);
    if (!f) return nullptr;
    return std::make_unique<FaultyFile>(std::move(f), *this, path);
}

std::unique_ptr<avi::File> FaultyFileSystem::createNew(const std::filesystem::path& path,
                                                       avi::CreateError* why) {
    if (tick(FsOp::CreateNew, path)) {
        if (why) *why = avi::CreateError::Unwritable;
        return nullptr;
    }
    auto f = inner_.createNew(path, why);
    if (!f) return nullptr;
    return std::make_unique<FaultyFile>(std::move(f), *this, path);
}

// openOwn is counted and traced as Open, so a trace cannot tell it apart from open.
std::unique_ptr<avi::File> FaultyFileSystem::openOwn(const std::filesystem::path& path, avi::OpenError* why) {
    if (tick(FsOp::Open, path)) {
        if (why) *why = avi::OpenError::Other;
        return nullptr;
    }
    auto f = inner_.openOwn(path, why);
    if (!f) return nullptr;
    return std::make_unique<FaultyFile>(std::move(f), *this, path);
}

}  // namespace tolvane::test

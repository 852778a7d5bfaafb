// A file system that fails on demand, for testing what the repair does when
// the disk lets it down half way.
//
// It decorates another FileSystem (the real one by default). Every operation
// on it or on any file it handed out is numbered, globally and in the order
// issued: open, openOwn, createLocked, createNew, seek, seekRelative, read,
// write, sync, syncDirectoryOf, truncate, close. Queries that cannot fail
// (eof, tell, size, failed) and remove are not counted. Operation number k
// (counting from 1) fails the way the disk would:
//
//   open / openOwn / createLocked / createNew  nullptr
//   truncate             false and failed(); the file keeps its length
//   seek / seekRelative  false and failed(); the position stays where it was
//   read                 delivers only the first half of the bytes asked
//                        for (none for a 1-byte read), then sets the
//                        end-of-file indicator and failed()
//   write                writes only the first half of the bytes, returns
//                        false and sets failed() (a disk that filled up
//                        mid-write)
//   sync                 false
//   close                the handle is released all the same, but close
//                        returns false (a late write-back error)
//
// Typical use: run once with failAt(0) and read operations() for the clean
// count, then for each k in 1..count reset() and failAt(k) and run again.
//
// Hooks let a test act at a chosen moment as another process would: change
// the file before operation k runs (a recorder appending to it), or kill the
// process right after a write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avi/file.h"

namespace tolvane::test {

enum class FsOp { Open, CreateLocked, CreateNew, Seek, SeekRelative, Read, Write, Sync, Truncate, Close };

const char* fsOpName(FsOp op);

class FaultyFileSystem final : public avi::FileSystem {
public:
    explicit FaultyFileSystem(avi::FileSystem& inner = avi::FileSystem::real()) : inner_(inner) {}

    // Fails operation number k (from 1); 0 fails nothing.
    void failAt(std::uint64_t k) { failAt_ = k; }
    // Starts counting again from zero; keeps the failAt setting.
    void reset() {
        count_ = 0;
        failed_.reset();
        trace_.clear();
    }
    // Operations issued since the last reset().
    std::uint64_t operations() const { return count_; }
    // The kind of operation that was made to fail, if one was.
    std::optional<FsOp> failedOp() const { return failed_; }
    // Whether a sync that does not fail reaches the disk (fsync); tests that
    // run hundreds of repairs on scratch files turn it off for speed.
    void setSyncToDisk(bool on) { syncToDisk_ = on; }
    bool syncToDisk() const { return syncToDisk_; }
    // Records the kind of every operation (for telling which k hit what).
    void setTracing(bool on) { tracing_ = on; }
    const std::vector<FsOp>& trace() const { return trace_; }

    // Runs before each counted operation, with its number, its kind and the
    // file it acts on.
    std::function<void(std::uint64_t k, FsOp op, const std::filesystem::path& file)> beforeOperation;
    // Runs after each write (and truncation) that went through (the k-th
    // counted operation).
    std::function<void(std::uint64_t k)> afterWrite;

    std::unique_ptr<avi::File> open(const std::filesystem::path& path, avi::OpenMode mode,
                                    avi::OpenError* why = nullptr) override;
    std::unique_ptr<avi::File> createLocked(const std::filesystem::path& path,
                                            const avi::FileStatus* notThis = nullptr,
                                            avi::TempError* why = nullptr) override;
    std::unique_ptr<avi::File> createNew(const std::filesystem::path& path,
                                         avi::CreateError* why = nullptr) override;
    std::unique_ptr<avi::File> openOwn(const std::filesystem::path& path,
                                       avi::OpenError* why = nullptr) override;
    bool syncDirectoryOf(const std::filesystem::path& path) override {
        if (tick(FsOp::Sync, path)) return false;
        return !syncToDisk_ || inner_.syncDirectoryOf(path);
    }
    std::optional<avi::FileStatus> statusOf(const std::filesystem::path& path) override {
        return inner_.statusOf(path);
    }
    std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path& root) override {
        return inner_.makePrivateDirectory(root);
    }
    bool remove(const std::filesystem::path& path) override { return inner_.remove(path); }

    // Called by the files for each operation: true if this one must fail.
    bool tick(FsOp op, const std::filesystem::path& file);
    std::uint64_t count() const { return count_; }

private:
    avi::FileSystem& inner_;
    std::uint64_t failAt_ = 0;
    std::uint64_t count_ = 0;
    std::optional<FsOp> failed_;
    bool syncToDisk_ = true;
    bool tracing_ = false;
    std::vector<FsOp> trace_;
};

}  // namespace tolvane::test

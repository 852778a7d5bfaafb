/*
 * Holds a repair's temporary index, on disk or in memory, and reads its entries back out.
 * `TempIndex::create` makes the file at its place, and it moves to a private directory only when
 * that place is refused as unwritable. `append` writes at its own count of bytes. If a write
 * fails, it moves the file once, copying what was written, and tries again. `discard` removes the
 * file only if the name still leads to it. `legacyIndexEntries` and `planLegacyIndex` stream
 * entries from `kTempEntriesAt` into a `WritePlan` as an "idx1" body, adding `shift` to each
 * offset. `editEntries` rewrites entries in place, batch by batch.
 */
#include "repair/temp_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "avi/endian.h"
#include "avi/layout.h"

namespace tolvane::repair {

namespace {

// A file held in memory, for the index of a dry run.
class MemoryFile final : public avi::File {
public:
    // Any position is accepted. Reading past the end returns 0 bytes, and writing there zero-fills
    // the gap through the resize in `write`.
    bool seek(std::uint64_t pos) override {
        pos_ = pos;
        eof_ = false;
        return true;
    }
    bool seekRelative(std::int64_t delta) override {
        // Refuses a move before byte 0 and marks the file failed. For example, with pos_ 5 and
        // delta -8, 8 > 5, so it fails.
        if (delta < 0 && 0 - static_cast<std::uint64_t>(delta) > pos_) {
            failed_ = true;
            return false;
        }
        return seek(pos_ + static_cast<std::uint64_t>(delta));
    }
    std::size_t read(void* dst, std::size_t n) override {
        // For example, with size 10, pos_ 7 and n 5, have is 3 and got is 3, and eof_ is set
        // because fewer than n bytes came.
        const std::size_t have = pos_ < bytes_.size() ? bytes_.size() - static_cast<std::size_t>(pos_) : 0;
        const std::size_t got = std::min(n, have);
        if (got > 0) std::memcpy(dst, bytes_.data() + pos_, got);
        pos_ += got;
        if (got < n) eof_ = true;
        return got;
    }
    bool eof() const override { return eof_; }
    bool write(const void* src, std::size_t n) override {
        try {
            // Allocation failure is the only way a write here fails.
            if (bytes_.size() < pos_ + n) bytes_.resize(static_cast<std::size_t>(pos_ + n));
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return false;
        }
        std::memcpy(bytes_.data() + pos_, src, n);
        pos_ += n;
        return true;
    }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return bytes_.size(); }
    bool sync() override { return true; }
    bool truncate(std::uint64_t size) override {
        // Only shrinks. A larger size leaves the bytes as they are.
        bytes_.resize(std::min<std::uint64_t>(bytes_.size(), size));
        return true;
    }
    bool failed() const override { return failed_; }
    bool close() override { return true; }
    std::optional<avi::FileStatus> status() const override { return std::nullopt; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace

TempIndex::TempIndex(avi::FileSystem& fs, std::filesystem::path place,
                     std::vector<std::filesystem::path> privateRoots)
    : fs_(fs), place_(std::move(place)), roots_(std::move(privateRoots)) {}

// No place and no roots. Setting moved_ keeps `append` from ever trying a move.
std::unique_ptr<TempIndex> TempIndex::inMemory(avi::FileSystem& fs) {
    auto index = std::make_unique<TempIndex>(fs, std::filesystem::path(), std::vector<std::filesystem::path>{});
    index->file_ = std::make_unique<MemoryFile>();
    // Nowhere else to go: a write that fails is out of memory.
    index->moved_ = true;
    return index;
}

avi::TempError TempIndex::create(const avi::FileStatus* movie) {
    // Kept so that a later move can still refuse to create the index on the movie itself.
    if (movie) movie_ = *movie;
    std::filesystem::path dir = place_.parent_path();
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::current_path(ec);
        if (ec) dir = ".";  // the current directory is gone
    }
    tried_.push_back(dir);
    avi::TempError why = avi::TempError::None;
    // Only Unwritable leads to a private directory. Any other refusal, such as an unsafe existing
    // file, is returned as is.
    file_ = fs_.createLocked(place_, movie, &why);
    if (file_) {
        path_ = place_;
        // Recorded so that `discard` can tell this file from whatever later takes its name.
        identity_ = file_->status();
        return avi::TempError::None;
    }
    if (why != avi::TempError::Unwritable) return why;
    return moveToPrivateDirectory() ? avi::TempError::None : avi::TempError::Unwritable;
}

bool TempIndex::append(const void* data, std::size_t n) {
    // Writes at written_, not at the current position, because the file handed out by `file()` may
    // have been read or moved since.
    if (file_ && file_->seek(written_) && file_->write(data, n)) {
        written_ += n;
        return true;
    }
    // At most one move per index. When the move succeeds, the same bytes are written again in the
    // new file.
    if (!file_ || moved_ || !moveToPrivateDirectory()) return false;
    if (!file_->seek(written_) || !file_->write(data, n)) return false;
    written_ += n;
    return true;
}

// Makes a private directory under the first root that takes one and creates
// the index there, with what the old one holds; the old one goes.
bool TempIndex::moveToPrivateDirectory() {
    // Set before trying, so a failed move is never retried.
    moved_ = true;
    const std::filesystem::path name = place_.filename().empty() ? "~temp.idx" : place_.filename();
    for (const auto& root : roots_) {
        tried_.push_back(root);
        const auto dir = fs_.makePrivateDirectory(root);
        if (!dir) continue;
        const std::filesystem::path path = *dir / name;
        auto file = fs_.createLocked(path, movie_ ? &*movie_ : nullptr, nullptr);
        bool copied = file != nullptr;
        if (copied && written_ > 0) {
            // Copies the first written_ bytes in 64 KiB blocks. For example, written_ 100000
            // copies 65536 bytes, then 34464.
            std::vector<std::uint8_t> buffer(64 * 1024);
            copied = file_->seek(0);
            for (std::uint64_t done = 0; copied && done < written_;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), written_ - done));
                copied = file_->read(buffer.data(), n) == n && file->write(buffer.data(), n);
                done += n;
            }
        }
        // On a failed create or copy, the partial file and the new directory are removed, and the
        // next root is tried.
        if (!copied) {
            if (file) {
                file->close();
                fs_.remove(path);
            }
            fs_.remove(*dir);
            continue;
        }
        // Removes the old file, if its name still leads to it, before the new one is adopted.
        discard();
        file_ = std::move(file);
        path_ = path;
        identity_ = file_->status();
        privateDir_ = *dir;
        return true;
    }
    return false;
}

// No file counts as a successful close.
bool TempIndex::close() { return !file_ || file_->close(); }

void TempIndex::discard() {
    if (file_) {
        file_->close();
        file_.reset();
        // Only the file we made: whatever took its name since is not ours.
        if (identity_) {
            const auto now = fs_.statusOf(path_);
            if (now && now->sameFileAs(*identity_)) fs_.remove(path_);
        }
        identity_.reset();
    }
    // Removed only after the file inside it is gone.
    if (privateDir_) {
        fs_.remove(*privateDir_);
        privateDir_.reset();
    }
}

namespace {

constexpr std::uint64_t kEntry = avi::IndexEntry::kSize;

class LegacyEntries final : public ByteSource {
public:
    LegacyEntries(avi::File* temp, std::uint64_t first, std::uint32_t shift)
        : temp_(temp), first_(first), shift_(shift) {}

    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        // With no temporary index, every byte reads as zero.
        if (!temp_) {
            std::memset(out, 0, n);
            return true;
        }
        if (shift_ == 0)
            return temp_->seek(kTempEntriesAt + kEntry * first_ + offset) && temp_->read(out, n) == n;
        // Whole entries, so that each offset field can be moved.
        const std::uint64_t from = offset - offset % kEntry;
        const std::uint64_t to = (offset + n + kEntry - 1) / kEntry * kEntry;
        whole_.resize(to - from);
        if (!temp_->seek(kTempEntriesAt + kEntry * first_ + from) ||
            temp_->read(whole_.data(), whole_.size()) != whole_.size())
            return false;
        for (std::size_t at = 0; at < whole_.size(); at += kEntry) {
            avi::IndexEntry e = avi::IndexEntry::decode(whole_.data() + at);
            e.offset += shift_;
            e.encode(whole_.data() + at);
        }
        std::memcpy(out, whole_.data() + (offset - from), n);
        return true;
    }

private:
    avi::File* temp_;
    std::uint64_t first_;
    std::uint32_t shift_;
    // Reused across reads, so that each call does not allocate afresh.
    std::vector<std::uint8_t> whole_;
};

}  // namespace

std::shared_ptr<ByteSource> legacyIndexEntries(avi::File* temp, std::uint64_t first, std::uint32_t shift) {
    return std::make_shared<LegacyEntries>(temp, first, shift);
}

bool planLegacyIndex(WritePlan& plan, std::uint64_t pos, avi::File* temp, std::uint64_t first,
                     std::uint32_t count, std::uint32_t shift) {
    // Computed in 64 bits and checked before the cast. For example, a count of 300 million gives
    // 4.8 GB, which fails.
    const std::uint64_t size = kEntry * count;
    if (size > avi::kMax32) return false;
    std::uint8_t head[avi::kChunkHeaderSize];
    avi::putChunkHeader(head, "idx1", static_cast<std::uint32_t>(size));
    plan.put(pos, head, sizeof head);
    // The body follows the 8-byte header, streamed from the temporary index and not held in
    // memory.
    plan.stream(pos + 8, size, legacyIndexEntries(temp, first, shift));
    return true;
}

bool editEntries(avi::File& temp, std::uint64_t first, std::uint64_t count,
                 const std::function<bool(std::uint8_t* entries, std::size_t n)>& edit) {
    constexpr std::size_t kBatch = 4096;
    std::vector<std::uint8_t> batch(kBatch * kEntry);
    for (std::uint64_t done = 0; done < count;) {
        // Up to 4096 entries at a time. For example, a count of 10000 is handled as 4096, 4096 and
        // 1808.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, count - done));
        const std::uint64_t at = kTempEntriesAt + kEntry * (first + done);
        if (!temp.seek(at) || temp.read(batch.data(), n * kEntry) != n * kEntry) return false;
        // Seeks back to at, because the read has moved past the batch. A batch that `edit` reports
        // unchanged is not written.
        if (edit(batch.data(), n) && !(temp.seek(at) && temp.write(batch.data(), n * kEntry))) return false;
        done += n;
    }
    return true;
}

}  // namespace tolvane::repair

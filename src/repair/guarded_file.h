// The file being repaired, as the write-back sees it: its first write goes
// through only if the file is still exactly as it was when the run opened
// it (same file, same length, same modification time). A recorder still
// appending to it, or another program that rewrote it, would otherwise get
// an index written for bytes that are no longer there; between the check
// and the write no other step of the run intervenes.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "avi/file.h"

namespace tolvane::repair {

class GuardedFile final : public avi::File {
public:
    // `opened`: the file's status when the run opened it (none: unknown,
    // nothing to compare). `changed` is set when the first write is refused
    // because the file had changed; it outlives this file, which the
    // write-back closes and drops.
    GuardedFile(std::unique_ptr<avi::File> inner, std::optional<avi::FileStatus> opened, bool& changed)
        : inner_(std::move(inner)), opened_(std::move(opened)), changed_(changed) {}

    bool seek(std::uint64_t pos) override { return inner_->seek(pos); }
    bool seekRelative(std::int64_t delta) override { return inner_->seekRelative(delta); }
    std::size_t read(void* dst, std::size_t n) override { return inner_->read(dst, n); }
    std::span<const std::uint8_t> look(std::uint64_t pos, std::size_t n) override { return inner_->look(pos, n); }
    bool eof() const override { return inner_->eof(); }
    bool write(const void* src, std::size_t n) override { return unchanged() && inner_->write(src, n); }
    bool truncate(std::uint64_t size) override { return unchanged() && inner_->truncate(size); }
    std::uint64_t tell() const override { return inner_->tell(); }
    std::uint64_t size() const override { return inner_->size(); }
    bool sync() override { return inner_->sync(); }
    bool failed() const override { return changed_ || inner_->failed(); }
    bool close() override { return inner_->close(); }
    std::optional<avi::FileStatus> status() const override { return inner_->status(); }

private:
    // Checked once, at the first change.
    bool unchanged() {
        if (!checked_) {
            checked_ = true;
            const auto now = inner_->status();
            if (opened_ && (!now || !now->unchangedFrom(*opened_))) changed_ = true;
        }
        return !changed_;
    }

    std::unique_ptr<avi::File> inner_;
    std::optional<avi::FileStatus> opened_;
    bool checked_ = false;
    bool& changed_;
};

}  // namespace tolvane::repair

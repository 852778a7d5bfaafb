#include "repair/temp_index.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "avi/endian.h"
#include "avi/layout.h"

namespace tolvane::repair {

TempIndex::TempIndex(avi::FileSystem& fs, std::filesystem::path place,
                     std::vector<std::filesystem::path> privateRoots)
    : fs_(fs), place_(std::move(place)), roots_(std::move(privateRoots)) {}

avi::TempError TempIndex::create(const avi::FileStatus* movie) {
    if (movie) movie_ = *movie;
    std::filesystem::path dir = place_.parent_path();
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::current_path(ec);
        if (ec) dir = ".";  // the current directory is gone
    }
    tried_.push_back(dir);
    avi::TempError why = avi::TempError::None;
    file_ = fs_.createLocked(place_, movie, &why);
    if (file_) {
        path_ = place_;
        identity_ = file_->status();
        return avi::TempError::None;
    }
    if (why != avi::TempError::Unwritable) return why;
    return moveToPrivateDirectory() ? avi::TempError::None : avi::TempError::Unwritable;
}

bool TempIndex::append(const void* data, std::size_t n) {
    if (file_ && file_->seek(written_) && file_->write(data, n)) {
        written_ += n;
        return true;
    }
    if (!file_ || moved_ || !moveToPrivateDirectory()) return false;
    if (!file_->seek(written_) || !file_->write(data, n)) return false;
    written_ += n;
    return true;
}

// Makes a private directory under the first root that takes one and creates
// the index there, with what the old one holds; the old one goes.
bool TempIndex::moveToPrivateDirectory() {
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
            std::vector<std::uint8_t> buffer(64 * 1024);
            copied = file_->seek(0);
            for (std::uint64_t done = 0; copied && done < written_;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), written_ - done));
                copied = file_->read(buffer.data(), n) == n && file->write(buffer.data(), n);
                done += n;
            }
        }
        if (!copied) {
            if (file) {
                file->close();
                fs_.remove(path);
            }
            fs_.remove(*dir);
            continue;
        }
        discard();
        file_ = std::move(file);
        path_ = path;
        identity_ = file_->status();
        privateDir_ = *dir;
        return true;
    }
    return false;
}

bool TempIndex::close() { return !file_ || file_->close(); }

void TempIndex::discard() {
    if (file_) {
        file_->close();
        file_.reset();
        // Only the file we made: whatever took its name since is not ours.
        const auto now = fs_.statusOf(path_);
        if (identity_ && now && now->sameFileAs(*identity_)) fs_.remove(path_);
        identity_.reset();
    }
    if (privateDir_) {
        fs_.remove(*privateDir_);
        privateDir_.reset();
    }
}

bool copyLegacyIndex(avi::File& avi, avi::File& temp, std::uint64_t pos, std::uint32_t entries,
                     std::uint8_t* buffer, std::size_t bufferSize) {
    constexpr std::uint64_t kEntry = avi::IndexEntry::kSize;
    if (entries * kEntry > avi::kMax32) return false;
    const auto indexSize = static_cast<std::uint32_t>(entries * kEntry);
    std::uint8_t raw[8];
    avi::putU32(raw, indexSize);
    if (!temp.seek(4) || !temp.write(raw, 4)) return false;
    std::memcpy(raw, "idx1", 4);
    avi::putU32(raw + 4, indexSize);
    if (!avi.seek(pos) || !avi.write(raw, 8)) return false;
    if (!temp.seek(kTempEntriesAt)) return false;
    const std::size_t step = bufferSize - bufferSize % kEntry;
    std::uint64_t left = indexSize;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, step));
        if (temp.read(buffer, n) != n || !avi.write(buffer, n)) return false;
        left -= n;
    }
    return true;
}

}  // namespace tolvane::repair

// The temporary index "~temp.idx" that a repair fills while it scans: the
// header of an "idx1" chunk (8 bytes), then one 16-byte "idx1" entry per
// data chunk, in the order the scan found them. Entries go to the disk and
// not to memory, so that a file of millions of chunks costs no more memory
// than a small one. In an AVI 2.0 file the entries of every segment follow
// one another (their offsets relative to their own segment's "movi"); only
// the first segment's become "idx1", the rest feed the standard indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "avi/file.h"
#include "repair/write_plan.h"

namespace tolvane::repair {

// Where the first entry starts.
constexpr std::uint64_t kTempEntriesAt = 8;

// The temporary index file: where it lives, how it grows, and that it goes.
//
// It lives at its place (normally "~temp.idx" in the current directory).
// What is already there is truncated and reused only if it is safe to: a
// regular file of the user's own with no other name, and not the file being
// repaired; anything else is left alone and the run refuses. Where the
// place's directory cannot hold the index at all (read-only, full, gone, as
// for a program started from a read-only folder), it lives in a fresh
// directory of the user's own instead. It is removed, with that directory,
// however the run ends.
class TempIndex {
public:
    // `privateRoots`: where a private directory may be made, best first.
    TempIndex(avi::FileSystem& fs, std::filesystem::path place,
              std::vector<std::filesystem::path> privateRoots);
    ~TempIndex() { discard(); }
    TempIndex(const TempIndex&) = delete;
    TempIndex& operator=(const TempIndex&) = delete;

    // The index of a dry run, which leaves nothing on any disk: it is kept
    // in memory (16 bytes a chunk), so that the dry run plans the very bytes
    // a repair would write and can tell whether they are already there.
    static std::unique_ptr<TempIndex> inMemory(avi::FileSystem& fs);

    // Creates the index at its place, or in a private directory where the
    // place's directory cannot hold it. `movie`: the file being repaired,
    // which the index must never be. TempError::None on success;
    // Unwritable when no directory tried could hold it (see tried()).
    avi::TempError create(const avi::FileStatus* movie);
    // Appends bytes behind what it holds. Where the disk refuses them, the
    // index moves once, with what it holds, to a private directory, and the
    // bytes are written there.
    bool append(const void* data, std::size_t n);
    avi::File& file() { return *file_; }

    // The private directory it lives in, if it had to go there.
    const std::optional<std::filesystem::path>& privateDirectory() const { return privateDir_; }
    // The directories tried, in order (the place's first).
    const std::vector<std::filesystem::path>& tried() const { return tried_; }

    // Closes the file; false if the system reported an error.
    bool close();
    // Closes the file and removes it, if its name still leads to it, and
    // the private directory. Nothing else is ever removed. Idempotent.
    void discard();

private:
    bool moveToPrivateDirectory();

    avi::FileSystem& fs_;
    std::filesystem::path place_;
    std::vector<std::filesystem::path> roots_;
    std::optional<avi::FileStatus> movie_;
    std::unique_ptr<avi::File> file_;
    std::filesystem::path path_;               // where the file is
    std::optional<avi::FileStatus> identity_;  // which file it is, for its removal
    std::optional<std::filesystem::path> privateDir_;
    bool moved_ = false;
    std::uint64_t written_ = 0;  // bytes appended so far
    std::vector<std::filesystem::path> tried_;
};

// The entries of the temporary index from entry `first` on, as the body of
// an "idx1" chunk, their offsets moved by `shift` (the temporary index counts
// from "movi"; some writers count from the start of the file, and their
// files keep that). Without a temporary index they read as zeros.
std::shared_ptr<ByteSource> legacyIndexEntries(avi::File* temp, std::uint64_t first, std::uint32_t shift);

// An "idx1" chunk at `pos` of the entries [first, first + count), offsets
// moved by `shift`: its header, then the entries made from the temporary
// index. False if the chunk's size would not fit its 32-bit field.
bool planLegacyIndex(WritePlan& plan, std::uint64_t pos, avi::File* temp, std::uint64_t first,
                     std::uint32_t count, std::uint32_t shift = 0);

// Hands the entries [first, first + count) to `edit` a batch at a time
// (`n` entries of 16 bytes at `entries`); a batch that `edit` says it changed
// is written back. False if a read or write of the temporary index failed.
bool editEntries(avi::File& temp, std::uint64_t first, std::uint64_t count,
                 const std::function<bool(std::uint8_t* entries, std::size_t n)>& edit);

}  // namespace tolvane::repair

// The undo file: what a repair is about to overwrite, saved before its first
// write, so that `tolvane-cli undo FILE` can put the file back byte for byte.
//
// A repair changes few bytes: the old index and whatever lies behind the
// last good chunk, a few header fields, AVI 2.0 sizes and indexes. Each
// range it is about to write inside the file is saved with its original
// bytes and the bytes the repair will put there; what it appends beyond the
// old end needs no saving, undo cuts it off. The layout is in
// docs/undo-file.md; in short, little-endian records, each with a CRC-32:
//
//   "TOLVUNDO"
//   HEAD  version, original size, final size, number of SAVE records
//   SAVE  offset, length, original bytes, the repair's bytes   (one per range piece)
//   REDY  SHA-256 of all original bytes saved                  (then the repair writes)
//   DONE  final size, SHA-256 of every written region as left  (after its last write)
//
// Everything up to REDY is on the disk (file and directory synced) before
// the repair's first write; DONE follows its last. An undo file without DONE
// is that of a repair that died or failed part way: undo still rolls it
// back, because every saved byte must be either the original or the
// repair's, and anything else means someone else changed the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avi/file.h"
#include "repair/write_plan.h"

namespace tolvane::repair {

// The undo file of `file` when none is named: beside it, or in `dir`, as
// FILE's name with ".tolvane-undo" appended.
std::filesystem::path undoPathFor(const std::filesystem::path& file,
                                  const std::optional<std::filesystem::path>& dir = std::nullopt);

// The repair's side: writes the undo file around the write-back.
class UndoRecorder {
public:
    enum class Error {
        None,
        Exists,      // something is already there under the name; left alone
        Unwritable,  // it could not be created or written (full disk, read-only folder)
        ReadFailed,  // the file's bytes to save could not be read
    };

    UndoRecorder(avi::FileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}
    ~UndoRecorder();
    UndoRecorder(const UndoRecorder&) = delete;
    UndoRecorder& operator=(const UndoRecorder&) = delete;

    // Before the first write: creates the undo file (never over anything
    // already there), saves every byte `changes` will overwrite in `movie`
    // with what the plan puts there, and syncs it and its directory. On any
    // failure, what it created is removed again and the repair must not
    // start.
    Error saveBefore(const WritePlan& plan, const std::vector<Change>& changes, avi::File& movie);
    // After the last write reached the disk: the final size and a hash of
    // every written region as `movie` now holds it. False if that could not
    // be recorded; the undo file still rolls the repair back.
    bool recordEnd(avi::File& movie);
    // Nothing was written to the file after all (it was found changed at the
    // first write): the undo file describes nothing and goes.
    void discard();

    const std::filesystem::path& path() const { return path_; }

private:
    bool append(const std::vector<std::uint8_t>& record);

    avi::FileSystem& fs_;
    std::filesystem::path path_;
    std::unique_ptr<avi::File> file_;
    std::vector<ByteRange> saved_;  // in file order, inside the original size
    std::uint64_t originalSize_ = 0;
    std::uint64_t finalSize_ = 0;
};

enum class UndoResult {
    Restored,  // the file is as it was before the repair; the undo file is gone
    Refused,   // nothing was changed: the file or the undo file is not as it must be
    Failed,    // a read or write failed part way; running undo again goes on from there
};

enum class UndoReason {
    None,
    NoUndoFile,      // no undo file at the place
    UndoNotOwn,      // the undo file is a symbolic link or another user's file
    UndoUnreadable,  // it cannot be read
    UndoNotUndo,     // not an undo file at all (no magic)
    UndoNewer,       // written by a newer version of this program
    UndoTruncated,   // it ends before the repair's first write was due
    UndoCorrupt,     // a record fails its checksum or makes no sense
    NotFound,        // the file to put back is missing
    CannotOpen,      // ... cannot be opened for writing
    WriteProtected,  // ... is read-only
    FileChanged,     // ... is no longer as the repair left it
    ReadFailed,
    WriteFailed,
};

struct UndoReport {
    UndoResult result = UndoResult::Refused;
    UndoReason reason = UndoReason::None;
    std::string detail;               // for a refused undo file: what is wrong with it, in words
    bool repairFinished = false;      // the undo file holds the repair's end record
    std::uint64_t restoredBytes = 0;  // original bytes written back
    std::uint64_t removedBytes = 0;   // bytes the repair had appended, cut off
    std::uint64_t fileSize = 0;       // the file's size after the undo
};

// Puts `file` back as it was before the repair that wrote `undoFile`, and
// removes the undo file. Checks the whole undo file, and that `file` is as
// the repair left it (or part way between that and the original, as an
// interrupted repair or undo leaves it), before it changes anything.
UndoReport undo(avi::FileSystem& fs, const std::filesystem::path& file,
                const std::filesystem::path& undoFile);

}  // namespace tolvane::repair

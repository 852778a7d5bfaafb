// The repair run behind the repair button: scan the movie list, rebuild the
// "idx1" index directly behind the last good chunk and correct the frame
// counts and stream lengths. Changes the file it is given in place (except in
// a dry run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "avi/file.h"
#include "core/window_ops.h"

namespace tolvane::repair {

enum class Result {
    Completed,  // "文件修复完成" logged (a dry run: the scan finished)
    Stopped,    // the user asked to stop; the AVI file is unchanged
    Failed,     // could not open, bad format, or a read or write failed
    Refused,    // outside what this repair can handle; nothing written
};

// Why a run failed or was refused, for front ends that say it in their own
// words (the log's texts are fixed).
enum class Reason {
    None,              // completed or stopped
    NotFound,          // no such file
    Folder,            // the name is a directory's
    NotRegularFile,    // a pipe, a device
    NoReadPermission,  // the file cannot be opened even for reading
    CannotOpen,        // the system refused to open it for another reason
    WriteProtected,    // it can be read but not written
    TempInUse,         // another run holds the temporary index
    TempSymlink,       // the temporary index's name is a symbolic link
    TempNotRegular,    // ... is a directory, a pipe, a device
    TempOtherOwner,    // ... is another user's file
    TempHardLinked,    // ... is a file with other names
    TempIsTheFile,     // ... is the file being repaired
    NoPlaceForTemp,    // no directory tried could hold the temporary index
    FormatError,       // not "AVI LIST" at offset 8
    NoMovieList,       // no "movi" list found
    OutOfMemory,
    ReadFailed,          // a read failed (also: the file was shortened during the scan)
    WriteFailed,         // a write failed
    FileChanged,         // the file changed between the open and the first write
    FileTooLarge,        // a single-segment file of 4 GiB or more
    IndexTooLarge,       // the repaired file or its indexes would not fit 32-bit sizes
    SuperIndexTooSmall,  // AVI 2.0: a super index does not fit its reserved space
    UnreadableSegment,   // AVI 2.0: a segment that cannot be read, or that the index would overwrite
    HiddenSegment,       // a "RIFF" segment hidden behind the old "idx1" that the new index would overwrite
    WouldDropIntactChunks,  // the new index would lose a chunk the writer's own index lists and that is whole
    UndoExists,          // something is already there under the undo file's name; nothing written
    UndoUnwritable,      // the undo file could not be written (full disk, read-only folder); nothing written
    OutputExists,        // --output: something is already there under the new file's name; nothing written
    OutputUnwritable,    // --output: the new file could not be created or filled; none left behind
    ReferenceMismatch,   // a rebuild: the reference's streams do not fit the file's chunks; nothing written
    NoChunksFound,       // a rebuild: no chain of movie chunks in the file; nothing written
    RebuildTooLarge,     // a rebuild: the result would need more RIFF segments than are followed; nothing written
};

struct Report;

struct Options {
    // Scan and plan only: open the file read-only, keep the index in memory
    // instead of a temporary file, write nothing.
    bool dryRun = false;
    // The temporary index, in the current directory unless a test says otherwise.
    std::filesystem::path tempPath = "~temp.idx";
    // Where a private directory for the temporary index is made, in this
    // order, when tempPath's directory cannot hold it; empty: the user's
    // runtime directory and the system's temporary folder.
    std::vector<std::filesystem::path> privateRoots{};
    // Where files come from; the real file system unless a test injects faults.
    avi::FileSystem* fileSystem = nullptr;
    // Save what the repair overwrites here first (see undo.h), and write
    // nothing if that fails. None: no undo file (the window never asks).
    std::optional<std::filesystem::path> undoPath{};
    // The file the run must find under its path (a copy it was given to
    // repair): anything else there is refused as a changed file.
    std::optional<avi::FileStatus> expectedFile{};
    // Called with the report of a run that completed, just before its last
    // line ("文件修复完成"), for a caller that adds lines of its own there.
    std::function<void(const Report&)> beforeCompleted{};
};

struct DamagedSpot {
    std::uint32_t frame = 0;    // video chunks found in front of it (the number the log gives)
    std::uint64_t offset = 0;   // absolute file offset where the damage begins
    std::uint32_t segment = 0;  // RIFF segment, counted from 0 (always 0 in an ordinary file)

    bool operator==(const DamagedSpot&) const = default;
};

struct Report {
    Result result = Result::Failed;
    Reason reason = Reason::None;
    std::uint32_t entries = 0;  // index entries found
    std::uint32_t frames = 0;   // video chunks found
    // Each damaged spot, in the order met (as logged).
    std::vector<DamagedSpot> damaged;
    // Absolute file offset of the new "idx1" chunk, once the scan completed.
    // In an AVI 2.0 file: where the standard indexes are appended, behind
    // the last segment's last chunk.
    std::optional<std::uint64_t> indexOffset;
    // What the new index goes over: from indexOffset to the end of the file
    // (fileSize - indexOffset bytes when indexOffset < fileSize).
    enum class IndexSite {
        EndOfFile,    // nothing: the index is appended (beyond a cut-off chunk, the file grows)
        OldIndex,     // the old "idx1" chunk and whatever follows it
        DamagedTail,  // damaged data up to the end of the file
        ZeroTail,     // a zero-filled (pre-allocated) tail
    };
    IndexSite indexSite = IndexSite::EndOfFile;
    // Length of the file before the run.
    std::uint64_t fileSize = 0;
    // RIFF segments: more than one for an AVI 2.0 file the repair took on.
    std::uint32_t segments = 1;
    // The repair wrote to the file. False when the file already held every
    // byte the repair would give it: it is then left as it was, modification
    // time and all, and "文件完好,无需修复" comes just before "文件修复完成".
    // A dry run writes nothing: there it says whether a repair would write.
    bool changed = false;
    // The undo file the run left: written before the first write and kept
    // (after a write that failed part way too, to roll back what was
    // written). None when no undo file was asked for or nothing was written.
    std::optional<std::filesystem::path> undoFile;
    // A repair into a new file (runToNewFile): the new file, once complete.
    // None when the run failed, was refused or stopped: then no new file
    // is left.
    std::optional<std::filesystem::path> output;
    // A rebuild: whose header the new file has (its own, or the reference's).
    enum class HeaderFrom { File, Reference };
    std::optional<HeaderFrom> headerFrom;
};

// Repairs the file at `path` (checks it, in a dry run), reporting through `ops`.
Report run(WindowOps& ops, const std::filesystem::path& path, const Options& options = {});

// Repairs a copy: creates `output` (refused if anything at all is there
// under its name) with the bytes of `path`, which is only read, then repairs
// the new file as run() repairs a file in place. The new file is removed
// again when the copy or the repair fails, is refused or is stopped.
// options.dryRun and options.undoPath do not apply and are ignored.
Report runToNewFile(WindowOps& ops, const std::filesystem::path& path, const std::filesystem::path& output,
                    const Options& options = {});

// Why a file could not be opened: as the file layer says it, for a run that
// needs to read it. (WriteProtected needs a second look; see the run.)
Reason openFailureReason(avi::OpenError why);
// The file could not be opened at all: missing, a folder, not a regular
// file, unreadable (not: write-protected, which can be read).
bool isOpenFailure(Reason reason);

}  // namespace tolvane::repair

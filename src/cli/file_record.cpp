#include "cli/file_record.h"

#include <nlohmann/json.hpp>

#include "core/paths.h"

namespace tolvane::cli {

const char* inspectResultName(inspect::Outcome outcome) {
    switch (outcome) {
        case inspect::Outcome::NameNotAvi:
            return "not-avi";
        case inspect::Outcome::CannotOpen:
            return "cannot-open";
        case inspect::Outcome::NotAviForm:
            return "not-avi-form";
        case inspect::Outcome::NoVideoStream:
            return "no-video";
        case inspect::Outcome::ZeroRate:
            return "zero-rate";
        case inspect::Outcome::Shown:
            return "shown";
    }
    return "cannot-open";
}

const char* resultName(repair::Result result) {
    switch (result) {
        case repair::Result::Completed:
            return "completed";
        case repair::Result::Stopped:
            return "stopped";
        case repair::Result::Failed:
            return "failed";
        case repair::Result::Refused:
            return "refused";
    }
    return "failed";
}

const char* siteName(repair::Report::IndexSite site) {
    using Site = repair::Report::IndexSite;
    switch (site) {
        case Site::EndOfFile:
            return "nothing";
        case Site::OldIndex:
            return "old-index";
        case Site::DamagedTail:
            return "damaged-tail";
        case Site::ZeroTail:
            return "zero-tail";
    }
    return "nothing";
}

namespace {

struct ReasonWords {
    repair::Reason reason;
    const char* name;
    const char* text;
};

constexpr ReasonWords kReasons[] = {
    {repair::Reason::None, "", ""},
    {repair::Reason::NotFound, "not-found", "no such file"},
    {repair::Reason::Folder, "directory", "is a directory"},
    {repair::Reason::NotRegularFile, "not-regular-file", "not a regular file"},
    {repair::Reason::NoReadPermission, "no-read-permission", "cannot be read (permission denied)"},
    {repair::Reason::CannotOpen, "cannot-open", "cannot be opened"},
    {repair::Reason::WriteProtected, "write-protected", "can be read but not written (read-only)"},
    {repair::Reason::TempInUse, "temp-in-use",
     "another repair is running in this directory (it holds the temporary index ~temp.idx)"},
    {repair::Reason::TempSymlink, "temp-symlink",
     "the temporary index ~temp.idx is a symbolic link; nothing written"},
    {repair::Reason::TempNotRegular, "temp-not-regular",
     "the temporary index ~temp.idx is not a regular file; nothing written"},
    {repair::Reason::TempOtherOwner, "temp-other-owner",
     "the temporary index ~temp.idx belongs to another user; nothing written"},
    {repair::Reason::TempHardLinked, "temp-hard-linked",
     "the temporary index ~temp.idx has other hard links; nothing written"},
    {repair::Reason::TempIsTheFile, "temp-is-the-file",
     "the temporary index ~temp.idx is the file being repaired; nothing written"},
    {repair::Reason::NoPlaceForTemp, "no-place-for-temp",
     "no directory could hold the temporary index (the log names those tried)"},
    {repair::Reason::FormatError, "not-avi", "not an AVI file (no \"AVI LIST\" at offset 8)"},
    {repair::Reason::NoMovieList, "no-movie-list", "no movie list (\"movi\") found"},
    {repair::Reason::OutOfMemory, "out-of-memory", "out of memory"},
    {repair::Reason::ReadFailed, "read-failed", "a read failed (or the file was shortened during the scan)"},
    {repair::Reason::WriteFailed, "write-failed", "a write failed"},
    {repair::Reason::FileChanged, "file-changed", "the file changed during the repair; nothing written"},
    {repair::Reason::FileTooLarge, "too-large", "a single-segment file of 4 GiB or more"},
    {repair::Reason::IndexTooLarge, "index-too-large",
     "the repaired file or its new indexes would exceed 4 GiB; nothing written"},
    {repair::Reason::SuperIndexTooSmall, "super-index-too-small",
     "a super index does not fit the space reserved for it; nothing written"},
    {repair::Reason::UnreadableSegment, "unreadable-segment",
     "a RIFF segment that cannot be read, or that the new index would overwrite; nothing written"},
    {repair::Reason::HiddenSegment, "hidden-segment",
     "a RIFF segment hidden behind the old idx1 index, which the new index would overwrite; nothing written"},
    {repair::Reason::WouldDropIntactChunks, "would-drop-intact-chunks",
     "the file's own index lists chunks that are whole, and the new index would lose them; nothing written"},
    {repair::Reason::UndoExists, "undo-file-exists",
     "something is already there under the undo file's name (an earlier repair's undo file?); nothing "
     "written"},
    {repair::Reason::UndoUnwritable, "undo-file-unwritable",
     "the undo file could not be written; nothing written"},
    {repair::Reason::OutputExists, "output-exists",
     "something is already there under the new file's name (--output); nothing written"},
    {repair::Reason::OutputUnwritable, "output-unwritable",
     "the new file (--output) could not be created or filled; none left behind"},
    {repair::Reason::ReferenceMismatch, "reference-mismatch",
     "the reference (--reference) does not fit the file, or has no usable header; nothing written"},
    {repair::Reason::NoChunksFound, "no-chunks-found",
     "no chain of movie chunks found in the file; nothing written"},
    {repair::Reason::RebuildTooLarge, "rebuild-too-large",
     "the rebuilt file would exceed 1 GiB, which needs AVI 2.0 segments (not written yet); nothing written"},
};

struct UndoWords {
    repair::UndoReason reason;
    const char* name;
    const char* text;
};

constexpr UndoWords kUndoReasons[] = {
    {repair::UndoReason::None, "", ""},
    {repair::UndoReason::NoUndoFile, "no-undo-file", "no undo file"},
    {repair::UndoReason::UndoNotOwn, "undo-file-not-own",
     "the undo file is a symbolic link or another user's file; nothing changed"},
    {repair::UndoReason::UndoUnreadable, "undo-file-unreadable",
     "the undo file cannot be read; nothing changed"},
    {repair::UndoReason::UndoNotUndo, "not-an-undo-file",
     "the undo file is not an undo file; nothing changed"},
    {repair::UndoReason::UndoNewer, "undo-file-newer",
     "the undo file was written by a newer version of this program; nothing changed"},
    {repair::UndoReason::UndoTruncated, "undo-file-truncated", "the undo file is cut short; nothing changed"},
    {repair::UndoReason::UndoCorrupt, "undo-file-corrupt", "the undo file is damaged; nothing changed"},
    {repair::UndoReason::NotFound, "not-found", "no such file"},
    {repair::UndoReason::CannotOpen, "cannot-open", "cannot be opened for writing"},
    {repair::UndoReason::WriteProtected, "write-protected", "can be read but not written (read-only)"},
    {repair::UndoReason::FileChanged, "file-changed",
     "the file was changed after the repair; nothing changed"},
    {repair::UndoReason::ReadFailed, "read-failed", "a read failed; run undo again"},
    {repair::UndoReason::WriteFailed, "write-failed", "a write failed; run undo again"},
};

const ReasonWords& wordsFor(repair::Reason reason) {
    for (const ReasonWords& w : kReasons)
        if (w.reason == reason) return w;
    return kReasons[0];
}

}  // namespace

const char* reasonName(repair::Reason reason) { return wordsFor(reason).name; }

const char* reasonText(repair::Reason reason) { return wordsFor(reason).text; }

namespace {

const UndoWords& undoWordsFor(repair::UndoReason reason) {
    for (const UndoWords& w : kUndoReasons)
        if (w.reason == reason) return w;
    return kUndoReasons[0];
}

}  // namespace

const char* undoReasonName(repair::UndoReason reason) { return undoWordsFor(reason).name; }

const char* undoReasonText(repair::UndoReason reason) { return undoWordsFor(reason).text; }

const char* undoResultName(repair::UndoResult result) {
    switch (result) {
        case repair::UndoResult::Restored:
            return "restored";
        case repair::UndoResult::Refused:
            return "refused";
        case repair::UndoResult::Failed:
            return "failed";
    }
    return "failed";
}

const char* resultName(const FileRecord& record) {
    if (record.undoReport) return undoResultName(record.undoReport->result);
    if (record.report) return resultName(record.report->result);
    return inspectResultName(record.outcome.value_or(inspect::Outcome::CannotOpen));
}

Ending endingOf(const FileRecord& record) {
    if (record.undoReport) {
        switch (record.undoReport->result) {
            case repair::UndoResult::Restored:
                return Ending::Succeeded;
            case repair::UndoResult::Refused:
                return Ending::Refused;
            case repair::UndoResult::Failed:
                break;
        }
        return Ending::Failed;
    }
    if (record.report) {
        switch (record.report->result) {
            case repair::Result::Completed:
                return Ending::Succeeded;
            case repair::Result::Stopped:
                return Ending::Stopped;
            case repair::Result::Refused:
                return Ending::Refused;
            case repair::Result::Failed:
                break;
        }
        return Ending::Failed;
    }
    return record.outcome == inspect::Outcome::Shown ? Ending::Succeeded : Ending::Failed;
}

std::uint64_t overwrittenBytes(const repair::Report& report) {
    if (!report.indexOffset || *report.indexOffset >= report.fileSize) return 0;
    return report.fileSize - *report.indexOffset;
}

std::string batchSummary(Command command, const std::vector<FileRecord>& records, std::size_t named) {
    std::size_t repaired = 0, whole = 0, failed = 0, refused = 0, stopped = 0;
    for (const FileRecord& r : records) {
        const bool changed = r.report && r.report->changed;
        switch (endingOf(r)) {
            case Ending::Succeeded:
                ++(changed ? repaired : whole);
                break;
            case Ending::Refused:
                ++refused;
                break;
            case Ending::Stopped:
                ++stopped;
                break;
            case Ending::Failed:
                ++failed;
                break;
        }
    }
    std::string line = std::to_string(named) + " files: " + std::to_string(repaired) +
                       (command == Command::Check ? " to repair, " : " repaired, ") + std::to_string(whole) +
                       " already whole, " + std::to_string(failed) + " failed, " + std::to_string(refused) +
                       " refused";
    if (stopped > 0) line += ", " + std::to_string(stopped) + " stopped";
    if (named > records.size()) line += ", " + std::to_string(named - records.size()) + " not reached";
    return line;
}

std::string toJson(Command command, const std::vector<FileRecord>& records) {
    // ordered_json keeps the keys in the order written: path first.
    using json = nlohmann::ordered_json;
    json doc = json::array();
    for (const auto& r : records) {
        if (command == Command::Undo) {
            json item = {{"path", r.path},
                         {"undo", r.undoPath ? json(*r.undoPath) : json(nullptr)},
                         {"result", resultName(r)}};
            const repair::UndoReport u = r.undoReport.value_or(repair::UndoReport{});
            item["reason"] =
                u.reason != repair::UndoReason::None ? json(undoReasonName(u.reason)) : json(nullptr);
            if (!r.error.empty()) item["error"] = r.error;
            item["repairFinished"] = u.repairFinished;
            item["restoredBytes"] = u.restoredBytes;
            item["removedBytes"] = u.removedBytes;
            item["fileSize"] = u.fileSize;
            doc.push_back(std::move(item));
            continue;
        }
        json item = {{"path", r.path},
                     {"format", r.format},
                     {"length", r.length},
                     {"result", resultName(r)},
                     {"log", r.log}};
        if (!r.error.empty()) item["error"] = r.error;
        if (command != Command::Inspect) {
            const repair::Report report = r.report.value_or(repair::Report{});
            if (report.reason != repair::Reason::None) {
                item["reason"] = reasonName(report.reason);
            } else {
                item["reason"] = nullptr;
            }
            // Repair: whether it wrote to the file; check: whether a repair would.
            item["changed"] = report.changed;
            item["entries"] = report.entries;
            item["frames"] = report.frames;
            // Each damaged spot; the two lists before it say the same, for
            // the scripts that read them.
            json damaged = json::array();
            json frames = json::array();
            json offsets = json::array();
            for (const repair::DamagedSpot& spot : report.damaged) {
                damaged.push_back(
                    {{"frame", spot.frame}, {"offset", spot.offset}, {"segment", spot.segment}});
                frames.push_back(spot.frame);
                offsets.push_back(spot.offset);
            }
            item["damaged"] = std::move(damaged);
            item["damagedAtFrames"] = std::move(frames);
            item["damagedAtOffsets"] = std::move(offsets);
            item["fileSize"] = report.fileSize;
            // The undo file the run left (null: none asked for, or nothing written).
            item["undo"] = report.undoFile && r.undoPath ? json(*r.undoPath) : json(nullptr);
            // The new file a repair with --output left (null: none asked for, or none left).
            item["output"] = report.output ? json(utf8FromPath(*report.output)) : json(nullptr);
            // A rebuild (--reference): whose header the new file has.
            if (report.headerFrom)
                item["headerFrom"] =
                    *report.headerFrom == repair::Report::HeaderFrom::File ? "file" : "reference";
            if (report.indexOffset) {
                item["indexOffset"] = *report.indexOffset;
                item["overwrites"] = siteName(report.indexSite);
                item["overwrittenBytes"] = overwrittenBytes(report);
            } else {
                item["indexOffset"] = nullptr;
                item["overwrites"] = nullptr;
                item["overwrittenBytes"] = 0;
            }
        }
        doc.push_back(std::move(item));
    }
    // Paths come from the command line and need not be UTF-8: replace what
    // cannot be encoded rather than fail after the work is done.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tolvane::cli

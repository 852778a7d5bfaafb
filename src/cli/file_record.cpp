#include "cli/file_record.h"

#include <nlohmann/json.hpp>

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
};

const ReasonWords& wordsFor(repair::Reason reason) {
    for (const ReasonWords& w : kReasons)
        if (w.reason == reason) return w;
    return kReasons[0];
}

}  // namespace

const char* reasonName(repair::Reason reason) { return wordsFor(reason).name; }

const char* reasonText(repair::Reason reason) { return wordsFor(reason).text; }

std::uint64_t overwrittenBytes(const repair::Report& report) {
    if (!report.indexOffset || *report.indexOffset >= report.fileSize) return 0;
    return report.fileSize - *report.indexOffset;
}

std::string batchSummary(Command command, const std::vector<FileRecord>& records, std::size_t named) {
    std::size_t repaired = 0, whole = 0, failed = 0, refused = 0, stopped = 0;
    for (const FileRecord& r : records) {
        const bool changed = r.report && r.report->changed;
        if (r.result == "completed") {
            ++(changed ? repaired : whole);
        } else if (r.result == "refused") {
            ++refused;
        } else if (r.result == "stopped") {
            ++stopped;
        } else {
            ++failed;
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
        json item = {{"path", r.path},
                     {"format", r.format},
                     {"length", r.length},
                     {"result", r.result},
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
            item["damagedAtFrames"] = report.damagedAtFrame;
            item["damagedAtOffsets"] = report.damagedAtOffset;
            item["fileSize"] = report.fileSize;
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

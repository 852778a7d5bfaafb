/*
 * Turns the results of inspect, check, repair and undo into the names the JSON report carries, the
 * words standard error shows, a batch's closing count and the JSON document itself. Plain enums
 * map to names through switches, while repair and undo reasons go through two constexpr tables
 * that pair each reason with its JSON name and a two-language Text, searched in order. resultName
 * and endingOf read a FileRecord in one fixed order (undo report, then repair report, then inspect
 * outcome), so batchSummary and toJson classify a record the same way. The only state read is the
 * command line's language, through msg::language(), when no language is named.
 */
#include "cli/file_record.h"

#include <nlohmann/json.hpp>

#include "cli/messages.h"
#include "core/paths.h"

namespace tolvane::cli {

// Every enumerator returns inside the switch; the trailing return is reached only by a value
// outside them, which is then named "cannot-open".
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

// The trailing return is reached only by a value outside the four enumerators, which is then named
// "failed".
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

// EndOfFile is named "nothing": an index written there goes over no existing bytes, which matches
// overwrittenBytes giving 0 for an offset at or past the file's size.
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

// One row of the reason table: the reason, its JSON name, and its Text, built from a key, the
// Chinese words, the English words and the flag that the default language shows the English.
struct ReasonWords {
    repair::Reason reason;
    const char* name;
    texts::Text text;
};

// No reason appears twice, so the first match in wordsFor is the only one, and the None row must
// stay first because wordsFor falls back to index 0. Several JSON names differ from the
// enumerator's: FormatError is "not-avi", Folder is "directory", FileTooLarge is "too-large",
// UndoExists is "undo-file-exists".
constexpr ReasonWords kReasons[] = {
    {repair::Reason::None, "", {"reason.none", "", "", true}},
    {repair::Reason::NotFound, "not-found",
     {"reason.not-found", "文件不存在",
      "no such file", true}},
    {repair::Reason::Folder, "directory",
     {"reason.directory", "这是一个文件夹",
      "is a directory", true}},
    {repair::Reason::NotRegularFile, "not-regular-file",
     {"reason.not-regular-file", "不是普通文件",
      "not a regular file", true}},
    {repair::Reason::NoReadPermission, "no-read-permission",
     {"reason.no-read-permission", "无法读取(没有权限)",
      "cannot be read (permission denied)", true}},
    {repair::Reason::CannotOpen, "cannot-open",
     {"reason.cannot-open", "无法打开",
      "cannot be opened", true}},
    {repair::Reason::WriteProtected, "write-protected",
     {"reason.write-protected", "可读但不可写(只读)",
      "can be read but not written (read-only)", true}},
    {repair::Reason::TempInUse, "temp-in-use",
     {"reason.temp-in-use", "此目录中另有一个修复正在进行(它占用着临时索引~temp.idx)",
      "another repair is running in this directory (it holds the temporary index ~temp.idx)", true}},
    {repair::Reason::TempSymlink, "temp-symlink",
     {"reason.temp-symlink", "临时索引~temp.idx是符号链接,未写入任何数据",
      "the temporary index ~temp.idx is a symbolic link; nothing written", true}},
    {repair::Reason::TempNotRegular, "temp-not-regular",
     {"reason.temp-not-regular", "临时索引~temp.idx不是普通文件,未写入任何数据",
      "the temporary index ~temp.idx is not a regular file; nothing written", true}},
    {repair::Reason::TempOtherOwner, "temp-other-owner",
     {"reason.temp-other-owner", "临时索引~temp.idx属于其他用户,未写入任何数据",
      "the temporary index ~temp.idx belongs to another user; nothing written", true}},
    {repair::Reason::TempHardLinked, "temp-hard-linked",
     {"reason.temp-hard-linked", "临时索引~temp.idx另有硬链接,未写入任何数据",
      "the temporary index ~temp.idx has other hard links; nothing written", true}},
    {repair::Reason::TempIsTheFile, "temp-is-the-file",
     {"reason.temp-is-the-file", "临时索引~temp.idx就是要修复的文件,未写入任何数据",
      "the temporary index ~temp.idx is the file being repaired; nothing written", true}},
    {repair::Reason::NoPlaceForTemp, "no-place-for-temp",
     {"reason.no-place-for-temp", "没有目录能存放临时索引(日志中列出了尝试过的目录)",
      "no directory could hold the temporary index (the log names those tried)", true}},
    {repair::Reason::FormatError, "not-avi",
     {"reason.not-avi", "不是AVI文件(偏移8处没有\"AVI LIST\")",
      "not an AVI file (no \"AVI LIST\" at offset 8)", true}},
    {repair::Reason::NoMovieList, "no-movie-list",
     {"reason.no-movie-list", "未找到影片列表(\"movi\")",
      "no movie list (\"movi\") found", true}},
    {repair::Reason::OutOfMemory, "out-of-memory",
     {"reason.out-of-memory", "内存不足",
      "out of memory", true}},
    {repair::Reason::ReadFailed, "read-failed",
     {"reason.read-failed", "读取失败(或文件在扫描期间被截短)",
      "a read failed (or the file was shortened during the scan)", true}},
    {repair::Reason::WriteFailed, "write-failed",
     {"reason.write-failed", "写入失败",
      "a write failed", true}},
    {repair::Reason::FileChanged, "file-changed",
     {"reason.file-changed", "文件在修复期间被改动,未写入任何数据",
      "the file changed during the repair; nothing written", true}},
    {repair::Reason::FileTooLarge, "too-large",
     {"reason.too-large", "4 GiB或更大的单段文件",
      "a single-segment file of 4 GiB or more", true}},
    {repair::Reason::IndexTooLarge, "index-too-large",
     {"reason.index-too-large", "修复后的文件或其新索引将超过4 GiB,未写入任何数据",
      "the repaired file or its new indexes would exceed 4 GiB; nothing written", true}},
    {repair::Reason::SuperIndexTooSmall, "super-index-too-small",
     {"reason.super-index-too-small", "超级索引放不进为它保留的空间,未写入任何数据",
      "a super index does not fit the space reserved for it; nothing written", true}},
    {repair::Reason::UnreadableSegment, "unreadable-segment",
     {"reason.unreadable-segment", "有无法读取的RIFF段,或新索引会覆盖它,未写入任何数据",
      "a RIFF segment that cannot be read, or that the new index would overwrite; nothing written", true}},
    {repair::Reason::HiddenSegment, "hidden-segment",
     {"reason.hidden-segment", "旧idx1索引之后藏有一个RIFF段,新索引会覆盖它,未写入任何数据",
      "a RIFF segment hidden behind the old idx1 index, which the new index would overwrite; nothing written", true}},
    {repair::Reason::WouldDropIntactChunks, "would-drop-intact-chunks",
     {"reason.would-drop-intact-chunks", "文件自身的索引列出了完好的数据块,而新索引会丢失它们,未写入任何数据",
      "the file's own index lists chunks that are whole, and the new index would lose them; nothing written", true}},
    {repair::Reason::UndoExists, "undo-file-exists",
     {"reason.undo-file-exists", "撤销文件的名称下已有东西(之前修复的撤销文件?),未写入任何数据",
      "something is already there under the undo file's name (an earlier repair's undo file?); nothing "
     "written", true}},
    {repair::Reason::UndoUnwritable, "undo-file-unwritable",
     {"reason.undo-file-unwritable", "无法写入撤销文件,未写入任何数据",
      "the undo file could not be written; nothing written", true}},
    {repair::Reason::OutputExists, "output-exists",
     {"reason.output-exists", "新文件(--output)的名称下已有东西,未写入任何数据",
      "something is already there under the new file's name (--output); nothing written", true}},
    {repair::Reason::OutputUnwritable, "output-unwritable",
     {"reason.output-unwritable", "无法创建或写满新文件(--output),未留下任何文件",
      "the new file (--output) could not be created or filled; none left behind", true}},
    {repair::Reason::ReferenceMismatch, "reference-mismatch",
     {"reason.reference-mismatch", "参考文件(--reference)与该文件不符,或没有可用的文件头,未写入任何数据",
      "the reference (--reference) does not fit the file, or has no usable header; nothing written", true}},
    {repair::Reason::NoChunksFound, "no-chunks-found",
     {"reason.no-chunks-found", "文件中未找到连续的影片数据块,未写入任何数据",
      "no chain of movie chunks found in the file; nothing written", true}},
    {repair::Reason::RebuildTooLarge, "rebuild-too-large",
     {"reason.rebuild-too-large", "重建后的文件将超过4096个RIFF段,未写入任何数据",
      "the rebuilt file would need more than 4096 RIFF segments; nothing written", true}},
};

// Same shape as ReasonWords, for the undo reasons.
struct UndoWords {
    repair::UndoReason reason;
    const char* name;
    texts::Text text;
};

// Six names ("not-found", "cannot-open", "write-protected", "file-changed", "read-failed",
// "write-failed") are the same as in the repair table, but the keys carry the "undo." prefix and
// the words can differ, e.g. CannotOpen here says the file cannot be opened for writing.
constexpr UndoWords kUndoReasons[] = {
    {repair::UndoReason::None, "", {"undo.none", "", "", true}},
    {repair::UndoReason::NoUndoFile, "no-undo-file",
     {"undo.no-undo-file", "没有撤销文件",
      "no undo file", true}},
    {repair::UndoReason::UndoNotOwn, "undo-file-not-own",
     {"undo.undo-file-not-own", "撤销文件是符号链接或属于其他用户,未改动任何内容",
      "the undo file is a symbolic link or another user's file; nothing changed", true}},
    {repair::UndoReason::UndoUnreadable, "undo-file-unreadable",
     {"undo.undo-file-unreadable", "无法读取撤销文件,未改动任何内容",
      "the undo file cannot be read; nothing changed", true}},
    {repair::UndoReason::UndoNotUndo, "not-an-undo-file",
     {"undo.not-an-undo-file", "该撤销文件不是撤销文件,未改动任何内容",
      "the undo file is not an undo file; nothing changed", true}},
    {repair::UndoReason::UndoNewer, "undo-file-newer",
     {"undo.undo-file-newer", "撤销文件由本程序的较新版本写入,未改动任何内容",
      "the undo file was written by a newer version of this program; nothing changed", true}},
    {repair::UndoReason::UndoTruncated, "undo-file-truncated",
     {"undo.undo-file-truncated", "撤销文件不完整,未改动任何内容",
      "the undo file is cut short; nothing changed", true}},
    {repair::UndoReason::UndoCorrupt, "undo-file-corrupt",
     {"undo.undo-file-corrupt", "撤销文件已损坏,未改动任何内容",
      "the undo file is damaged; nothing changed", true}},
    {repair::UndoReason::NotFound, "not-found",
     {"undo.not-found", "文件不存在",
      "no such file", true}},
    {repair::UndoReason::CannotOpen, "cannot-open",
     {"undo.cannot-open", "无法打开以写入",
      "cannot be opened for writing", true}},
    {repair::UndoReason::WriteProtected, "write-protected",
     {"undo.write-protected", "可读但不可写(只读)",
      "can be read but not written (read-only)", true}},
    {repair::UndoReason::FileChanged, "file-changed",
     {"undo.file-changed", "文件在修复之后被改动过,未改动任何内容",
      "the file was changed after the repair; nothing changed", true}},
    {repair::UndoReason::ReadFailed, "read-failed",
     {"undo.read-failed", "读取失败,请再次运行undo",
      "a read failed; run undo again", true}},
    {repair::UndoReason::WriteFailed, "write-failed",
     {"undo.write-failed", "写入失败,请再次运行undo",
      "a write failed; run undo again", true}},
};

// A linear scan over the table's 33 rows; a reason with no row gets the None row's empty words
// instead of a failure. The reference points into a static array, so the names and texts taken
// from it live for the whole program.
const ReasonWords& wordsFor(repair::Reason reason) {
    for (const ReasonWords& w : kReasons)
        if (w.reason == reason) return w;
    return kReasons[0];
}

}  // namespace

// The JSON name; toJson writes null instead of calling this for None.
const char* reasonName(repair::Reason reason) { return wordsFor(reason).name; }

const char* reasonText(repair::Reason reason, texts::Language language) {
    return wordsFor(reason).text.in(language);
}

// Reads msg::language() on each call, so a later msg::setLanguage changes what the next call
// returns.
const char* reasonText(repair::Reason reason) { return reasonText(reason, msg::language()); }

namespace {

// Same scan and fallback as wordsFor, over the 14 undo rows.
const UndoWords& undoWordsFor(repair::UndoReason reason) {
    for (const UndoWords& w : kUndoReasons)
        if (w.reason == reason) return w;
    return kUndoReasons[0];
}

}  // namespace

const char* undoReasonName(repair::UndoReason reason) { return undoWordsFor(reason).name; }

const char* undoReasonText(repair::UndoReason reason, texts::Language language) {
    return undoWordsFor(reason).text.in(language);
}

// Like reasonText without a language: the command line's language at the time of the call.
const char* undoReasonText(repair::UndoReason reason) { return undoReasonText(reason, msg::language()); }

// 45 pointers: the 32 repair reasons in table order, then the 13 undo reasons; each None row is
// left out since it carries no words. They point into static arrays, so they stay valid after the
// call.
std::vector<const texts::Text*> reasonTexts() {
    std::vector<const texts::Text*> out;
    for (const ReasonWords& w : kReasons)
        if (w.reason != repair::Reason::None) out.push_back(&w.text);
    for (const UndoWords& w : kUndoReasons)
        if (w.reason != repair::UndoReason::None) out.push_back(&w.text);
    return out;
}

// A value outside the three enumerators is named "failed".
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

// An undo report wins over a repair report, which wins over an inspect outcome; a record with none
// of them (e.g. a file that could not be opened) is named "cannot-open".
const char* resultName(const FileRecord& record) {
    if (record.undoReport) return undoResultName(record.undoReport->result);
    if (record.report) return resultName(record.report->result);
    return inspectResultName(record.outcome.value_or(inspect::Outcome::CannotOpen));
}

// Only a repair report can end as Stopped; an undo has no such result, and an inspect run succeeds
// only when its outcome is Shown.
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
    // An absent outcome is unequal to Shown, so it also counts as Failed.
    return record.outcome == inspect::Outcome::Shown ? Ending::Succeeded : Ending::Failed;
}

// Example: an index offset of 1000 in a 1500-byte file goes over 500 bytes; no offset, or one at
// or past the end (an index appended, or a cut-off last chunk), gives 0.
std::uint64_t overwrittenBytes(const repair::Report& report) {
    if (!report.indexOffset || *report.indexOffset >= report.fileSize) return 0;
    return report.fileSize - *report.indexOffset;
}

// `named` counts the files the command line stood for, which can exceed records.size() when the
// batch ended early; the difference is reported as not reached.
std::string batchSummary(Command command, const std::vector<FileRecord>& records, std::size_t named) {
    std::size_t repaired = 0, whole = 0, failed = 0, refused = 0, stopped = 0;
    for (const FileRecord& r : records) {
        // A record without a repair report counts as unchanged, so a restored undo or a shown
        // inspect adds to "already whole".
        const bool changed = r.report && r.report->changed;
        switch (endingOf(r)) {
            case Ending::Succeeded:
                // The conditional yields an lvalue, so this increments whichever counter applies.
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
    const auto count = [](std::size_t n) { return std::to_string(n); };
    // Both texts take five values in the same order, named, repaired, whole, failed, refused, so
    // check only swaps "repaired" for "to repair".
    std::string line = texts::fill(msg::tr(command == Command::Check ? msg::kSummaryToRepair : msg::kSummaryRepaired),
                                   {count(named), count(repaired), count(whole), count(failed), count(refused)});
    // Example: named 5, three records, one stopped, gives the line plus ", 1 stopped, 2 not
    // reached".
    if (stopped > 0) line += texts::fill(msg::tr(msg::kSummaryStopped), {count(stopped)});
    if (named > records.size())
        line += texts::fill(msg::tr(msg::kSummaryNotReached), {count(named - records.size())});
    return line;
}

// Returns a pretty-printed array of one object per record, indented by two spaces and ending in a
// newline. Undo objects have their own keys; inspect objects carry only the common ones, while
// check and repair add the report's fields.
std::string toJson(Command command, const std::vector<FileRecord>& records) {
    // ordered_json keeps the keys in the order written: path first.
    using json = nlohmann::ordered_json;
    json doc = json::array();
    for (const auto& r : records) {
        if (command == Command::Undo) {
            json item = {{"path", r.path},
                         {"undo", r.undoPath ? json(*r.undoPath) : json(nullptr)},
                         {"result", resultName(r)}};
            // A default UndoReport fills the fields when the record has none, so every undo object
            // has the same keys.
            const repair::UndoReport u = r.undoReport.value_or(repair::UndoReport{});
            item["reason"] =
                u.reason != repair::UndoReason::None ? json(undoReasonName(u.reason)) : json(nullptr);
            // "error" appears only for a file that could not be opened at all; otherwise the key
            // is absent rather than empty.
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
        if (r.headerLost) item["headerLost"] = true;
        // Inspect records have no repair report, so these keys are left out for inspect alone.
        if (command != Command::Inspect) {
            // As in the undo branch, a default Report keeps the key set the same when the run
            // ended before a report existed.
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
            // Without an offset there is no new index, so "overwrites" is null and
            // "overwrittenBytes" is 0 rather than absent.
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
        // Each record adds one element, in the order the records were given.
        doc.push_back(std::move(item));
    }
    // Paths come from the command line and need not be UTF-8: replace what
    // cannot be encoded rather than fail after the work is done.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tolvane::cli

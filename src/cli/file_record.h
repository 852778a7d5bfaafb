// What the command line learned about one file, for the text and JSON reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/texts.h"
#include "inspect/inspect.h"
#include "repair/repair.h"
#include "repair/undo.h"

namespace tolvane::cli {

enum class Command { Inspect, Check, Repair, Undo };

struct FileRecord {
    std::string path;
    std::string format;  // the format label ("AVI文件", "未知")
    std::string length;  // the length label ("0:0:3")
    std::optional<inspect::Outcome> outcome;  // inspect only
    // inspect: no AVI file, but a recording whose header is lost (movie
    // chunks chained near its start): a rebuild with --reference can help.
    bool headerLost = false;
    // Set when the file could not be opened at all (missing, a directory,
    // unreadable): the reason, in the default language's words (English),
    // since the JSON carries it.
    std::string error;
    std::vector<std::string> log;
    std::optional<repair::Report> report;  // check and repair only
    // repair: the undo file asked for (written or not); undo: the one read.
    std::optional<std::string> undoPath;
    std::optional<repair::UndoReport> undoReport;  // undo only
};

// How a file's run ended, whatever the command.
enum class Ending { Succeeded, Stopped, Failed, Refused };
Ending endingOf(const FileRecord& record);

// The "result" names of the JSON report. inspect: "shown", "not-avi",
// "cannot-open", "not-avi-form", "no-video", "zero-rate"; check and repair:
// "completed", "stopped", "failed", "refused"; undo: "restored", "refused",
// "failed".
const char* inspectResultName(inspect::Outcome outcome);
const char* resultName(repair::Result result);
const char* resultName(const FileRecord& record);
// "nothing", "old-index", "damaged-tail", "zero-tail".
const char* siteName(repair::Report::IndexSite site);
// Why a run failed or was refused: a name for the JSON ("file-changed"),
// and the words for standard error, in the command line's language
// (msg::language()) or in the one named.
const char* reasonName(repair::Reason reason);
const char* reasonText(repair::Reason reason);
const char* reasonText(repair::Reason reason, texts::Language language);
// The same for an undo, and its "result" name ("restored", "refused", "failed").
const char* undoReasonName(repair::UndoReason reason);
const char* undoReasonText(repair::UndoReason reason);
const char* undoReasonText(repair::UndoReason reason, texts::Language language);
// Every reason's words, for the tests that hold them against the translations.
std::vector<const texts::Text*> reasonTexts();
const char* undoResultName(repair::UndoResult result);
// Bytes from the new index's offset to the end of the file: what it goes over.
std::uint64_t overwrittenBytes(const repair::Report& report);

// The last line of a batch: how many of `named` files were repaired (check:
// are to be repaired), were already whole, failed and were refused, then
// any stopped or never reached, e.g. "4 files: 2 repaired, 1 already whole,
// 1 failed, 0 refused" (in the command line's language).
std::string batchSummary(Command command, const std::vector<FileRecord>& records, std::size_t named);

// One JSON document: an array with an object per file.
std::string toJson(Command command, const std::vector<FileRecord>& records);

}  // namespace tolvane::cli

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

std::uint64_t overwrittenBytes(const repair::Report& report) {
    if (!report.indexOffset || *report.indexOffset >= report.fileSize) return 0;
    return report.fileSize - *report.indexOffset;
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

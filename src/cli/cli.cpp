#include "cli/cli.h"

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "avi/file.h"
#include "cli/cli_window.h"
#include "cli/file_args.h"
#include "cli/file_record.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "core/paths.h"
#include "core/stop_signals.h"
#include "core/version.h"
#include "inspect/inspect.h"
#include "rebuild/rebuild.h"
#include "repair/repair.h"
#include "repair/undo.h"

namespace tolvane::cli {

namespace {

constexpr const char* kUsage =
    "usage: tolvane-cli [--json] [--recursive] inspect FILE...\n"
    "       tolvane-cli [--json] [--recursive] check FILE...\n"
    "       tolvane-cli [--json] [--recursive] repair [--undo | --undo-file DIR] FILE...\n"
    "       tolvane-cli [--json] [--recursive] repair --output OUT FILE...\n"
    "       tolvane-cli [--json] [--recursive] repair --reference REF --output OUT FILE...\n"
    "       tolvane-cli [--json] [--recursive] check --reference REF FILE...\n"
    "       tolvane-cli [--json] [--recursive] undo [--undo-file DIR] FILE...\n"
    "       tolvane-cli --help | --version\n";

constexpr const char* kHelp =
    "Rebuilds the index of damaged AVI files in place.\n"
    "\n"
    "Commands:\n"
    "  inspect FILE...  show whether each file is an AVI file and how long its video lasts\n"
    "  check FILE...    scan each file as a repair would and report the damaged spots and\n"
    "                   what a repair would write, or that the file is whole; the\n"
    "                   files are only read\n"
    "  repair FILE...   rebuild each file's idx1 index behind its last good chunk and\n"
    "                   correct the frame counts, in place; a file that is already\n"
    "                   right is not written (\"文件完好,无需修复\")\n"
    "  undo FILE...     put each file back as it was before the repair that wrote\n"
    "                   its undo file, byte for byte, and remove the undo file\n"
    "\n"
    "Options:\n"
    "  --json           print one JSON document for the run on standard output\n"
    "  --recursive      a folder given as FILE: the AVI files in its subfolders too\n"
    "  --undo           repair: first save what it overwrites in FILE.tolvane-undo\n"
    "                   beside each file; no repair where that cannot be saved\n"
    "  --undo-file DIR  repair: the same, in DIR/FILE.tolvane-undo;\n"
    "                   undo: read it there\n"
    "  --output OUT     repair: leave FILE as it is (it is only read) and write the\n"
    "                   repaired file to OUT, a new file; with an existing directory\n"
    "                   OUT, to OUT/FILE's name (so several files can be named).\n"
    "                   Refused if anything is already there under the new name;\n"
    "                   a run that fails, is refused or is stopped leaves no new file\n"
    "  --reference REF  repair (with --output) and check: for a FILE whose header\n"
    "                   is gone (zeroed, overwritten, or a fragment of the movie\n"
    "                   data): rebuild it with the stream headers and formats of\n"
    "                   REF, a good recording of the same device with the same\n"
    "                   settings; a FILE whose own header is readable keeps it.\n"
    "                   A REF that does not fit FILE's chunks is refused\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of options (for file names that start with '-')\n"
    "\n"
    "The repair keeps its temporary index \"~temp.idx\" in the current directory\n"
    "(or, where that directory cannot hold it, in a private directory of the user's).\n"
    "With several files, a last line counts those repaired, already whole, failed\n"
    "and refused. A progress bar appears on standard error when it is a terminal and\n"
    "a file is larger than 4 MiB; it fits the terminal's width. Ctrl-C (or SIGTERM,\n"
    "SIGHUP) stops a scan; the file is then left unchanged. Once the index is being\n"
    "written, the signal waits until the file is complete.\n"
    "\n"
    "An undo file is never written over anything already under its name. It is on\n"
    "the disk before the repair's first write, and ends with a record written after\n"
    "its last. undo checks it whole, and checks that each saved range of the file is\n"
    "as the repair left it or as it was (a repair or an undo cut short), before it\n"
    "changes anything; it refuses a file changed since, and can be run again after\n"
    "an interruption. No undo file is written for a file the repair leaves as it is.\n"
    "\n"
    "A folder given as FILE stands for the AVI files directly inside it (names ending\n"
    "in .avi, in any case), in name order; with --recursive, then those of each\n"
    "subfolder in name order, the same way (links to folders are not followed). A\n"
    "folder with no AVI file in it is reported as a folder. On Windows, where the\n"
    "shell passes them on as typed, '*' and '?' in the last part of a FILE are\n"
    "expanded to the matching files in name order; a pattern that matches no file\n"
    "is reported like a missing file (\"no file matches\").\n"
    "\n"
    "A file that fails or is refused is named on standard error with the reason.\n"
    "\n"
    "Exit status: 0 every file completed (inspect: every length shown; undo: every\n"
    "file put back), 1 some file failed or was refused, 2 usage error, 129 stopped\n"
    "by SIGHUP, 130 stopped by Ctrl-C, 143 stopped by SIGTERM.\n";

struct Invocation {
    Command command = Command::Inspect;
    bool json = false;
    bool undo = false;                   // --undo or --undo-file
    bool recursive = false;              // --recursive
    std::optional<std::string> undoDir;  // --undo-file DIR
    std::optional<std::string> output;   // --output OUT
    std::optional<std::string> reference;  // --reference REF
    std::vector<std::string> files;
};

// Parses the arguments; on a usage error or a request for help/version it
// prints and returns the exit status instead.
std::optional<int> parse(const std::vector<std::string>& args, Invocation& inv, std::FILE* out,
                         std::FILE* err) {
    std::optional<std::string> command;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--json") {
                inv.json = true;
            } else if (arg == "--recursive") {
                inv.recursive = true;
            } else if (arg == "--undo") {
                inv.undo = true;
            } else if (arg == "--undo-file" || arg.rfind("--undo-file=", 0) == 0) {
                if (arg == "--undo-file" && i + 1 == args.size()) {
                    say(err, "tolvane-cli: --undo-file needs a directory\n%s", kUsage);
                    return kExitUsage;
                }
                inv.undo = true;
                inv.undoDir = arg == "--undo-file" ? args[++i] : arg.substr(std::strlen("--undo-file="));
                if (inv.undoDir->empty()) {
                    say(err, "tolvane-cli: --undo-file needs a directory\n%s", kUsage);
                    return kExitUsage;
                }
            } else if (arg == "--output" || arg.rfind("--output=", 0) == 0) {
                if (arg == "--output" && i + 1 == args.size()) {
                    say(err, "tolvane-cli: --output needs a file or directory\n%s", kUsage);
                    return kExitUsage;
                }
                inv.output = arg == "--output" ? args[++i] : arg.substr(std::strlen("--output="));
                if (inv.output->empty()) {
                    say(err, "tolvane-cli: --output needs a file or directory\n%s", kUsage);
                    return kExitUsage;
                }
            } else if (arg == "--reference" || arg.rfind("--reference=", 0) == 0) {
                if (arg == "--reference" && i + 1 == args.size()) {
                    say(err, "tolvane-cli: --reference needs a file\n%s", kUsage);
                    return kExitUsage;
                }
                inv.reference = arg == "--reference" ? args[++i] : arg.substr(std::strlen("--reference="));
                if (inv.reference->empty()) {
                    say(err, "tolvane-cli: --reference needs a file\n%s", kUsage);
                    return kExitUsage;
                }
            } else if (arg == "--help" || arg == "-h") {
                writeText(out, kUsage);
                writeText(out, "\n");
                writeText(out, kHelp);
                return kExitOk;
            } else if (arg == "--version") {
                say(out, "tolvane-cli %s\n", tolvane::kVersion);
                return kExitOk;
            } else {
                say(err, "tolvane-cli: unknown option '%s'\n%s", arg.c_str(), kUsage);
                return kExitUsage;
            }
        } else if (!command) {
            command = arg;
        } else {
            inv.files.push_back(arg);
        }
    }
    if (!command) {
        say(err, "tolvane-cli: no command given\n%s", kUsage);
        return kExitUsage;
    }
    if (*command == "inspect") {
        inv.command = Command::Inspect;
    } else if (*command == "check") {
        inv.command = Command::Check;
    } else if (*command == "repair") {
        inv.command = Command::Repair;
    } else if (*command == "undo") {
        inv.command = Command::Undo;
    } else {
        say(err, "tolvane-cli: unknown command '%s'\n%s", command->c_str(), kUsage);
        return kExitUsage;
    }
    const bool undoAsked = inv.undo && !(inv.command == Command::Undo && inv.undoDir);
    if (undoAsked && inv.command != Command::Repair) {
        say(err, "tolvane-cli: %s goes with repair only\n%s",
                     inv.command == Command::Undo ? "--undo" : "--undo/--undo-file", kUsage);
        return kExitUsage;
    }
    if (inv.output && inv.command != Command::Repair) {
        say(err, "tolvane-cli: --output goes with repair only\n%s", kUsage);
        return kExitUsage;
    }
    // An undo file records what a repair overwrites in a file that was
    // there before; a new file has nothing to put back.
    if (inv.output && inv.undo) {
        say(err, "tolvane-cli: --undo/--undo-file do not apply to a new file (--output)\n%s", kUsage);
        return kExitUsage;
    }
    // A rebuild writes a new file (repair) or nothing (check).
    if (inv.reference && !(inv.command == Command::Check || (inv.command == Command::Repair && inv.output))) {
        say(err, "tolvane-cli: --reference goes with check, or with repair and --output\n%s", kUsage);
        return kExitUsage;
    }
    if (inv.files.empty()) {
        say(err, "tolvane-cli: %s: no files given\n%s", command->c_str(), kUsage);
        return kExitUsage;
    }
    if (inv.output && inv.files.size() > 1) {
        std::error_code ec;
        if (!std::filesystem::is_directory(pathFromUtf8(*inv.output), ec)) {
            say(err, "tolvane-cli: --output: with several files, OUT must be an existing directory\n%s",
                kUsage);
            return kExitUsage;
        }
    }
    return std::nullopt;
}

class Session {
public:
    Session(const Invocation& inv, std::FILE* out, std::FILE* err) : inv_(inv), out_(out), err_(err) {}

    int run() {
        // A closed standard output (`... | head -n 1`) must not end a batch,
        // least of all in the middle of a write-back.
        ignoreBrokenPipes();
        // Ctrl-C, SIGTERM and SIGHUP stop a scan, and wait for a write-back.
        std::optional<StopSignals> signals;
        if (inv_.command != Command::Inspect) signals.emplace();
        targets_ = expandFileArguments(inv_.files, {expandsWildcardsItself(), inv_.recursive});
        int status = kExitOk;
        for (const FileArgument& target : targets_) {
            FileRecord record = process(target);
            const Ending ending = endingOf(record);
            const bool ok = ending == Ending::Succeeded;
            const bool stopped = ending == Ending::Stopped;
            records_.push_back(std::move(record));
            if (stopped || StopSignals::received() != 0) {
                const int sig = StopSignals::received();
                status = sig != 0 ? kExitSignalBase + sig : kExitInterrupted;
                break;
            }
            if (!ok) status = kExitSomeFailed;
        }
        if (inv_.json) {
            say(out_, "%s", toJson(inv_.command, records_).c_str());
        } else if (inv_.command != Command::Inspect && targets_.size() > 1) {
            say(out_, "%s\n", batchSummary(inv_.command, records_, targets_.size()).c_str());
        }
        std::fflush(out_);
        return status;
    }

private:
    // Where the undo file of `file` goes (repair) or is read (undo).
    std::string undoPathOf(const std::string& file) const {
        std::optional<std::filesystem::path> dir;
        if (inv_.undoDir) dir = pathFromUtf8(*inv_.undoDir);
        return utf8FromPath(repair::undoPathFor(pathFromUtf8(file), dir));
    }

    // Why a file could not be used, for standard error: for a pattern that
    // matched nothing, that, rather than that no file has its name.
    const char* whyNot(const FileArgument& target, const char* reason) const {
        return target.unmatched ? kNoMatch : reason;
    }
    static constexpr const char* kNoMatch = "no file matches";

    FileRecord undoFile(const FileArgument& target) {
        const std::string& file = target.path;
        FileRecord record;
        record.path = file;
        record.undoPath = undoPathOf(file);
        const repair::UndoReport report =
            repair::undo(avi::FileSystem::real(), pathFromUtf8(file), pathFromUtf8(*record.undoPath));
        record.undoReport = report;
        if (report.result == repair::UndoResult::Restored) {
            if (!inv_.json) {
                say(out_, "%s: restored from %s (%llu bytes put back", file.c_str(), record.undoPath->c_str(),
                    static_cast<unsigned long long>(report.restoredBytes));
                if (report.removedBytes > 0)
                    say(out_, ", %llu bytes the repair appended cut off",
                        static_cast<unsigned long long>(report.removedBytes));
                say(out_, "; %llu bytes)\n", static_cast<unsigned long long>(report.fileSize));
            }
            if (!report.detail.empty())
                say(err_, "tolvane-cli: %s: %s\n", file.c_str(), report.detail.c_str());
            return record;
        }
        std::string why = whyNot(target, undoReasonText(report.reason));
        if (report.reason == repair::UndoReason::NoUndoFile) why += " (" + *record.undoPath + ")";
        if (!report.detail.empty()) why += ": " + report.detail;
        record.error = why;
        say(err_, "tolvane-cli: %s: %s\n", file.c_str(), why.c_str());
        return record;
    }

    // Where the repaired copy of `file` goes: OUT, or OUT/<file's name>
    // when OUT is a directory.
    std::filesystem::path outputOf(const std::string& file) const {
        const std::filesystem::path out = pathFromUtf8(*inv_.output);
        std::error_code ec;
        if (std::filesystem::is_directory(out, ec)) return out / pathFromUtf8(file).filename();
        return out;
    }

    FileRecord process(const FileArgument& target) {
        if (inv_.command == Command::Undo) return undoFile(target);
        const std::string& file = target.path;
        FileRecord record;
        record.path = file;
        // Each file gets its own window, so that its labels are its own.
        CliWindow window(out_);
        window.setQuiet(inv_.json || inv_.command == Command::Check);
        const std::filesystem::path path = pathFromUtf8(file);

        // The window inspects a file as soon as it is named; the labels come from it.
        avi::OpenError openError = avi::OpenError::None;
        const inspect::Outcome outcome = inspect::run(window, path, &openError);
        record.format = window.format();
        record.length = window.length();
        if (inv_.command == Command::Inspect) {
            record.outcome = outcome;
            if (outcome == inspect::Outcome::CannotOpen) {
                // Said on standard error only: there are no labels to show.
                record.error = whyNot(target, reasonText(repair::openFailureReason(openError)));
                say(err_, "tolvane-cli: %s: %s\n", file.c_str(), record.error.c_str());
            } else if (!inv_.json) {
                say(out_, "%s: %s %s\n", file.c_str(), record.format.c_str(), record.length.c_str());
            }
            return record;
        }

        if (!inv_.json && inv_.command == Command::Repair && targets_.size() > 1) {
            say(out_, "%s:\n", file.c_str());
        }

        std::unique_ptr<ProgressBar> bar;
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size >= kProgressMinBytes && isTerminal(err_)) {
            bar = std::make_unique<ProgressBar>(err_, size);
            window.setProgressBar(bar.get());
        }
        repair::Options options;
        options.dryRun = inv_.command == Command::Check;
        if (inv_.undo && inv_.command == Command::Repair) {
            record.undoPath = undoPathOf(file);
            options.undoPath = pathFromUtf8(*record.undoPath);
        }
        repair::Report report;
        if (inv_.reference)
            report = rebuild::run(window, path, pathFromUtf8(*inv_.reference),
                                  inv_.output ? outputOf(file) : std::filesystem::path{}, options);
        else if (inv_.output)
            report = repair::runToNewFile(window, path, outputOf(file), options);
        else
            report = repair::run(window, path, options);
        if (bar) bar->clear();
        window.setProgressBar(nullptr);

        record.log = window.takeLines();
        record.report = report;
        if (repair::isOpenFailure(report.reason)) record.error = whyNot(target, reasonText(report.reason));
        // The log's lines are the window's own; why, in plain words, goes
        // to standard error.
        if (report.reason != repair::Reason::None)
            say(err_, "tolvane-cli: %s: %s\n", file.c_str(), whyNot(target, reasonText(report.reason)));
        // A write that failed part way: the undo file puts back what was written.
        if (report.undoFile && report.result != repair::Result::Completed)
            say(err_, "tolvane-cli: %s: 'tolvane-cli undo' puts back what was written (%s)\n", file.c_str(),
                record.undoPath->c_str());
        // A file that could not be opened has no labels and no spots: standard
        // error has said why.
        if (!inv_.json && inv_.command == Command::Check && !repair::isOpenFailure(report.reason))
            printCheck(record);
        return record;
    }

    // The dry run's text report: the damaged spots, then what a repair would do.
    void printCheck(const FileRecord& record) {
        const repair::Report& report = *record.report;
        say(out_, "%s: %s %s\n", record.path.c_str(), record.format.c_str(), record.length.c_str());
        for (const repair::DamagedSpot& spot : report.damaged)
            say(out_, "  damaged data at frame %u, offset %llu\n", spot.frame,
                static_cast<unsigned long long>(spot.offset));
        switch (report.result) {
            case repair::Result::Completed: {
                if (!report.changed) {
                    say(out_, "  the file is whole: a repair would change nothing (%u entries, %u frames)\n",
                        report.entries, report.frames);
                    break;
                }
                say(out_,
                    "  a repair would index %u entries (%u frames) and write the new index at offset %llu",
                    report.entries, report.frames, static_cast<unsigned long long>(*report.indexOffset));
                const std::uint64_t over = overwrittenBytes(report);
                using Site = repair::Report::IndexSite;
                switch (report.indexSite) {
                    case Site::OldIndex:
                        say(out_, ", over the old index");
                        break;
                    case Site::DamagedTail:
                        say(out_, ", over the damaged tail");
                        break;
                    case Site::ZeroTail:
                        say(out_, ", over the zero-filled tail");
                        break;
                    case Site::EndOfFile:
                        break;
                }
                if (over > 0)
                    say(out_, " (%llu bytes to the end of the file)\n",
                        static_cast<unsigned long long>(over));
                else if (*report.indexOffset > report.fileSize)
                    say(out_, ", %llu bytes beyond the end of the file (a cut-off last chunk)\n",
                        static_cast<unsigned long long>(*report.indexOffset - report.fileSize));
                else
                    say(out_, ", at the end of the file\n");
                break;
            }
            case repair::Result::Stopped:
                say(out_, "  stopped\n");
                break;
            case repair::Result::Failed:
            case repair::Result::Refused:
                say(out_, "  a repair would %s: %s\n",
                    report.result == repair::Result::Failed ? "fail" : "refuse", reasonText(report.reason));
                break;
        }
    }

    const Invocation& inv_;
    std::FILE* out_;
    std::FILE* err_;
    std::vector<FileArgument> targets_;  // the files named, folders and patterns expanded
    std::vector<FileRecord> records_;
};

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    Invocation inv;
    if (const auto status = parse(args, inv, out, err)) return *status;
    return Session(inv, out, err).run();
}

}  // namespace tolvane::cli

#include "cli/cli.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "avi/file.h"
#include "cli/cli_window.h"
#include "cli/file_args.h"
#include "cli/file_record.h"
#include "cli/messages.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/stop_signals.h"
#include "core/version.h"
#include "inspect/inspect.h"
#include "rebuild/rebuild.h"
#include "repair/repair.h"
#include "repair/undo.h"

namespace tolvane::cli {

namespace {

// A usage error: what is wrong, then the usage lines.
int usageError(std::FILE* err, const std::string& what) {
    say(err, "tolvane-cli: %s\n%s", what.c_str(), msg::tr(msg::kUsage));
    return kExitUsage;
}

std::string tr(const msg::Text& text, std::initializer_list<std::string> pieces) {
    return texts::fill(msg::tr(text), pieces);
}

std::string number(unsigned long long n) { return std::to_string(n); }

// --lang VALUE or --lang=VALUE before any "--": the language asked for, or
// the usage error for a value that names none. Looked for before the
// rest is parsed, so that every error about the rest is in that language.
std::optional<int> findLanguage(const std::vector<std::string>& args, std::FILE* err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg != "--lang" && arg.rfind("--lang=", 0) != 0) continue;
        std::string value;
        if (arg == "--lang") {
            if (i + 1 < args.size()) value = args[++i];
        } else {
            value = arg.substr(std::strlen("--lang="));
        }
        const auto language = languageOfSetting(value);
        if (!language || *language == texts::Language::Default) return usageError(err, tr(msg::kLangNeedsValue, {value}));
        msg::setLanguage(*language);
    }
    return std::nullopt;
}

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
                if (arg == "--undo-file" && i + 1 == args.size()) return usageError(err, msg::tr(msg::kUndoFileNeedsDir));
                inv.undo = true;
                inv.undoDir = arg == "--undo-file" ? args[++i] : arg.substr(std::strlen("--undo-file="));
                if (inv.undoDir->empty()) return usageError(err, msg::tr(msg::kUndoFileNeedsDir));
            } else if (arg == "--output" || arg.rfind("--output=", 0) == 0) {
                if (arg == "--output" && i + 1 == args.size()) return usageError(err, msg::tr(msg::kOutputNeedsPath));
                inv.output = arg == "--output" ? args[++i] : arg.substr(std::strlen("--output="));
                if (inv.output->empty()) return usageError(err, msg::tr(msg::kOutputNeedsPath));
            } else if (arg == "--reference" || arg.rfind("--reference=", 0) == 0) {
                if (arg == "--reference" && i + 1 == args.size())
                    return usageError(err, msg::tr(msg::kReferenceNeedsFile));
                inv.reference = arg == "--reference" ? args[++i] : arg.substr(std::strlen("--reference="));
                if (inv.reference->empty()) return usageError(err, msg::tr(msg::kReferenceNeedsFile));
            } else if (arg == "--lang") {
                ++i;  // read by findLanguage
            } else if (arg.rfind("--lang=", 0) == 0) {
            } else if (arg == "--help" || arg == "-h") {
                writeText(out, msg::tr(msg::kUsage));
                writeText(out, "\n");
                writeText(out, msg::tr(msg::kHelp));
                return kExitOk;
            } else if (arg == "--version") {
                say(out, "tolvane-cli %s\n", tolvane::kVersion);
                return kExitOk;
            } else {
                return usageError(err, tr(msg::kUnknownOption, {arg}));
            }
        } else if (!command) {
            command = arg;
        } else {
            inv.files.push_back(arg);
        }
    }
    if (!command) return usageError(err, msg::tr(msg::kNoCommand));
    if (*command == "inspect") {
        inv.command = Command::Inspect;
    } else if (*command == "check") {
        inv.command = Command::Check;
    } else if (*command == "repair") {
        inv.command = Command::Repair;
    } else if (*command == "undo") {
        inv.command = Command::Undo;
    } else {
        return usageError(err, tr(msg::kUnknownCommand, {*command}));
    }
    const bool undoAsked = inv.undo && !(inv.command == Command::Undo && inv.undoDir);
    if (undoAsked && inv.command != Command::Repair) {
        return usageError(err, tr(msg::kRepairOnly, {inv.command == Command::Undo ? "--undo" : "--undo/--undo-file"}));
    }
    if (inv.output && inv.command != Command::Repair) return usageError(err, tr(msg::kRepairOnly, {"--output"}));
    // An undo file records what a repair overwrites in a file that was
    // there before; a new file has nothing to put back.
    if (inv.output && inv.undo) return usageError(err, msg::tr(msg::kUndoNotForNewFile));
    // A rebuild writes a new file (repair) or nothing (check).
    if (inv.reference && !(inv.command == Command::Check || (inv.command == Command::Repair && inv.output)))
        return usageError(err, msg::tr(msg::kReferenceGoesWith));
    if (inv.files.empty()) return usageError(err, tr(msg::kNoFilesGiven, {*command}));
    if (inv.output && inv.files.size() > 1) {
        std::error_code ec;
        if (!std::filesystem::is_directory(pathFromUtf8(*inv.output), ec))
            return usageError(err, msg::tr(msg::kOutputMustBeDir));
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
    static const char* whyNot(const FileArgument& target, const char* reason,
                              texts::Language language = msg::language()) {
        return target.unmatched ? msg::kNoMatch.in(language) : reason;
    }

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
                const std::string line =
                    report.removedBytes > 0
                        ? tr(msg::kRestoredCut, {file, *record.undoPath, number(report.restoredBytes),
                                                 number(report.removedBytes), number(report.fileSize)})
                        : tr(msg::kRestored,
                             {file, *record.undoPath, number(report.restoredBytes), number(report.fileSize)});
                say(out_, "%s\n", line.c_str());
            }
            if (!report.detail.empty())
                say(err_, "tolvane-cli: %s: %s\n", file.c_str(), report.detail.c_str());
            return record;
        }
        // The JSON carries the reason in the default words; standard error
        // speaks the user's language.
        const auto whyIn = [&](texts::Language language) {
            std::string why = whyNot(target, undoReasonText(report.reason, language), language);
            if (report.reason == repair::UndoReason::NoUndoFile) why += " (" + *record.undoPath + ")";
            if (!report.detail.empty()) why += ": " + report.detail;
            return why;
        };
        record.error = whyIn(texts::Language::Default);
        say(err_, "tolvane-cli: %s: %s\n", file.c_str(), whyIn(msg::language()).c_str());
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
        bool headerLost = false;
        const inspect::Outcome outcome = inspect::run(window, path, &openError, &headerLost);
        record.format = window.format();
        record.length = window.length();
        if (inv_.command == Command::Inspect) {
            record.outcome = outcome;
            record.headerLost = headerLost;
            if (outcome == inspect::Outcome::CannotOpen) {
                // Said on standard error only: there are no labels to show.
                const repair::Reason reason = repair::openFailureReason(openError);
                record.error = whyNot(target, reasonText(reason, texts::Language::Default), texts::Language::Default);
                say(err_, "tolvane-cli: %s: %s\n", file.c_str(), whyNot(target, reasonText(reason)));
            } else if (!inv_.json && headerLost) {
                say(out_, "%s: %s %s (%s)\n", file.c_str(), record.format.c_str(), record.length.c_str(),
                    static_cast<const char*>(texts::kWhyHeaderLost));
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
        if (repair::isOpenFailure(report.reason))
            record.error =
                whyNot(target, reasonText(report.reason, texts::Language::Default), texts::Language::Default);
        // The log's lines are the window's own; why, in plain words, goes
        // to standard error.
        if (report.reason != repair::Reason::None)
            say(err_, "tolvane-cli: %s: %s\n", file.c_str(), whyNot(target, reasonText(report.reason)));
        // A write that failed part way: the undo file puts back what was written.
        if (report.undoFile && report.result != repair::Result::Completed)
            say(err_, "tolvane-cli: %s: %s\n", file.c_str(), tr(msg::kUndoPutsBack, {*record.undoPath}).c_str());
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
            say(out_, "  %s\n", tr(msg::kCheckDamaged, {number(spot.frame), number(spot.offset)}).c_str());
        switch (report.result) {
            case repair::Result::Completed: {
                if (!report.changed) {
                    say(out_, "  %s\n", tr(msg::kCheckWhole, {number(report.entries), number(report.frames)}).c_str());
                    break;
                }
                say(out_, "  %s",
                    tr(msg::kCheckWouldIndex,
                       {number(report.entries), number(report.frames), number(*report.indexOffset)})
                        .c_str());
                const std::uint64_t over = overwrittenBytes(report);
                using Site = repair::Report::IndexSite;
                switch (report.indexSite) {
                    case Site::OldIndex:
                        say(out_, "%s", msg::tr(msg::kCheckOverOldIndex));
                        break;
                    case Site::DamagedTail:
                        say(out_, "%s", msg::tr(msg::kCheckOverDamagedTail));
                        break;
                    case Site::ZeroTail:
                        say(out_, "%s", msg::tr(msg::kCheckOverZeroTail));
                        break;
                    case Site::EndOfFile:
                        break;
                }
                if (over > 0)
                    say(out_, "%s\n", tr(msg::kCheckToEnd, {number(over)}).c_str());
                else if (*report.indexOffset > report.fileSize)
                    say(out_, "%s\n",
                        tr(msg::kCheckBeyondEnd, {number(*report.indexOffset - report.fileSize)}).c_str());
                else
                    say(out_, "%s\n", msg::tr(msg::kCheckAtEnd));
                break;
            }
            case repair::Result::Stopped:
                say(out_, "  %s\n", msg::tr(msg::kCheckStopped));
                break;
            case repair::Result::Failed:
            case repair::Result::Refused:
                say(out_, "  %s\n",
                    tr(report.result == repair::Result::Failed ? msg::kCheckWouldFail : msg::kCheckWouldRefuse,
                       {reasonText(report.reason)})
                        .c_str());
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
    // The user's language for the command line's own words and the log;
    // with --json the log (which the JSON carries) stays in the default
    // language, so that the document is the same for every user.
    msg::setLanguage(chosenLanguage());
    if (const auto status = findLanguage(args, err)) return *status;
    Invocation inv;
    if (const auto status = parse(args, inv, out, err)) return *status;
    texts::setLanguage(inv.json ? texts::Language::Default : msg::language());
    return Session(inv, out, err).run();
}

}  // namespace tolvane::cli

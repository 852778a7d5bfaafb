// A repair into a new file: the file named is copied, and the copy is
// repaired in place by the ordinary run. The original is only ever opened
// for reading, and the new name is created exclusively, so the run can
// neither write into the original nor into anything that was there before;
// a run that does not complete takes its copy away again.
#include <string>

#include "core/paths.h"
#include "core/texts.h"
#include "repair/repair.h"

namespace tolvane::repair {

namespace {

Report ended(Result result, Reason reason) {
    Report report;
    report.result = result;
    report.reason = reason;
    return report;
}

}  // namespace

Report runToNewFile(WindowOps& ops, const std::filesystem::path& path, const std::filesystem::path& output,
                    const Options& options) {
    avi::FileSystem& fs = options.fileSystem ? *options.fileSystem : avi::FileSystem::real();
    const std::string outName = utf8FromPath(output);
    ops.clearStop();
    ops.enableRepair(false);
    ops.enableStop(true);
    ops.log(texts::fill(texts::kToNewFile, {outName}));

    // The copy; the stop button is heard between its pieces.
    const avi::CopyProgress heard = [&ops](std::uint64_t, std::uint64_t) {
        ops.pumpEvents();
        return !ops.stopRequested();
    };
    avi::CopyError copyWhy = avi::CopyError::None;
    avi::OpenError openWhy = avi::OpenError::None;
    std::unique_ptr<avi::File> copy = fs.createCopy(path, output, heard, &copyWhy, &openWhy);
    std::optional<avi::FileStatus> made;
    if (copy) {
        made = copy->status();
        if (!copy->close() || !made) {
            fs.remove(output);
            copy.reset();
            copyWhy = avi::CopyError::WriteFailed;
        }
    }
    if (!copy) {
        Report report;
        switch (copyWhy) {
            case avi::CopyError::SourceUnopened:
                ops.log(texts::kCannotOpen);
                report = ended(Result::Failed, openFailureReason(openWhy));
                break;
            case avi::CopyError::Exists:
                ops.log(texts::fill(texts::kOutputExists, {outName}));
                report = ended(Result::Refused, Reason::OutputExists);
                break;
            case avi::CopyError::Unwritable:
                ops.log(texts::fill(texts::kOutputUnwritable, {outName}));
                report = ended(Result::Failed, Reason::OutputUnwritable);
                break;
            case avi::CopyError::Stopped:
                ops.log(texts::kUserStopped);
                ops.progress(0);
                report = ended(Result::Stopped, Reason::None);
                break;
            case avi::CopyError::ReadFailed:
                ops.log(texts::kReadFailed);
                ops.log(texts::fill(texts::kCopyFailed, {outName}));
                report = ended(Result::Failed, Reason::ReadFailed);
                break;
            case avi::CopyError::None:
            case avi::CopyError::WriteFailed:
                ops.log(texts::kWriteFailed);
                ops.log(texts::fill(texts::kCopyFailed, {outName}));
                report = ended(Result::Failed, Reason::WriteFailed);
                break;
        }
        ops.enableStop(false);
        const auto named = fs.statusOf(path);
        ops.enableRepair(named && named->regular);
        return report;
    }

    // The copy is repaired as any file in place, provided it is still the
    // file just made.
    Options onCopy = options;
    onCopy.dryRun = false;
    onCopy.undoPath.reset();
    onCopy.expectedFile = made;
    Report report = run(ops, output, onCopy);
    if (report.result == Result::Completed) {
        report.output = output;
    } else if (const auto now = fs.statusOf(output); now && now->sameFileAs(*made)) {
        // Removed only while the name still leads to the copy: anything
        // else there now is someone else's.
        fs.remove(output);
        ops.log(texts::fill(texts::kOutputRemoved, {outName}));
    }
    // The buttons as the named file allows, not the copy.
    const auto named = fs.statusOf(path);
    ops.enableRepair(named && named->regular);
    return report;
}

}  // namespace tolvane::repair

#include "cli/cli.h"

#include "cli/cli_window.h"
#include "inspect/inspect.h"
#include "repair/repair.h"

namespace tolvane::cli {

namespace {

constexpr const char* kUsage =
    "usage: tolvane-cli inspect FILE...\n"
    "       tolvane-cli repair FILE...\n";

int inspectFiles(const std::vector<std::string>& files, std::FILE* out) {
    CliWindow window(out);
    int status = kExitOk;
    for (const auto& file : files) {
        window.setFileName(file);
        if (inspect::run(window) != inspect::Outcome::Shown) status = kExitSomeFailed;
        std::fprintf(out, "%s: %s %s\n", file.c_str(), window.format().c_str(), window.length().c_str());
    }
    return status;
}

int repairFiles(const std::vector<std::string>& files, std::FILE* out) {
    CliWindow window(out);
    CliWindow::installInterruptHandler();
    int status = kExitOk;
    for (const auto& file : files) {
        if (files.size() > 1) std::fprintf(out, "%s:\n", file.c_str());
        window.setFileName(file);
        const repair::Report report = repair::run(window);
        if (report.result == repair::Result::Stopped || CliWindow::interrupted()) return kExitInterrupted;
        if (report.result != repair::Result::Completed) status = kExitSomeFailed;
    }
    return status;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 2) {
        std::fputs(kUsage, err);
        return kExitUsage;
    }
    const std::vector<std::string> files(args.begin() + 1, args.end());
    if (args[0] == "inspect") return inspectFiles(files, out);
    if (args[0] == "repair") return repairFiles(files, out);
    std::fprintf(err, "tolvane-cli: unknown command '%s'\n%s", args[0].c_str(), kUsage);
    return kExitUsage;
}

}  // namespace tolvane::cli

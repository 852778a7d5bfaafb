// Runs the real tolvane-cli binary (its path comes from the build) in a
// directory of the test's choosing and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test::cliproc {

struct CliRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs tolvane-cli with `args` in `cwd`, standard output and error captured
// (neither is a terminal).
CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The same with standard error on a new pseudo-terminal; `err` then holds what
// the terminal received. Returns false in `available` where there is none.
CliRun runCliOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        bool& available);

}  // namespace tolvane::test::cliproc

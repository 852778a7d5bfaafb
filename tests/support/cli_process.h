// Runs the real tolvane-cli binary (its path comes from the build) in a
// directory of the test's choosing and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test::cliproc {

struct CliRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Environment variables set for the program only.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs tolvane-cli with `args` in `cwd`, standard output and error captured
// (neither is a terminal).
CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const Environment& env = {});

// The same with standard error on a new pseudo-terminal; `err` then holds what
// the terminal received. Returns false in `available` where there is none.
// `columns`: the terminal's width as it reports it (0: it reports none).
CliRun runCliOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        bool& available, unsigned short columns = 0);

#ifndef _WIN32
// For a test that sets up the child's standard streams itself, in the child
// after fork(): changes to `cwd` and replaces the process with tolvane-cli.
// Exits with 127 if either fails.
[[noreturn]] void execCliIn(const std::vector<std::string>& args, const std::filesystem::path& cwd);
#endif

}  // namespace tolvane::test::cliproc

// The command-line front end: the window's operations over a terminal.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tolvane::cli {

// Exit statuses, the same for every command.
enum ExitCode : int {
    kExitOk = 0,            // every file completed (inspect: showed a length)
    kExitSomeFailed = 1,    // some file failed or was refused
    kExitUsage = 2,         // the command line itself was wrong
    kExitSignalBase = 128,  // stopped by a signal: 128 + its number
    kExitInterrupted = 130  // stopped by Ctrl-C (SIGINT)
};

// args excludes the program name. Output goes to out/err.
int run(const std::vector<std::string>& args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace tolvane::cli

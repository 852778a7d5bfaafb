// Running ffmpeg, ffprobe and our own programs from the tests.
#pragma once

#include <filesystem>
#include <string>

namespace tolvane::test {

struct Captured {
    int status = -1;     // exit status, -1 if the command did not exit normally
    std::string output;  // standard output and error together
};

// Runs `command` through the shell and collects what it prints.
Captured shell(const std::string& command);

// `p` quoted for the shell.
std::string quote(const std::filesystem::path& p);

}  // namespace tolvane::test

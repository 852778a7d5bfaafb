// Running ffmpeg, ffprobe and our own programs from the tests.
#pragma once

#include <cstdint>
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

// Why the tests cannot make and read files with ffmpeg and ffprobe here,
// "" if they can. The tests of a Windows build never do: the commands are
// written for a POSIX shell, and under Wine the Linux ffmpeg cannot run.
std::string ffmpegUnavailable();

// The real tolvane-cli with `args` (quoted as the shell needs), run in `dir`:
// the files it makes beside the current directory land there.
Captured runCliIn(const std::filesystem::path& dir, const std::string& args);

// Why a suite that writes about `bytes` of recordings cannot run here ("less
// than N GB free in the temporary directory"), "" if there is room.
std::string lackOfTempSpace(std::uint64_t bytes);

}  // namespace tolvane::test

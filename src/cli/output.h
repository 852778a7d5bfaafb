// What the command line reads and writes as text: its arguments and its
// standard streams, UTF-8 on every platform.
//
// Into pipes and files it writes UTF-8 bytes with "\n" line ends, the same
// bytes on Windows as on Linux, so that a script or a log reads one format.
// On a Windows console it writes the same text as UTF-16 through
// WriteConsoleW, which shows every character whatever code page the console
// is set to (bytes through the C library would be read in that code page:
// Chinese would come out garbled).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// The program's arguments (without its name) in UTF-8. On Windows they are
// taken from the UTF-16 command line: `argv` holds them in the ANSI code
// page, where a Chinese file name arrives as question marks.
std::vector<std::string> arguments(int argc, char** argv);

// Puts standard output and error in binary mode on Windows, where text mode
// turns every "\n" into "\r\n". Nothing to do elsewhere.
void setUpStandardStreams();

// Writes `text` to `to`, unless an earlier write there failed: once the
// reader of a pipe has gone, nothing more is said there and the work goes
// on.
void writeText(std::FILE* to, std::string_view text);
// printf-style formatting into writeText.
[[gnu::format(printf, 2, 3)]] void say(std::FILE* to, const char* format, ...);

// Is this stream a terminal (on Windows: a console)? A pipe, a file or the
// null device is not.
bool isTerminal(std::FILE* stream);

}  // namespace tolvane::cli

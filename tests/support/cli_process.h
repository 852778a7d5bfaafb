// Runs the real tolvane-cli binary (its path comes from the build) as a
// child process in a directory of the test's choosing and captures what it
// prints. Every test that starts the program goes through here: fork and
// exec on POSIX, CreateProcessW on Windows (under Wine, too).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test::cliproc {

struct CliRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // what went to standard output (Stream::Captured)
    std::string err;  // what went to standard error (Stream::Captured)
    // What the terminal received (Stream::Terminal). POSIX: the bytes, as
    // the terminal turned them (a "\n" arrives as "\r\n"). Windows: the
    // console's screen once the program has ended, one "\n" per row, each
    // row without the blanks behind its text.
    std::string terminal;
};

// Environment variables set for the program only, on top of TOLVANE_LANG=C
// (the default texts, which the tests spell out).
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where a standard stream of the program goes.
enum class Stream {
    Captured,    // a file of the helper's, read back after the run
    Terminal,    // POSIX: a new pseudo-terminal; Windows: the console (see terminalUnavailable)
    ReaderGone,  // a pipe whose reader has gone before the program starts
    Discarded,   // the null device
};

struct Options {
    std::filesystem::path cwd;
    Environment env;
    Stream out = Stream::Captured;
    Stream err = Stream::Captured;
    // A signal the program gets while it writes its first line to standard
    // output, where a full pipe holds it up: the signal is sure to come
    // during the run, before the first chunk is scanned. What the program
    // printed is read back into `out` (`out` must be Captured). POSIX only
    // (see stopSignalUnavailable).
    int stopSignal = 0;
    // Stream::Terminal on POSIX: the terminal's width as it reports it (0:
    // it reports none). A Windows console keeps its own width.
    unsigned short columns = 0;
    // Through the system's shell, as a user types the command: POSIX
    // `/bin/sh -c`, Windows `cmd.exe /c`. The arguments are then shell text,
    // joined by spaces as they are: a `*.avi` among them reaches the shell
    // as typed (sh expands it; cmd.exe hands it on to the program).
    bool shell = false;
};

CliRun runCli(const std::vector<std::string>& args, const Options& options);

// The common case: both streams captured.
CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const Environment& env = {});

// Why Stream::Terminal cannot be had here, "" if it can. Windows: the test
// process needs a console of its own whose screen it can read, which Wine
// gives only where it can open a window (a display; scripts/dev windows
// runs the tests under Xvfb).
std::string terminalUnavailable();

// Why Options::stopSignal cannot be had here, "" if it can. Windows has
// no signal to send another process; a console's Ctrl-C reaches the
// program on a thread of its own and cannot be timed against its first
// line.
std::string stopSignalUnavailable();

}  // namespace tolvane::test::cliproc

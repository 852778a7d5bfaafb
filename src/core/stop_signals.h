// The signals that ask a program to end (Ctrl-C, a closed terminal, a
// shutdown) as the stop button of a repair: while a StopSignals object
// lives, they only note that they came, so that a run can stop where it is
// safe to. A scan stops at its next chunk and leaves the file as it was;
// a write-back, once started, is never cut off half way.
#pragma once

namespace tolvane {

// The number a closed console window is noted as on Windows, which has no
// SIGHUP: the one a closed terminal brings on POSIX.
inline constexpr int kConsoleClosed = 1;

class StopSignals {
public:
    // Catches SIGINT, SIGTERM and SIGHUP from now on (Windows: Ctrl-C and
    // Ctrl-Break as SIGINT, a closed console window as kConsoleClosed, a
    // logoff or shutdown as SIGTERM), and forgets any that came before.
    StopSignals();
    // Puts back what handled them before, and forgets those that came.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first of them that came since, 0 if none.
    static int received();
};

// A write to a pipe whose reader has gone (`tolvane-cli ... | head -n 1`)
// fails like any other write instead of ending the process.
void ignoreBrokenPipes();

}  // namespace tolvane

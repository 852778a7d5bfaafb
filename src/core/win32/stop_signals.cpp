// The stop signals on Windows. A console program hears of Ctrl-C,
// Ctrl-Break, its console window being closed, a logoff and a shutdown
// through a console control handler, which the system calls on a thread of
// its own. (The C library's SIGINT and SIGBREAK cover only the two keys.)
#include "core/stop_signals.h"

#include <windows.h>

#include <csignal>

#include "core/stop_signals_state.h"

namespace tolvane {

namespace {

// After a closed window, a logoff or a shutdown the system ends the process
// as soon as the handler returns (and after a few seconds in any case), so
// the handler waits there until the run has stopped, or finished a
// write-back it had begun, and the StopSignals object is gone.
HANDLE gRunOver = nullptr;  // manual-reset event, set while no run catches events

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stop_state::note(SIGINT);
            return TRUE;  // the process goes on and stops where it is safe to
        case CTRL_CLOSE_EVENT:
            stop_state::note(kConsoleClosed);
            break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            stop_state::note(SIGTERM);
            break;
        default:
            return FALSE;
    }
    WaitForSingleObject(gRunOver, INFINITE);
    return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
    stop_state::forget();
    if (!gRunOver) gRunOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(gRunOver);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // A handler waiting for the run to end may return now.
    SetEvent(gRunOver);
    // Nothing is caught any more: no stop is pending either.
    stop_state::forget();
}

// A write to a pipe whose reader has gone fails on Windows anyway: there is
// no signal to ignore.
void ignoreBrokenPipes() {}

}  // namespace tolvane

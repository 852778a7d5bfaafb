#include "core/stop_signals.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace tolvane {

namespace {

// Written by a signal handler (POSIX) or by the system's thread for console
// events (Windows): lock-free, so both may touch it.
std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note(int sig) {
    int none = 0;
    gReceived.compare_exchange_strong(none, sig);
}

#if defined(_WIN32)
// A console program hears of Ctrl-C, Ctrl-Break, its console window being
// closed, a logoff and a shutdown through a console control handler, which
// the system calls on a thread of its own. (The C library's SIGINT and
// SIGBREAK cover only the two keys.)
//
// After a closed window, a logoff or a shutdown the system ends the process
// as soon as the handler returns (and after a few seconds in any case), so
// the handler waits there until the run has stopped, or finished a
// write-back it had begun, and the StopSignals object is gone.
HANDLE gRunOver = nullptr;  // manual-reset event, set while no run catches events

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            note(SIGINT);
            return TRUE;  // the process goes on and stops where it is safe to
        case CTRL_CLOSE_EVENT:
            note(kConsoleClosed);
            break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            note(SIGTERM);
            break;
        default:
            return FALSE;
    }
    WaitForSingleObject(gRunOver, INFINITE);
    return TRUE;
}
#else
extern "C" void onStopSignal(int sig) { note(sig); }

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction gPrevious[kCount];
#endif

}  // namespace

StopSignals::StopSignals() {
    gReceived = 0;
#if defined(_WIN32)
    if (!gRunOver) gRunOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(gRunOver);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    for (int i = 0; i < kCount; ++i) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes under way go on; the run looks at the flag.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &gPrevious[i]);
    }
#endif
}

StopSignals::~StopSignals() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // A handler waiting for the run to end may return now.
    SetEvent(gRunOver);
#else
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
#endif
    // Nothing is caught any more: no stop is pending either.
    gReceived = 0;
}

int StopSignals::received() { return gReceived; }

void ignoreBrokenPipes() {
#if !defined(_WIN32)
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
#endif
}

}  // namespace tolvane

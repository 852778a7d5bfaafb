// The stop signals on POSIX: SIGINT, SIGTERM and SIGHUP, caught by a
// handler that only notes them.
#include "core/stop_signals.h"

#include <signal.h>

#include <csignal>

#include "core/stop_signals_state.h"

namespace tolvane {

namespace {

extern "C" void onStopSignal(int sig) { stop_state::note(sig); }

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction gPrevious[kCount];

}  // namespace

StopSignals::StopSignals() {
    stop_state::forget();
    for (int i = 0; i < kCount; ++i) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes under way go on; the run looks at the flag.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &gPrevious[i]);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    // Nothing is caught any more: no stop is pending either.
    stop_state::forget();
}

void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace tolvane

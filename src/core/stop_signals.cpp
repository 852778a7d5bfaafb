#include "core/stop_signals.h"

#include <csignal>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tolvane {

namespace {

volatile std::sig_atomic_t gReceived = 0;

extern "C" void onStopSignal(int sig) {
    if (gReceived == 0) gReceived = sig;
}

#if defined(_WIN32)
const int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};
using Previous = void (*)(int);
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
using Previous = struct sigaction;
#endif
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
Previous gPrevious[kCount];

}  // namespace

StopSignals::StopSignals() {
    gReceived = 0;
    for (int i = 0; i < kCount; ++i) {
#if defined(_WIN32)
        gPrevious[i] = std::signal(kSignals[i], onStopSignal);
#else
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes under way go on; the run looks at the flag.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &gPrevious[i]);
#endif
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < kCount; ++i) {
#if defined(_WIN32)
        std::signal(kSignals[i], gPrevious[i]);
#else
        sigaction(kSignals[i], &gPrevious[i], nullptr);
#endif
    }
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

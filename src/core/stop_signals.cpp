#include "core/stop_signals.h"

#include <atomic>

#include "core/stop_signals_state.h"

namespace tolvane {

namespace {

// Written by a signal handler (POSIX) or by the system's thread for console
// events (Windows): lock-free, so both may touch it.
std::atomic<int> gReceived{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

namespace stop_state {

void note(int sig) {
    int none = 0;
    gReceived.compare_exchange_strong(none, sig);
}

void forget() { gReceived = 0; }

}  // namespace stop_state

int StopSignals::received() { return gReceived; }

}  // namespace tolvane

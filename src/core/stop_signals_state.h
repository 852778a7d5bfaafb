// The state the stop signals share between the system's handlers
// (core/posix/stop_signals.cpp, core/win32/stop_signals.cpp) and the run
// that asks StopSignals::received().
#pragma once

namespace tolvane::stop_state {

// Notes `sig` as received unless another came first. Safe in a signal
// handler and on the system's thread for console events: a lock-free atomic.
void note(int sig);
// Forgets any that came.
void forget();

}  // namespace tolvane::stop_state

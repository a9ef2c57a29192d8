// Ways out of a run that unwind to the one shutdown path in the entry routine.
// Signals only set a flag; the waits and port reads turn it into a Stop.
#pragma once
#include <csignal>

namespace vexul {

// A signal (SIGINT, SIGTERM, SIGHUP) asked the program to stop at once.
struct Stop {
  int signo;
};

// Keyboard input ended while the program waited for a key.
struct InputEnded {};

extern volatile std::sig_atomic_t stop_signal;

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void install_stop_handlers();

// Throws Stop when a signal has arrived. Cheap enough for every step.
inline void check_stop() {
  if (stop_signal != 0) throw Stop{static_cast<int>(stop_signal)};
}

}  // namespace vexul

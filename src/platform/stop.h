// Ways out of a run that unwind to the one shutdown path in the entry routine.
// Signals only set a flag; the waits and port reads turn it into a Stop.
#pragma once
#include <csignal>
#include <string>

namespace vexul {

// A signal (SIGINT, SIGTERM, SIGHUP) asked the program to stop at once.
struct Stop {
  int signo;
};

// Keyboard input ended while the program waited for a key. report: the line
// for standard error, written where the end is caught; empty for none.
struct InputEnded {
  std::string report;
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.
void install_stop_handlers();

// Records the signal that asks for the stop; 0 withdraws the request. Safe to
// call from a signal handler: it stores one sig_atomic_t and nothing else.
void request_stop(int signo);

// The signal that asked for the stop, 0 when none has.
int stop_requested();

// Throws Stop when a signal has arrived. Cheap enough for every step.
void check_stop();

// SIGINT, SIGTERM and SIGHUP held back for the object's life, for a step
// that must not be cut in two; one that came meanwhile arrives at its end.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace vexul

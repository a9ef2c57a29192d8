// Signal handlers that ask the program to stop at once.
#include "platform/stop.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace vexul {

namespace {

// The one flag a signal handler writes; the handlers own nothing else.
volatile std::sig_atomic_t stop_signal = 0;

void on_signal(int signo) { stop_signal = signo; }

}  // namespace

void request_stop(int signo) { stop_signal = signo; }

int stop_requested() { return static_cast<int>(stop_signal); }

void check_stop() {
  if (stop_signal != 0) throw Stop{static_cast<int>(stop_signal)};
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signo);
  sigprocmask(SIG_BLOCK, &held, &old_);
}

StopSignalsHeld::~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void install_stop_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking key read returns with EINTR and sees the flag.
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &sa, nullptr);
}

}  // namespace vexul

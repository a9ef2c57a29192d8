// mlockall and SCHED_FIFO, within the limits the system grants the user
// (RLIMIT_MEMLOCK, RLIMIT_RTPRIO, or the capabilities behind them).
#include "platform/realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>

#include "platform/platform.h"

namespace vexul {
namespace {

bool g_allowed = false;
int g_priority = 0;

// High enough to stand above the desktop's own real-time helpers (audio
// servers run at 1 to 20), low enough to stay under the kernel's threads.
constexpr int kMotionPriority = 50;

// Every page mapped now, and, when the limit cannot run out, every later one.
// Under a finite limit MCL_FUTURE would make a later allocation fail.
bool lock_memory() {
  struct rlimit lim {};
  const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY;
  return mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT) == 0;
}

// The highest priority up to kMotionPriority that the user may take.
int take_priority() {
  struct rlimit lim {};
  int prio = kMotionPriority;
  if (getrlimit(RLIMIT_RTPRIO, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur > 0)
    prio = std::min<int>(prio, static_cast<int>(lim.rlim_cur));
  struct sched_param sp {};
  sp.sched_priority = prio;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? prio : 0;
}

}  // namespace

void allow_realtime(bool allowed) { g_allowed = allowed; }

std::string enter_realtime() {
  if (!g_allowed) return {};
  const bool locked = lock_memory();
  g_priority = take_priority();
  if (g_priority > 0) clock().measure_wakeups();  // a real-time thread wakes sooner
  if (locked && g_priority > 0) return {};
  std::string what = g_priority > 0 ? "memory not locked" : locked ? "no real-time priority"
                                                                   : "no real-time priority, memory not locked";
  return "vexul: " + what +
         " (not allowed): steps may come late under load; members of the lp group get both with "
         "\"@lp - rtprio 50\" and \"@lp - memlock unlimited\" in /etc/security/limits.d/vexul.conf "
         "(log in again); VEXUL_RT=0 stops trying";
}

int realtime_priority() { return g_priority; }

}  // namespace vexul

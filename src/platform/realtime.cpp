// mlockall, SCHED_FIFO and the PM QoS CPU latency request, within what the
// system grants the user (RLIMIT_MEMLOCK, RLIMIT_RTPRIO, the device's mode, or
// the capabilities behind them).
#include "platform/realtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace vexul {
namespace {

constexpr const char* kCpuLatencyDevice = "/dev/cpu_dma_latency";

class SystemRealtimeKernel : public RealtimeKernel {
 public:
  ~SystemRealtimeKernel() override { release_cpu_latency(); }

  // Every page mapped now, and, when the limit cannot run out, every later
  // one. Under a finite limit MCL_FUTURE would make a later allocation fail.
  bool lock_memory() override {
    struct rlimit lim {};
    const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY;
    return mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT) == 0;
  }

  int take_priority(int most) override {
    struct rlimit lim {};
    int prio = most;
    if (getrlimit(RLIMIT_RTPRIO, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur > 0)
      prio = std::min<int>(prio, static_cast<int>(lim.rlim_cur));
    struct sched_param sp {};
    sp.sched_priority = prio;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? prio : 0;
  }

  // The request is the open file: the kernel drops it at close, also when
  // the process dies.
  std::string hold_cpu_latency(int32_t us) override {
    release_cpu_latency();
    const int fd = ::open(kCpuLatencyDevice, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string(kCpuLatencyDevice) + ": " + std::strerror(errno);
    if (::write(fd, &us, sizeof us) != static_cast<ssize_t>(sizeof us)) {
      const std::string why = std::string(kCpuLatencyDevice) + ": " + std::strerror(errno);
      ::close(fd);
      return why;
    }
    fd_ = fd;
    return {};
  }

  void release_cpu_latency() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<RealtimeKernel> make_system_realtime_kernel() {
  return std::make_unique<SystemRealtimeKernel>();
}

Realtime::Realtime(bool allowed, std::unique_ptr<RealtimeKernel> kernel)
    : allowed_(allowed), kernel_(std::move(kernel)) {}

Realtime::~Realtime() { leave(); }

const RealtimeGrant& Realtime::enter(Clock& clock) {
  if (!allowed_ || grant_.asked) return grant_;
  grant_.asked = true;
  grant_.memory_locked = kernel_->lock_memory();
  grant_.priority = kernel_->take_priority(kMotionPriority);
  grant_.cpu_latency_refusal = kernel_->hold_cpu_latency(kCpuLatencyUs);
  grant_.cpu_latency_held = grant_.cpu_latency_refusal.empty();
  // A real-time thread, and a CPU that does not idle deeply, wake sooner.
  if (grant_.priority > 0 || grant_.cpu_latency_held) clock.measure_wakeups();
  return grant_;
}

void Realtime::leave() {
  if (grant_.cpu_latency_held) kernel_->release_cpu_latency();
  grant_.cpu_latency_held = false;
}

bool realtime_refused(const RealtimeGrant& g) {
  return g.asked && (!g.memory_locked || g.priority == 0 || !g.cpu_latency_refusal.empty());
}

std::string realtime_line(const RealtimeGrant& g) {
  if (!g.asked) return {};
  std::string line = "vexul: ";
  line += g.priority > 0 ? "real-time priority " + std::to_string(g.priority) : "no real-time priority";
  line += g.memory_locked ? ", memory locked" : ", memory not locked";
  line += g.cpu_latency_refusal.empty()
              ? ", CPU latency held at " + std::to_string(Realtime::kCpuLatencyUs) + " us"
              : ", CPU latency not held (" + g.cpu_latency_refusal + ")";
  if (!realtime_refused(g)) return line;
  line += ": steps may come late under load;";
  if (g.priority == 0 || !g.memory_locked)
    line += " members of the lp group get the priority and the lock with \"@lp - rtprio 50\" and "
            "\"@lp - memlock unlimited\" in /etc/security/limits.d/vexul.conf (log in again);";
  if (!g.cpu_latency_refusal.empty())
    line += " the CPU latency request with KERNEL==\"cpu_dma_latency\", GROUP=\"lp\", MODE=\"0660\" in "
            "/etc/udev/rules.d/60-vexul.rules (then udevadm trigger);";
  line += " VEXUL_RT=0 stops trying";
  return line;
}

}  // namespace vexul

// Help from the system in keeping time, where it allows it and never required:
// the program's memory locked, a real-time priority for the motion thread, and
// the CPUs kept out of deep idle states while it steps.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vexul {

class Clock;

// What that help needs of the kernel; the tests give it a fake.
class RealtimeKernel {
 public:
  virtual ~RealtimeKernel() = default;
  // Locks the process's memory; true when it is locked.
  virtual bool lock_memory() = 0;
  // Puts the calling thread under SCHED_FIFO at the highest priority up to
  // `most` that the user may take; returns it, 0 when refused.
  virtual int take_priority(int most) = 0;
  // Opens the PM QoS CPU latency request and asks that no CPU take longer
  // than `us` microseconds to wake; the request stands while it is held
  // open. Returns "" once held, otherwise why not, in the system's words.
  virtual std::string hold_cpu_latency(int32_t us) = 0;
  // Withdraws the request (closes it); nothing when none is held.
  virtual void release_cpu_latency() = 0;
};

// The kernel's own: mlockall, pthread_setschedparam, /dev/cpu_dma_latency.
std::unique_ptr<RealtimeKernel> make_system_realtime_kernel();

// What the system granted when it was asked.
struct RealtimeGrant {
  bool asked = false;  // false: not on the real clock, or VEXUL_RT=0
  bool memory_locked = false;
  int priority = 0;  // 0: none
  bool cpu_latency_held = false;
  std::string cpu_latency_refusal;  // why not, when not held
};

// The help of one run, asked for once by the motion thread and given back
// when its job is over. Allowed on the real clock unless VEXUL_RT=0.
class Realtime {
 public:
  static constexpr int kMotionPriority = 50;
  static constexpr int32_t kCpuLatencyUs = 0;

  Realtime(bool allowed, std::unique_ptr<RealtimeKernel> kernel);
  ~Realtime();
  Realtime(const Realtime&) = delete;
  Realtime& operator=(const Realtime&) = delete;

  // Locks the memory, puts the calling thread under SCHED_FIFO and holds the
  // CPU latency request at 0, each where the system lets the user; nothing
  // when not allowed. The clock measures its wake-ups again under the new
  // priority. The caller must never spin longer than a step's margin after
  // this.
  const RealtimeGrant& enter(Clock& clock);
  // The motion thread's job is over: the CPUs may idle deeply again. The
  // priority and the lock stay with the process.
  void leave();

  bool allowed() const { return allowed_; }
  const RealtimeGrant& grant() const { return grant_; }

 private:
  bool allowed_;
  std::unique_ptr<RealtimeKernel> kernel_;
  RealtimeGrant grant_;
};

// Whether any of the three was refused.
bool realtime_refused(const RealtimeGrant& g);

// The operator's line: what was granted, and for what was refused what it
// costs and how to allow it. Empty when nothing was asked.
// "vexul: real-time priority 50, memory locked, CPU latency held at 0 us"
std::string realtime_line(const RealtimeGrant& g);

}  // namespace vexul

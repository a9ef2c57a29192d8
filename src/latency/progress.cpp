// The progress line of the PC check.
#include "latency/progress.h"

#include <cerrno>
#include <cmath>

namespace vexul {

ProgressPrinter::ProgressPrinter(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {
  sem_init(&wake_, 0, 0);
  progress_.tick = &ProgressPrinter::tick;
  progress_.context = this;
  thread_ = std::thread([this] { loop(); });
}

ProgressPrinter::~ProgressPrinter() {
  {
    std::lock_guard<std::mutex> lock(out_lock_);
    done_ = true;
  }
  sem_post(&wake_);
  thread_.join();
  sem_destroy(&wake_);
}

// On the measuring thread: a post, no lock, no system call that can block.
void ProgressPrinter::tick(void* self) {
  auto* printer = static_cast<ProgressPrinter*>(self);
  printer->ticks_posted_.fetch_add(1, std::memory_order_release);
  sem_post(&printer->wake_);
}

void ProgressPrinter::begin(double period_ms, double seconds) {
  std::lock_guard<std::mutex> lock(out_lock_);
  period_ms_ = period_ms;
  seconds_ = seconds;
  ticks_posted_ = 0;
  ticks_shown_ = 0;
  // A second of steps: the steps of a run are whole periods.
  progress_.steps_per_tick = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(1000 / period_ms)));
}

// Every second of the run is shown before its figures, however far the
// thread fell behind.
void ProgressPrinter::end(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_lock_);
  catch_up();
  if (shown_) std::fputs("\r\033[K", out_);
  shown_ = false;
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ProgressPrinter::loop() {
  for (;;) {
    while (sem_wait(&wake_) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(out_lock_);
    if (done_) return;
    catch_up();
  }
}

void ProgressPrinter::catch_up() {
  const uint64_t posted = ticks_posted_.load(std::memory_order_acquire);
  while (ticks_shown_ < posted) show(++ticks_shown_);
}

void ProgressPrinter::show(uint64_t second) {
  if (!terminal_ && second % 10 != 0) return;
  std::fprintf(out_, "%s%.3f ms: %llu s of %.0f s, worst so far %.3f ms%s", terminal_ ? "\r\033[K" : "",
               period_ms_, static_cast<unsigned long long>(second), seconds_,
               progress_.worst_ns.load(std::memory_order_relaxed) / 1e6, terminal_ ? "" : "\n");
  std::fflush(out_);
  shown_ = terminal_;
}

}  // namespace vexul

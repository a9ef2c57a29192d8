// The sleep-then-spin wait and the margin it learns from its own wake-ups.
#include "platform/wait.h"

#include <algorithm>
#include <iterator>

#include "platform/stop.h"

namespace vexul {
namespace {

// The margin for a worst wake-up: a quarter more, and a little for the spin
// to notice the deadline.
int64_t margin_for(int64_t worst_ns) { return worst_ns + worst_ns / 4 + 10000; }

// The wake-up that margin_for turns into the starting margin.
constexpr int64_t kStartWorstNs = (DeadlineWait::kStartMarginNs - 10000) * 4 / 5;

}  // namespace

DeadlineWait::DeadlineWait(WaitTimer& timer) : timer_(timer), margin_ns_(kStartMarginNs) {
  std::fill(std::begin(block_worst_), std::end(block_worst_), kStartWorstNs);
}

void DeadlineWait::set_margin() {
  const int64_t worst = *std::max_element(std::begin(block_worst_), std::end(block_worst_));
  margin_ns_ = std::clamp(margin_for(worst), kMinMarginNs, kMaxMarginNs);
}

void DeadlineWait::note_wake(int64_t lateness_ns) {
  if (wakes_in_block_ == 0) block_worst_[block_] = 0;
  block_worst_[block_] = std::max(block_worst_[block_], lateness_ns);
  if (margin_for(lateness_ns) > margin_ns_) set_margin();
  if (++wakes_in_block_ == kBlockWakes) {
    wakes_in_block_ = 0;
    block_ = (block_ + 1) % kBlocks;
    set_margin();
  }
}

int64_t DeadlineWait::wait_until(int64_t deadline_ns) {
  check_stop();
  int64_t now = timer_.now_ns();
  // Sleep to the margin before the deadline; a signal wakes the sleep early
  // and is seen here, and a wake-up still short of the target sleeps again.
  const int64_t wake_at = deadline_ns - margin_ns_;
  bool slept = false;
  while (now < wake_at) {
    timer_.sleep_until_ns(wake_at);
    check_stop();
    now = timer_.now_ns();
    slept = true;
  }
  if (slept) note_wake(now - wake_at);
  unsigned polls = 0;
  while (now < deadline_ns) {
    if ((++polls & 0x3FF) == 0) check_stop();
    now = timer_.now_ns();
  }
  return now - deadline_ns;
}

}  // namespace vexul

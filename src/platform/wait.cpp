// The sleep-then-spin wait and the margin it learns from its own wake-ups.
#include "platform/wait.h"

#include <algorithm>
#include <iterator>

#include "platform/stop.h"

namespace vexul {
namespace {

// The margin for a wake-up: a quarter more, and a little for the spin to
// notice the deadline.
int64_t margin_for(int64_t lateness_ns) { return lateness_ns + lateness_ns / 4 + 10000; }

// A probe of the wake-up lateness: a sleep as short as a fast step's.
constexpr int64_t kProbeSleepNs = 100000;

// The wake-up that margin_for turns into the starting margin.
constexpr int64_t kStartLatenessNs = (DeadlineWait::kStartMarginNs - 10000) * 4 / 5;

}  // namespace

void DeadlineWait::Latest::add(int64_t v) {
  if (v > first) {
    second = first;
    first = v;
  } else if (v > second) {
    second = v;
  }
}

DeadlineWait::DeadlineWait(WaitTimer& timer) : timer_(timer), margin_ns_(kStartMarginNs) {
  std::fill(std::begin(block_mark_), std::end(block_mark_), kStartLatenessNs);
}

void DeadlineWait::learn(int probes) {
  Latest probed;
  for (int k = 0; k < probes; ++k) {
    const int64_t target = timer_.now_ns() + kProbeSleepNs;
    timer_.sleep_until_ns(target);
    probed.add(timer_.now_ns() - target);
  }
  std::fill(std::begin(block_mark_), std::end(block_mark_), probed.second);
  block_ = Latest{};
  waits_in_block_ = 0;
  set_margin();
}

void DeadlineWait::set_margin() {
  const int64_t worst =
      std::max(*std::max_element(std::begin(block_mark_), std::end(block_mark_)), block_.second);
  margin_ns_ = std::clamp(margin_for(worst), kMinMarginNs, kMaxMarginNs);
}

void DeadlineWait::note_wait(bool slept, int64_t lateness_ns) {
  if (slept) {
    block_.add(lateness_ns);
    if (margin_for(block_.second) > margin_ns_) set_margin();
  }
  if (++waits_in_block_ == kBlockWaits) {
    block_mark_[block_index_] = block_.second;
    block_index_ = (block_index_ + 1) % kBlocks;
    block_ = Latest{};
    waits_in_block_ = 0;
    set_margin();
  }
}

int64_t DeadlineWait::wait_until(int64_t deadline_ns) {
  check_stop();
  int64_t now = timer_.now_ns();
  if (now >= deadline_ns) return now - deadline_ns;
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
  note_wait(slept, now - wake_at);
  unsigned polls = 0;
  while (now < deadline_ns) {
    if ((++polls & 0x3FF) == 0) check_stop();
    now = timer_.now_ns();
  }
  return now - deadline_ns;
}

int64_t DeadlineWait::sleep_until(int64_t deadline_ns) {
  check_stop();
  int64_t now = timer_.now_ns();
  if (now >= deadline_ns) return now - deadline_ns;
  while (now < deadline_ns) {
    timer_.sleep_until_ns(deadline_ns);
    check_stop();
    now = timer_.now_ns();
  }
  note_wait(true, now - deadline_ns);
  return now - deadline_ns;
}

}  // namespace vexul

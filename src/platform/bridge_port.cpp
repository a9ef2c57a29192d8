// The bridge backend: events from the port operations, the GO once enough
// stands in the board's queue, moves that wait on an input as checked
// blocks, reads after the board has caught up, and the board's timing.
#include "platform/bridge_port.h"

#include <cstdio>

#include "platform/stop.h"

namespace vexul {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kWaitSliceNs = 2 * kMs;
constexpr uint16_t kLongestDt = 0xFFFF;
// The first event of a move from standstill is due this long after its GO
// reaches the board, which takes up to about 35 us to see GO and set its
// timer: due at GO itself, every such step would count as late.
constexpr int64_t kGoLeadNs = 64000;
// Frames of events on their way at once: the board takes a frame while the
// next comes, and a busy board never has more than that much to catch up.
constexpr int kFramesOnTheWay = 2;
// A Nano resets when its line is opened; its boot loader waits about a
// second before the firmware starts.
constexpr int64_t kHelloPatienceNs = 3000 * kMs;
// A report that is due and has not come this long after the last is asked
// for by the board's status.
constexpr int64_t kRecheckNs = 50 * kMs;

}  // namespace

BridgePort::BridgePort(std::unique_ptr<SerialLine> line, std::string device, Clock& planning)
    : line_(std::move(line)), link_(*line_, std::move(device)), planning_(planning) {}

BridgePort::~BridgePort() {
  if (pinger_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stop_pings_.notify_all();
    pinger_.join();
  }
  if (link_.failed() || capacity_ == 0) return;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_if_asked();
    settle();
  } catch (const PortFailed&) {
    // the run's end says so already, or the next run's start will
  }
}

Outcome BridgePort::start(int64_t patience_ns) {
  std::vector<uint8_t> hello;
  try {
    hello = link_.hello(patience_ns);
  } catch (const PortFailed& f) {
    return Outcome::refusal(f.report);
  }
  const uint16_t version = bridge_get_u16(hello.data());
  if (version != BRIDGE_PROTOCOL_VERSION) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "vexul: %s: the bridge board runs firmware of protocol version %u, and this vexul speaks "
                  "version %u: flash the firmware built with it (build/firmware/vexul-bridge.hex, see "
                  "scripts/firmware.sh)",
                  link_.device().c_str(), static_cast<unsigned>(version), static_cast<unsigned>(BRIDGE_PROTOCOL_VERSION));
    return Outcome::refusal(text);
  }
  // Kept only once judged: a port refused here says nothing more to its
  // board, and never reckons with a tick rate of 0.
  const uint16_t capacity = bridge_get_u16(hello.data() + 2);
  const uint32_t tick_hz = bridge_get_u32(hello.data() + 4);
  if (capacity < BRIDGE_MAX_EVENTS_PER_FRAME || tick_hz == 0)
    return Outcome::refusal("vexul: " + link_.device() + ": the bridge board's answer makes no sense (a queue of " +
                            std::to_string(capacity) + " events, " + std::to_string(tick_hz) + " ticks a second)");
  capacity_ = capacity;
  tick_hz_ = tick_hz;
  return Outcome();
}

void BridgePort::keep_alive() { pinger_ = std::thread([this] { ping_loop(); }); }

void BridgePort::ping_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    stop_pings_.wait_for(lock, std::chrono::milliseconds(10));
    if (stopping_ || link_.failed()) continue;
    try {
      BoardMessage m;
      while (link_.next(m, link_.now_ns())) take(m);
    } catch (const PortFailed&) {
      // kept by the link: the program's next access throws it
    }
  }
}

int64_t BridgePort::ticks_of(int64_t t_ns) const {
  return static_cast<int64_t>((static_cast<__int128>(t_ns) * tick_hz_ + 500000000) / 1000000000);
}

// Times are turned into ticks once and sent as differences, so no rounding
// adds up. The first event that finds the board standing is due a lead
// after its GO.
void BridgePort::queue_event(uint8_t op, uint8_t arg) {
  const int64_t at = ticks_of(planning_.monotonic_ns());
  if (!running_ && unstarted_ == 0 && pending_.empty()) last_ticks_ = at - ticks_of(kGoLeadNs);
  int64_t dt = at - last_ticks_;
  last_ticks_ = at;
  for (; dt > kLongestDt; dt -= kLongestDt) {
    uint8_t wait[BRIDGE_EVENT_SIZE];
    bridge_event(wait, kLongestDt, BRIDGE_OP_WAIT, 0);
    pending_.insert(pending_.end(), wait, wait + BRIDGE_EVENT_SIZE);
  }
  uint8_t e[BRIDGE_EVENT_SIZE];
  bridge_event(e, static_cast<uint16_t>(dt < 0 ? 0 : dt), op, arg);
  pending_.insert(pending_.end(), e, e + BRIDGE_EVENT_SIZE);
  last_was_block_end_ = op == BRIDGE_OP_BLOCK_END;
  if (pending_.size() >= size_t{BRIDGE_MAX_EVENTS_PER_FRAME} * BRIDGE_EVENT_SIZE) send_pending(false);
}

// Whole frames go out as the board has room; the board starts replaying
// once its queue is full (or, from settle, once the whole move stands in
// it), so that the fast part of a move cannot run dry.
void BridgePort::send_pending(bool all) {
  const size_t per_frame = BRIDGE_MAX_EVENTS_PER_FRAME;
  while (pending_.size() >= (all ? 1 : per_frame) * BRIDGE_EVENT_SIZE) {
    const int n = static_cast<int>(std::min(per_frame, pending_.size() / BRIDGE_EVENT_SIZE));
    while (link_.free_slots() < n || link_.frames_carrying_events() >= kFramesOnTheWay) {
      if (link_.free_slots() < n && !running_ && unstarted_ > 0) go();  // the queue is full
      if (link_.all_acknowledged()) link_.send(BRIDGE_PING);  // for the free slots of now
      wait_message(kWaitSliceNs);
    }
    link_.send(BRIDGE_EVENTS, pending_.data(), static_cast<uint8_t>(n * BRIDGE_EVENT_SIZE), static_cast<uint16_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + n * BRIDGE_EVENT_SIZE);
    if (!running_) unstarted_ += n;
  }
}

void BridgePort::go() {
  link_.send(BRIDGE_GO);
  running_ = true;
  unstarted_ = 0;
}

bool BridgePort::take(const BoardMessage& m) {
  const uint8_t* p = m.payload.data();
  switch (m.type) {
    case BRIDGE_DRAINED:
      if (m.payload.size() != BRIDGE_DRAINED_SIZE) return false;
      running_ = false;
      // Frames the board had not taken when its queue ran dry wait for the next GO.
      unstarted_ = link_.events_in_flight();
      if (p[0] != 0) ++underruns_;
      return true;
    case BRIDGE_BLOCK:
      if (m.payload.size() != BRIDGE_BLOCK_SIZE) return false;
      blocks_.emplace_back(p[0] != 0, bridge_get_u16(p + 1));
      return true;
    case BRIDGE_STATUS_REPLY:
      if (m.payload.size() != BRIDGE_STATUS_REPLY_SIZE) return false;
      status_.status = p[0];
      status_.control = p[1];
      status_.queued = bridge_get_u16(p + 2);
      status_.running = p[4] != 0;
      status_.timing.worst_ns = int64_t{bridge_get_u16(p + 5)} * 1000000000 / tick_hz_;
      status_.timing.late = bridge_get_u32(p + 7);
      status_.timing.replayed = bridge_get_u32(p + 11);
      status_come_ = true;
      return true;
    default:
      return false;  // a late HELLO answer
  }
}

void BridgePort::wait_message(int64_t slice_ns) {
  BoardMessage m;
  if (link_.next(m, link_.now_ns() + slice_ns)) take(m);
}

void BridgePort::end_block() {
  if (!last_was_block_end_) queue_event(BRIDGE_OP_BLOCK_END, 0);
}

// The board's registers and figures now, the line's frames all taken.
const BridgePort::Status& BridgePort::request_status() {
  status_come_ = false;
  link_.send(BRIDGE_STATUS);
  while (!status_come_) wait_message(kWaitSliceNs);
  return status_;
}

// Waits for a report of the board, or a while. Where a report is due but
// has not come (a GO that found the queue emptied by a cut, a report lost
// on the line), the board's status says whether it still runs, and events
// that stand in its queue unplayed get their GO.
void BridgePort::wait_for_board() {
  const size_t reports = blocks_.size();
  const bool was_running = running_;
  const int64_t until = link_.now_ns() + kRecheckNs;
  while (blocks_.size() == reports && running_ == was_running && link_.now_ns() < until) wait_message(kWaitSliceNs);
  if (blocks_.size() != reports || running_ != was_running) return;
  const Status& s = request_status();
  running_ = s.running;
  if (!s.running && s.queued > 0) go();
}

// A stop (Ctrl-C) leaves the machine where it stands, as on the parallel
// port: what the board still holds is dropped, not replayed. The first
// access after the stop drops it.
void BridgePort::stop_if_asked() {
  if (stop_requested() == 0 || stopped_) return;
  stopped_ = true;  // once: what comes after the stop (the lines let go) is made
  pending_.clear();
  link_.send(BRIDGE_STOP);
  running_ = false;
  unstarted_ = 0;
  last_was_block_end_ = true;
}

// Everything queued is sent and replayed: the board stands.
void BridgePort::settle() {
  end_block();
  send_pending(true);
  if (!running_ && unstarted_ > 0) go();
  for (;;) {
    if (!running_) {
      const Status& s = request_status();
      unstarted_ = 0;
      if (!s.running && s.queued == 0) return;
      if (!s.running) go();  // events the board holds since its queue ran dry
      running_ = true;
    }
    wait_for_board();
  }
}

// Each access takes the link, and the first after a stop drops what the
// board holds.
void BridgePort::queue_access(uint8_t op, uint8_t arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_if_asked();
  queue_event(op, arg);
}

BridgePort::Status BridgePort::status_access() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_if_asked();
  settle();
  return status_;
}

void BridgePort::write_data(uint8_t value) { queue_access(BRIDGE_OP_DATA, value); }
uint8_t BridgePort::read_status() { return status_access().status; }
uint8_t BridgePort::read_control() { return status_access().control; }
void BridgePort::write_control(uint8_t value) { queue_access(BRIDGE_OP_CONTROL, value); }
void BridgePort::strobe(uint8_t, uint8_t selected, uint8_t) { queue_access(BRIDGE_OP_STROBE, selected); }

void BridgePort::move_ends() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_if_asked();
  if (!in_checked_) end_block();
}

// The whole move is queued, a CHECK before every step and after the last;
// the planning stops early once the board has said it cut the move. The
// board's count of the block's strobes is how far the motor went.
StepsUntil BridgePort::steps_until(const StatusTest& until, uint64_t limit,
                                   const std::function<void(uint64_t)>& step) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_if_asked();
  end_block();  // the count starts here
  const uint8_t check = static_cast<uint8_t>((until.mask & 0xF0) | (until.answer >> 4 & (until.mask >> 4)));
  blocks_.clear();
  in_checked_ = true;
  uint64_t planned = 0;
  for (; planned < limit && blocks_.empty(); ++planned) {
    check_stop();  // also where the period is 0 and no wait runs
    queue_event(BRIDGE_OP_CHECK, check);
    lock.unlock();  // the step comes back through strobe
    step(planned);
    lock.lock();
    BoardMessage m;
    if (running_ && link_.next(m, link_.now_ns())) take(m);
  }
  queue_event(BRIDGE_OP_CHECK, check);
  in_checked_ = false;
  queue_event(BRIDGE_OP_BLOCK_END, 0);
  send_pending(true);
  if (!running_ && unstarted_ > 0) go();
  // A board that stands with nothing queued has sent the report (its
  // reports may follow a status answer by a little): one that has still not
  // come after a second look was lost on the line.
  for (int idle_looks = 0; blocks_.empty();) {
    if (!running_ && unstarted_ > 0) go();
    wait_for_board();
    const bool idle = !status_.running && status_.queued == 0 && !running_;
    idle_looks = idle ? idle_looks + 1 : 0;
    if (blocks_.empty() && idle_looks > 2)
      link_.fail("the bridge board's report of where a move stopped was lost on the line");
  }
  const std::pair<bool, uint16_t> block = blocks_.front();
  if (block.first) {
    // The board drops the rest of a cut block, on arrival too, and stands
    // once its end has come: its status says so, no DRAINED may follow.
    running_ = false;
    unstarted_ = 0;
  }
  settle();
  return {block.first ? block.second : planned, block.first};
}

BoardTiming BridgePort::timing() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_if_asked();
  settle();
  BoardTiming t = status_.timing;
  t.underruns = underruns_;
  return t;
}

std::string BridgePort::closing_report() {
  if (link_.failed() || capacity_ == 0) return std::string();
  BoardTiming t;
  try {
    t = timing();
  } catch (const PortFailed&) {
    return std::string();
  }
  char text[400];
  std::snprintf(text, sizeof text, "vexul: %s: the board replayed %lu events, %lu later than 4 us, the latest %.1f us late",
                link_.device().c_str(), static_cast<unsigned long>(t.replayed), static_cast<unsigned long>(t.late),
                static_cast<double>(t.worst_ns) / 1e3);
  std::string report = text;
  if (t.underruns > 0)
    report += "\nvexul: " + link_.device() + ": the board's queue ran dry " + std::to_string(t.underruns) +
              " times in the middle of a move: a motor may have stalled there; see \"The USB bridge\" in docs/timing.md";
  return report;
}

void BridgePort::restart_figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  settle();
  link_.hello(kHelloPatienceNs);
  underruns_ = 0;
  last_was_block_end_ = true;
}

Outcome open_bridge_port(int fd, const std::string& device, Clock& calendar, std::unique_ptr<BridgePort>& port,
                         std::unique_ptr<Clock>& step_clock) {
  std::unique_ptr<SerialLine> line;
  Outcome made = make_tty_line(fd, device, BRIDGE_BAUD, line);
  if (!made.ok()) return made;
  auto planning = make_planning_clock(calendar);
  auto bridge = std::make_unique<BridgePort>(std::move(line), device, *planning);
  Outcome started = bridge->start(kHelloPatienceNs);
  if (!started.ok()) return started;
  bridge->keep_alive();
  step_clock = std::move(planning);
  port = std::move(bridge);
  return Outcome();
}

}  // namespace vexul

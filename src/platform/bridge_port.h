// The machine through the USB bridge board: every port operation becomes a
// timed event in the board's queue, at the time the drive's planning clock
// gives it, and the board replays them from its own timer. Reads of the
// registers wait until the board has replayed what came before; a move that
// waits on an input is queued whole with a test of the input before every
// step, and the board says where it stopped.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge_link.h"
#include "platform/clock.h"
#include "platform/outcome.h"
#include "platform/port.h"
#include "platform/serial_line.h"

namespace vexul {

// The board's figures of its own timing since the handshake, and the times
// its queue ran dry in the middle of a move (a step due was not there).
struct BoardTiming {
  uint32_t replayed = 0;     // events replayed
  uint32_t late = 0;         // of them, later than 4 us
  int64_t worst_ns = 0;      // the latest of them
  uint64_t underruns = 0;    // the queue ran dry mid-move
};

class BridgePort : public PortBackend {
 public:
  // planning: the clock the drive times its steps on (make_planning_clock).
  BridgePort(std::unique_ptr<SerialLine> line, std::string device, Clock& planning);
  // Lets the board replay what it holds (the end's control lines), unless
  // the link failed or a stop was asked (then it drops it); stops the pings.
  ~BridgePort() override;
  BridgePort(const BridgePort&) = delete;
  BridgePort& operator=(const BridgePort&) = delete;

  // The handshake, waiting up to patience_ns for a board that is starting.
  // A board of another protocol version is refused, naming both.
  Outcome start(int64_t patience_ns);
  // From now on a thread of the port's own pings the board while the
  // program waits for the operator (a real line: its clock is the PC's).
  void keep_alive();

  void write_data(uint8_t value) override;
  uint8_t read_status() override;
  uint8_t read_control() override;
  void write_control(uint8_t value) override;
  void strobe(uint8_t pattern, uint8_t selected, uint8_t released) override;
  void move_ends() override;
  StepsUntil steps_until(const StatusTest& until, uint64_t limit, const std::function<void(uint64_t)>& step) override;
  std::string closing_report() override;

  // Waits until the board has replayed everything, then asks for its timing.
  BoardTiming timing();
  // Waits until the board has replayed everything, then starts its figures
  // afresh (a handshake again).
  void restart_figures();

 private:
  struct Status {
    uint8_t status = 0, control = 0;
    uint16_t queued = 0;
    bool running = false;
    BoardTiming timing;
  };
  void queue_event(uint8_t op, uint8_t arg);
  void send_pending(bool all);
  void go();
  void end_block();
  void settle();
  void stop_if_asked();
  void queue_access(uint8_t op, uint8_t arg);
  Status status_access();
  const Status& request_status();
  void wait_for_board();
  bool take(const BoardMessage& m);
  void wait_message(int64_t slice_ns);
  void ping_loop();
  int64_t ticks_of(int64_t t_ns) const;

  std::unique_ptr<SerialLine> line_;
  BridgeLink link_;
  Clock& planning_;
  std::mutex mutex_;  // the link: the program's thread or the pings'

  uint32_t tick_hz_ = BRIDGE_TICK_HZ;
  int capacity_ = 0;
  std::vector<uint8_t> pending_;  // events not yet sent, 4 bytes each
  int64_t last_ticks_ = 0;        // the due time of the last event queued
  bool last_was_block_end_ = true;
  bool in_checked_ = false;       // planning a move that waits on an input
  bool running_ = false;          // the board replays (GO sent, DRAINED not yet)
  int unstarted_ = 0;             // events sent that wait for a GO
  bool status_come_ = false;
  Status status_;
  std::vector<std::pair<bool, uint16_t>> blocks_;  // BLOCK reports: cut, strobes
  uint64_t underruns_ = 0;
  bool stopped_ = false;  // the board's queue dropped for the stop asked

  std::thread pinger_;
  std::condition_variable stop_pings_;
  bool stopping_ = false;
};

// The bridge on the terminal device open as fd: its line raw at 1 Mbit/s,
// the handshake made, the pings started; step_clock the planning clock its
// steps are timed on, calendar the screen's. A failure names the device.
Outcome open_bridge_port(int fd, const std::string& device, Clock& calendar, std::unique_ptr<BridgePort>& port,
                         std::unique_ptr<Clock>& step_clock);

}  // namespace vexul

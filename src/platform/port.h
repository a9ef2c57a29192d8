// The PC's parallel port as the program sees it: three 8-bit registers.
// One backend is chosen at start-up (simulated machine, ppdev device or the
// USB bridge), and with it the way a move that waits on an input is made.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vexul {

// A register access that failed after the start (a card that dropped off the
// bus, a driver unloaded, a cable pulled on some cards, a bridge board that
// was reset or fell silent). The backend makes no access after the first
// that failed: every later one throws this again. The report names the
// device, the access and the system's reason.
struct PortFailed {
  std::string report;
};

// The input a move waits on: it has answered when the status bits under
// mask read answer (say mask 0x40, answer 0: the X switch closed).
struct StatusTest {
  uint8_t mask;
  uint8_t answer;
  bool answered(uint8_t status) const { return (status & mask) == answer; }
};

// How a move that waits on an input ended: the steps it made, and whether
// the input answered (false: it made every step its bound allowed).
struct StepsUntil {
  uint64_t made;
  bool answered;
};

// The register accesses; a backend whose access fails throws PortFailed.
class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void write_data(uint8_t value) = 0;
  virtual uint8_t read_status() = 0;
  virtual uint8_t read_control() = 0;
  virtual void write_control(uint8_t value) = 0;

  // One step strobe: the pattern, the pattern with the motor's select code,
  // the pattern again (released: the select code taken off). A direct port
  // writes the three back to back.
  virtual void strobe(uint8_t pattern, uint8_t selected, uint8_t released);

  // The drive's move made its last step. A direct port has nothing to do; a
  // backend that queues steps marks there that the motor may stand.
  virtual void move_ends() {}

  // The backend's own closing lines for the operator, after its last
  // access (a board's timing); empty for none.
  virtual std::string closing_report() { return std::string(); }

  // A move of at most limit single steps that waits on an input: the input
  // is tested before every step and once after the last, and the move stops
  // at the first test that finds it answered. step(k) makes step k, its
  // strobe and its wait. A direct port reads the status register before each
  // step (where a pending stop request is honoured too); a backend that
  // replays its steps later may call step for steps that its machine never
  // makes, and says in the result how many it made.
  virtual StepsUntil steps_until(const StatusTest& until, uint64_t limit, const std::function<void(uint64_t)>& step);
};

}  // namespace vexul

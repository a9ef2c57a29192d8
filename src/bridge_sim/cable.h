// The DB-25 cable between the bridge board and the simulated machine: the
// board's pins read as the PC's port registers would carry them, so the
// machine sees the same data and control bytes as on a PC, and its switches
// and sensor drive the board's status pins.
#pragma once
#include <cstdint>
#include <functional>

#include "bridge_sim/chip.h"
#include "sim/machine.h"

namespace vexul::bridge_sim {

class Cable {
 public:
  // Connects them for the lifetime of the cable; both outlive it.
  Cable(Chip& chip, sim::Machine& machine);
  ~Cable();
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  // Called with the data byte at every change of the data lines, after the
  // machine has taken it, with the chip's cycle of the change.
  void on_data(std::function<void(uint64_t cycle, uint8_t data)> watch) { data_watch_ = std::move(watch); }
  uint8_t data() const { return data_; }

 private:
  void pins_changed(char port, uint8_t pins);
  void data_changed();
  void control_changed();
  void drive_status();

  Chip& chip_;
  sim::Machine& machine_;
  uint8_t port_b_ = 0, port_c_ = 0, port_d_ = 0;
  uint8_t data_ = 0;
  uint8_t control_lines_;
  std::function<void(uint64_t, uint8_t)> data_watch_;
};

}  // namespace vexul::bridge_sim

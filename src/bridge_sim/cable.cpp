// Which board pin carries which DB-25 line comes from the board's pin map;
// the PC port's own inversions are stated here again, on the machine's side
// of the cable, so that a firmware that inverted the wrong line would show.
#include "bridge_sim/cable.h"

#include "bridge_pins.h"

namespace vexul::bridge_sim {
namespace {

// A PC's port: the status register's bit 7 (Busy) reads 1 while its line is
// low; control bits 0, 1 and 3 (Strobe, Auto Feed, Select In) drive their
// lines low when set.
constexpr uint8_t kBusyInverted = 0x80;
constexpr uint8_t kControlInverted = 0x0B;
constexpr uint8_t kControlLines = 0x0F;

}  // namespace

Cable::Cable(Chip& chip, sim::Machine& machine)
    : chip_(chip), machine_(machine), control_lines_(machine.read_control() & kControlLines) {
  port_b_ = chip.pins('B');
  port_c_ = chip.pins('C');
  port_d_ = chip.pins('D');
  chip_.on_pins([this](char port, uint8_t pins) { pins_changed(port, pins); });
  // The firmware reads its status pins: the program has read the switches.
  chip_.on_read('C', [this] { machine_.read_status(); });
  drive_status();
}

Cable::~Cable() {
  chip_.on_pins(nullptr);
  chip_.on_read('C', nullptr);
}

void Cable::pins_changed(char port, uint8_t pins) {
  if (port == 'B') port_b_ = pins;
  if (port == 'C') port_c_ = pins;
  if (port == 'D') port_d_ = pins;
  data_changed();
  control_changed();
}

void Cable::data_changed() {
  const uint8_t data = static_cast<uint8_t>(((port_d_ & BRIDGE_PINS_PATTERN_MASK) >> BRIDGE_PINS_PATTERN_SHIFT) |
                                            ((port_b_ & BRIDGE_PINS_HIGH_MASK) << BRIDGE_PINS_SELECT_SHIFT));
  if (data == data_) return;
  data_ = data;
  machine_.write_data(data);
  drive_status();
  if (data_watch_) data_watch_(chip_.cycles(), data);
}

// Only lines the board drives count: before its firmware sets them up they
// float, and the machine keeps what it had.
void Cable::control_changed() {
  const bool driven = (chip_.outputs('D') & BRIDGE_PINS_CONTROL_D_MASK) == BRIDGE_PINS_CONTROL_D_MASK &&
                      (chip_.outputs('C') & BRIDGE_PINS_CONTROL_C_MASK) == BRIDGE_PINS_CONTROL_C_MASK;
  if (!driven) return;
  const uint8_t levels = static_cast<uint8_t>(
      (((port_d_ & BRIDGE_PINS_CONTROL_D_MASK) | (port_c_ & BRIDGE_PINS_CONTROL_C_MASK)) >> BRIDGE_PINS_CONTROL_SHIFT));
  const uint8_t lines = (levels ^ kControlInverted) & kControlLines;
  if (lines == control_lines_) return;
  control_lines_ = lines;
  machine_.write_control(static_cast<uint8_t>((machine_.read_control() & ~kControlLines) | lines));
}

void Cable::drive_status() {
  const uint8_t levels = static_cast<uint8_t>(((machine_.status() ^ kBusyInverted) >> BRIDGE_PINS_STATUS_SHIFT) &
                                              BRIDGE_PINS_STATUS_MASK);
  chip_.drive('C', BRIDGE_PINS_STATUS_MASK, levels);
}

}  // namespace vexul::bridge_sim

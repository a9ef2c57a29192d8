// The bridge board's ATmega328P in simavr, cycle-exact: the firmware image,
// its serial line at the board's 1 Mbit/s, its port pins, and its cycles as
// the clock of whatever it drives.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/outcome.h"

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace vexul::bridge_sim {

constexpr uint64_t kChipHz = 16000000;
// One byte on the line as simavr's USART takes it: 11 bit times at 1 Mbit/s
// (it counts a parity bit whether or not the frame has one).
constexpr uint64_t kLineByteCycles = 176;
// The bytes the chip's USART holds unread, as the real one does: two in its
// buffer and one in its shift register (simavr counts the byte being shifted
// in as held). A byte finds room only then. simavr's buffer is deeper, and
// once it holds more it hands them out no faster than the line brings new
// ones, so a backlog there would never clear.
constexpr size_t kUsartHolds = 3;

// The firmware stopped: the simulated chip crashed or left its main loop.
struct ChipStopped {
  std::string report;
};

class Chip {
 public:
  // Loads an ELF image for the ATmega328P at 16 MHz. A missing or unreadable
  // image gives an outcome naming the file.
  static Outcome load(const std::string& elf_path, std::unique_ptr<Chip>& chip);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // Bytes for the chip's receiver: they go in one per kLineByteCycles at
  // most, as the line brings them, and only while the USART holds fewer
  // than kUsartHolds unread.
  void send(const std::vector<uint8_t>& bytes);
  size_t waiting_to_send() const { return to_chip_.size(); }
  // The longest the firmware has run with interrupts off, in cycles: with
  // two bytes of buffer, its real USART loses a byte when that passes two
  // byte times on the line (320 cycles at 1 Mbit/s).
  uint64_t longest_masked() const { return longest_masked_; }
  // Every byte the chip sent since the last call.
  std::vector<uint8_t> take_received();

  // Runs the chip cycles on. Throws ChipStopped when the firmware crashed.
  void run(uint64_t cycles);
  uint64_t cycles() const;
  // The chip's cycles as a clock: cycles / 16 microseconds. It cannot wait.
  Clock& clock() { return *clock_; }
  // The reset line pulled, as a Nano's serial chip does when a port opens.
  void reset();
  // Sends the program on at the flash byte address: a test's way to hang
  // the firmware's main loop as a fault in it would.
  void jump_to(uint32_t address);

  // The levels on port name's pins ('B', 'C', 'D'), outputs and inputs.
  uint8_t pins(char port) const;
  uint8_t outputs(char port) const;  // its direction register
  // Called with the port and its pins at every change of a pin the chip drives.
  void on_pins(std::function<void(char port, uint8_t pins)> watch) { pin_watch_ = std::move(watch); }
  // Called whenever the firmware reads port's input register.
  void on_read(char port, std::function<void()> watch);
  // Levels from outside on port's pins under mask (inputs; the chip's
  // pull-ups do not override them).
  void drive(char port, uint8_t mask, uint8_t levels);

 private:
  Chip() = default;
  void feed();
  void note_masking();
  static void pins_changed(avr_irq_t* irq, uint32_t value, void* param);
  static void pin_read(avr_irq_t* irq, uint32_t value, void* param);
  static void byte_out(avr_irq_t* irq, uint32_t value, void* param);

  avr_t* avr_ = nullptr;
  avr_uart_t* uart_ = nullptr;
  std::unique_ptr<Clock> clock_;
  std::deque<uint8_t> to_chip_;
  uint64_t next_byte_at_ = 0;
  bool started_ = false;       // the firmware has let interrupts in
  uint64_t masked_since_ = 0;  // 0: interrupts on
  uint64_t longest_masked_ = 0;
  std::vector<uint8_t> from_chip_;
  std::function<void(char, uint8_t)> pin_watch_;
  std::function<void()> read_watch_[3];
  struct Driven {
    uint8_t mask = 0, levels = 0;
  } driven_[3];
  struct PortParam {
    Chip* chip;
    char port;
  } port_params_[3];
};

}  // namespace vexul::bridge_sim

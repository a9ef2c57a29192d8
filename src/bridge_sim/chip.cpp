// simavr behind the Chip: its IRQs turned into the calls above, its log on
// standard error so that standard output stays the caller's.
#include "bridge_sim/chip.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern "C" {
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_irq.h>
}

namespace vexul::bridge_sim {
namespace {

constexpr const char* kMcu = "atmega328p";

int port_index(char port) {
  if (port < 'B' || port > 'D') throw std::invalid_argument(std::string("no port ") + port);
  return port - 'B';
}

void log_to_stderr(avr_t*, const int level, const char* format, va_list ap) {
  if (level > LOG_WARNING) return;
  std::vfprintf(stderr, format, ap);
}

// The clock of the chip's cycles; nothing waits on it.
class CycleClock : public Clock {
 public:
  explicit CycleClock(const avr_t* avr) : avr_(avr) {}
  int32_t seconds() override { return static_cast<int32_t>(cycles() / kChipHz); }
  int64_t monotonic_ns() override { return static_cast<int64_t>(cycles() * 125 / 2); }
  void wait_until_ns(int64_t) override { throw std::logic_error("the chip's clock cannot wait"); }

 private:
  uint64_t cycles() const { return avr_->cycle; }
  const avr_t* avr_;
};

avr_irq_t* port_irq(avr_t* avr, char port, int which) {
  return avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), which);
}

}  // namespace

Outcome Chip::load(const std::string& elf_path, std::unique_ptr<Chip>& chip) {
  struct stat st;
  if (::stat(elf_path.c_str(), &st) != 0) return Outcome::system_error(elf_path, errno);
  avr_global_logger_set(log_to_stderr);
  elf_firmware_t firmware = {};
  if (elf_read_firmware(elf_path.c_str(), &firmware) != 0 || firmware.flashsize == 0)
    return Outcome::refusal(elf_path + ": not an AVR firmware image (ELF)");
  std::unique_ptr<Chip> c(new Chip);
  c->avr_ = avr_make_mcu_by_name(kMcu);
  if (c->avr_ == nullptr) return Outcome::refusal(std::string("simavr has no ") + kMcu);
  avr_init(c->avr_);
  firmware.frequency = kChipHz;
  avr_load_firmware(c->avr_, &firmware);  // copies the image: the reader's buffers go
  std::free(firmware.flash);
  std::free(firmware.eeprom);
  c->clock_ = std::make_unique<CycleClock>(c->avr_);
  for (avr_io_t* io = c->avr_->io_port; io != nullptr; io = io->next)
    if (std::string(io->kind) == "uart") c->uart_ = reinterpret_cast<avr_uart_t*>(io);
  if (c->uart_ == nullptr) return Outcome::refusal(std::string("simavr's ") + kMcu + " has no USART");
  for (char port : {'B', 'C', 'D'}) {
    PortParam& param = c->port_params_[port_index(port)];
    param = PortParam{c.get(), port};
    avr_irq_register_notify(port_irq(c->avr_, port, IOPORT_IRQ_PIN_ALL), pins_changed, &param);
    // Every read of the input register, not only those that read a new value.
    avr_irq_t* read = port_irq(c->avr_, port, IOPORT_IRQ_REG_PIN);
    read->flags &= ~IRQ_FLAG_FILTERED;
    avr_irq_register_notify(read, pin_read, &param);
  }
  avr_irq_register_notify(avr_io_getirq(c->avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), byte_out,
                          c.get());
  // The line's bytes are the caller's, not lines for simavr's console.
  uint32_t flags = 0;
  avr_ioctl(c->avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~static_cast<uint32_t>(AVR_UART_FLAG_STDIO);
  avr_ioctl(c->avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  chip = std::move(c);
  return Outcome();
}

Chip::~Chip() {
  if (avr_ == nullptr) return;
  avr_terminate(avr_);
  std::free(avr_);  // simavr allocated the core with malloc
}

void Chip::pins_changed(avr_irq_t*, uint32_t value, void* param) {
  auto* p = static_cast<PortParam*>(param);
  if (p->chip->pin_watch_) p->chip->pin_watch_(p->port, static_cast<uint8_t>(value));
}

void Chip::pin_read(avr_irq_t*, uint32_t, void* param) {
  auto* p = static_cast<PortParam*>(param);
  const std::function<void()>& watch = p->chip->read_watch_[port_index(p->port)];
  if (watch) watch();
}

void Chip::byte_out(avr_irq_t*, uint32_t value, void* param) {
  static_cast<Chip*>(param)->from_chip_.push_back(static_cast<uint8_t>(value));
}

void Chip::send(const std::vector<uint8_t>& bytes) {
  if (to_chip_.empty() && next_byte_at_ < avr_->cycle) next_byte_at_ = avr_->cycle;
  to_chip_.insert(to_chip_.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> Chip::take_received() {
  std::vector<uint8_t> out;
  out.swap(from_chip_);
  return out;
}

// One byte into the USART when the line has brought it.
void Chip::feed() {
  if (to_chip_.empty() || avr_->cycle < next_byte_at_) return;
  const size_t unread = static_cast<size_t>(uart_->input.write - uart_->input.read) & (uart_fifo_fifo_size - 1);
  if (unread >= kUsartHolds) return;
  avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT), to_chip_.front());
  to_chip_.pop_front();
  next_byte_at_ += kLineByteCycles;
  if (next_byte_at_ < avr_->cycle) next_byte_at_ = avr_->cycle;
}

void Chip::run(uint64_t cycles) {
  const uint64_t until = avr_->cycle + cycles;
  while (avr_->cycle < until) {
    feed();
    const int state = avr_run(avr_);
    note_masking();
    if (state == cpu_Done || state == cpu_Crashed)
      throw ChipStopped{state == cpu_Crashed ? "the board's firmware crashed" : "the board's firmware stopped"};
  }
}

// From the firmware's first sei on: its start-up runs masked, before the
// line is open.
void Chip::note_masking() {
  if (avr_->sreg[S_I]) {
    started_ = true;
    if (masked_since_ != 0 && avr_->cycle - masked_since_ > longest_masked_)
      longest_masked_ = avr_->cycle - masked_since_;
    masked_since_ = 0;
  } else if (started_ && masked_since_ == 0) {
    masked_since_ = avr_->cycle;
  }
}

uint64_t Chip::cycles() const { return avr_->cycle; }


void Chip::jump_to(uint32_t address) { avr_->pc = address; }

// The lines from outside stay as they were: the machine still drives them.
void Chip::reset() {
  avr_reset(avr_);
  started_ = false;
  masked_since_ = 0;
  for (char port : {'B', 'C', 'D'}) {
    const Driven& d = driven_[port_index(port)];
    if (d.mask) drive(port, d.mask, d.levels);
  }
}

uint8_t Chip::pins(char port) const {
  avr_ioport_state_t state;
  avr_ioctl(avr_, AVR_IOCTL_IOPORT_GETSTATE(port), &state);
  return static_cast<uint8_t>((state.pin & ~state.ddr) | (state.port & state.ddr));
}

uint8_t Chip::outputs(char port) const {
  avr_ioport_state_t state;
  avr_ioctl(avr_, AVR_IOCTL_IOPORT_GETSTATE(port), &state);
  return static_cast<uint8_t>(state.ddr);
}

void Chip::on_read(char port, std::function<void()> watch) { read_watch_[port_index(port)] = std::move(watch); }

// The levels held as the port's "external" state too: simavr re-raises the
// pull-ups of input pins at every write to the port, and would otherwise
// put a pulled-up line back to high.
// Each level is raised as a change, even one the pin's IRQ held before: a
// reset clears the input register under it.
void Chip::drive(char port, uint8_t mask, uint8_t levels) {
  driven_[port_index(port)] = Driven{mask, levels};
  avr_ioport_external_t external = {};
  external.name = static_cast<unsigned char>(port);
  external.mask = mask;
  external.value = levels & mask;
  avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(port), &external);
  for (int bit = 0; bit < 8; ++bit) {
    if (!(mask & (1u << bit))) continue;
    avr_irq_t* pin = port_irq(avr_, port, bit);
    const uint32_t level = (levels >> bit) & 1u;
    pin->value = !level;
    avr_raise_irq(pin, level);
  }
}

}  // namespace vexul::bridge_sim

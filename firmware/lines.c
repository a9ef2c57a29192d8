/* The only place that knows which pin carries which register bit, and
 * which lines are inverted. */
#include "lines.h"

#include <avr/io.h>
#include <util/delay.h>

#include "bridge_pins.h"
#include "bridge_protocol.h"

/* A PC's port inverts these lines in hardware: the register bit reads or
 * writes 1 while the pin is low. */
#define STATUS_INVERTED 0x80  /* bit 7, Busy */
#define CONTROL_INVERTED 0x0B /* bits 0, 1, 3: Strobe, Auto Feed, Select In */

#define CONTROL_AUTO_FEED 0x02
#define CONTROL_INIT 0x04
#define CONTROL_SELECT_IN 0x08
#define INIT_PULSE_US 2

static uint8_t control_byte;

void lines_init(void) {
  PORTD &= (uint8_t)~BRIDGE_PINS_PATTERN_MASK;
  PORTB &= (uint8_t)~BRIDGE_PINS_HIGH_MASK;
  lines_set_control(BRIDGE_CONTROL_AT_RESET); /* levels before the pins drive */
  DDRD |= BRIDGE_PINS_PATTERN_MASK | BRIDGE_PINS_CONTROL_D_MASK;
  DDRB |= BRIDGE_PINS_HIGH_MASK;
  DDRC = (uint8_t)((DDRC & ~BRIDGE_PINS_STATUS_MASK) | BRIDGE_PINS_CONTROL_C_MASK);
  PORTC |= BRIDGE_PINS_STATUS_MASK; /* pull-ups: an open line reads high */
}

static void set_high_nibble(uint8_t high) {
  PORTB = (uint8_t)((PORTB & ~BRIDGE_PINS_HIGH_MASK) | (high & BRIDGE_PINS_HIGH_MASK));
}

static void set_pattern(uint8_t value) {
  PORTD = (uint8_t)((PORTD & ~BRIDGE_PINS_PATTERN_MASK) | (uint8_t)(value << BRIDGE_PINS_PATTERN_SHIFT));
}

void lines_set_data(uint8_t value) {
  const uint8_t high = (uint8_t)(value >> BRIDGE_PINS_SELECT_SHIFT);
  set_high_nibble(high & (uint8_t)~BRIDGE_PINS_SELECT_MASK);
  set_pattern(value);
  set_high_nibble(high);
}

void lines_strobe(uint8_t arg) {
  const uint8_t high = (uint8_t)(arg >> BRIDGE_PINS_SELECT_SHIFT);
  const uint8_t deselected = high & (uint8_t)~BRIDGE_PINS_SELECT_MASK;
  set_high_nibble(deselected);
  set_pattern(arg);
  set_high_nibble(high);
  _delay_us(BRIDGE_STROBE_PULSE_US);
  set_high_nibble(deselected);
}

void lines_set_control(uint8_t value) {
  const uint8_t levels = (uint8_t)((value ^ CONTROL_INVERTED) << BRIDGE_PINS_CONTROL_SHIFT);
  PORTD = (uint8_t)((PORTD & ~BRIDGE_PINS_CONTROL_D_MASK) | (levels & BRIDGE_PINS_CONTROL_D_MASK));
  PORTC = (uint8_t)((PORTC & ~BRIDGE_PINS_CONTROL_C_MASK) | (levels & BRIDGE_PINS_CONTROL_C_MASK));
  control_byte = value;
}

uint8_t lines_control(void) { return control_byte; }

uint8_t lines_status(void) {
  const uint8_t pins = PINC & BRIDGE_PINS_STATUS_MASK;
  return (uint8_t)(((uint8_t)(pins << BRIDGE_PINS_STATUS_SHIFT) ^ STATUS_INVERTED) | BRIDGE_STATUS_UNWIRED);
}

/* The end sequence's control steps, one change each as the PC makes them. A
 * board whose lines already stand as it leaves them gets no second
 * Initialize pulse. */
void lines_end_state(void) {
  uint8_t c = control_byte;
  lines_set_data(0);
  if ((c & (CONTROL_AUTO_FEED | CONTROL_SELECT_IN)) == 0) return;
  c &= (uint8_t)~CONTROL_AUTO_FEED;
  lines_set_control(c);
  c &= (uint8_t)~CONTROL_SELECT_IN;
  lines_set_control(c);
  lines_set_control(c & (uint8_t)~CONTROL_INIT);
  _delay_us(INIT_PULSE_US);
  lines_set_control(c | CONTROL_INIT);
}

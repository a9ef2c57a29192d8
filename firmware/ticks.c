/* The timer's 16 bits extended by its overflows (one every 32.768 ms). */
#include "ticks.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

static volatile uint16_t overflows;

void ticks_init(void) {
  TCCR1A = 0;
  TCCR1B = _BV(CS11); /* clk/8 */
  TIMSK1 = _BV(TOIE1);
}

ISR(TIMER1_OVF_vect) { ++overflows; }

uint32_t ticks_now_locked(void) {
  const uint16_t low = TCNT1;
  uint16_t high = overflows;
  /* an overflow not yet counted: the timer wrapped since the interrupt ran */
  if ((TIFR1 & _BV(TOV1)) && low < 0x8000) ++high;
  return ((uint32_t)high << 16) | low;
}

uint32_t ticks_now(void) {
  uint32_t now;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { now = ticks_now_locked(); }
  return now;
}

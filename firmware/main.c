/* The USB bridge board: the PC's parallel port on an ATmega328P. It queues
 * the PC's timed line changes and replays them from timer 1; the main loop
 * only moves frames. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>

#include "lines.h"
#include "link.h"
#include "replay.h"
#include "ticks.h"
#include "uart.h"

static uint8_t reset_cause __attribute__((section(".noinit")));

/* After a watchdog reset the watchdog stays on at its shortest time: it is
 * turned off before anything else, and the cause kept for BOOT. */
void early_reset(void) __attribute__((naked, used, section(".init3")));
void early_reset(void) {
  reset_cause = MCUSR;
  MCUSR = 0;
  wdt_disable();
}

int main(void) {
  lines_init();
  replay_init();
  ticks_init();
  uart_init();
  sei();
  link_boot(reset_cause);
  wdt_enable(WDTO_250MS); /* a hung main loop resets the board */
  for (;;) {
    wdt_reset();
    link_poll();
  }
}

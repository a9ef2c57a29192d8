/* Timer 1 running free at clk/8: the board's time in 0.5 us ticks. */
#ifndef VEXUL_BRIDGE_TICKS_H
#define VEXUL_BRIDGE_TICKS_H
#include <stdint.h>

void ticks_init(void);
/* Ticks since reset; wraps after 35 minutes, so compare differences. */
uint32_t ticks_now(void);
/* The same, with interrupts already off (in an interrupt handler). */
uint32_t ticks_now_locked(void);

#define TICKS_PER_MS 2000UL

#endif

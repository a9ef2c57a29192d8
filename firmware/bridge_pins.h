/* Where the parallel port's lines stand on the bridge board's ATmega328P
 * (Arduino Nano and Uno pin names in brackets). The firmware drives these
 * pins; the simulated board wires the simulated machine to the same ones.
 * Levels are the DB-25 lines' own; the register bytes and their inverted
 * lines are the firmware's business (lines.c). */
#ifndef VEXUL_BRIDGE_PINS_H
#define VEXUL_BRIDGE_PINS_H

/* Data bits 0-3, the phase pattern: PD4-PD7 [D4-D7], DB-25 pins 2-5. */
#define BRIDGE_PINS_PATTERN_SHIFT 4 /* data bit n on PORTD bit n + 4 */
#define BRIDGE_PINS_PATTERN_MASK 0xF0
/* Data bits 4-7, the select code and bit 7: PB0-PB3 [D8-D11], pins 6-9.
 * The three select lines share one port, so a select code rises and falls
 * in one write. */
#define BRIDGE_PINS_SELECT_SHIFT 4 /* data bit n on PORTB bit n - 4 */
#define BRIDGE_PINS_HIGH_MASK 0x0F
#define BRIDGE_PINS_SELECT_MASK 0x07

/* Status bits 4-7 read from PC0-PC3 [A0-A3] with pull-ups, as a PC's port
 * has them: bit 4 Select (pin 13), bit 5 Paper End (12), bit 6 Acknowledge
 * (10), bit 7 Busy (11). */
#define BRIDGE_PINS_STATUS_SHIFT 4 /* status bit n on PINC bit n - 4 */
#define BRIDGE_PINS_STATUS_MASK 0x0F

/* Control bits 0-1 on PD2-PD3 [D2, D3]: Strobe (pin 1), Auto Feed (14);
 * control bits 2-3 on PC4-PC5 [A4, A5]: Initialize (16), Select In (17). */
#define BRIDGE_PINS_CONTROL_SHIFT 2 /* control bit n on bit n + 2 of its port */
#define BRIDGE_PINS_CONTROL_D_MASK 0x0C
#define BRIDGE_PINS_CONTROL_C_MASK 0x30

#endif

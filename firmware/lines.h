/* The port's registers on the board's pins: the data byte, the status byte
 * and the control byte, with the lines a PC's port inverts. Call with
 * interrupts off (the replay interrupt, or a cli section): the data and
 * control lines share PORTD. */
#ifndef VEXUL_BRIDGE_LINES_H
#define VEXUL_BRIDGE_LINES_H
#include <stdint.h>

void lines_init(void);
/* The data byte as one change: select lines cleared, pattern lines set,
 * select lines set; no motor sees another motor's pattern. */
void lines_set_data(uint8_t value);
/* The drive's strobe: arg's pattern with no select, the select raised now,
 * lowered BRIDGE_STROBE_PULSE_US later. */
void lines_strobe(uint8_t arg);
void lines_set_control(uint8_t value);
uint8_t lines_control(void);
uint8_t lines_status(void);
/* Data lines low, and the control lines as the end sequence leaves them
 * (Auto Feed and Select In cleared, Initialize pulsed), unless they stand
 * so already. */
void lines_end_state(void);

#endif

/* The PC's side of the line: frames in, executed in order, answered; the
 * link's watchdog. */
#ifndef VEXUL_BRIDGE_LINK_H
#define VEXUL_BRIDGE_LINK_H
#include <stdint.h>

#include "replay.h"

/* Sends BOOT with the reset's cause (MCUSR). */
void link_boot(uint8_t reset_cause);
/* Takes the bytes that have come, sends the replay's reports, and applies
 * the byte-gap and link timeouts. Called from the main loop. */
void link_poll(void);

#endif

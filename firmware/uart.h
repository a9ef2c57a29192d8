/* USART0 at 1 Mbit/s: received bytes into a ring by interrupt, bytes to
 * send from a ring by interrupt. */
#ifndef VEXUL_BRIDGE_UART_H
#define VEXUL_BRIDGE_UART_H
#include <stdint.h>

void uart_init(void);
/* The next received byte, or -1 when none is waiting. */
int16_t uart_get(void);
/* Queues a byte to send; waits while the ring is full. */
void uart_put(uint8_t byte);

#endif

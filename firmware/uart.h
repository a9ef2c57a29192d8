/* USART0 at 1 Mbit/s: received bytes into a ring by interrupt, bytes to
 * send from a ring by interrupt. */
#ifndef VEXUL_BRIDGE_UART_H
#define VEXUL_BRIDGE_UART_H
#include <stdint.h>

void uart_init(void);

/* The receive ring, filled by the interrupt. Its index wraps at 256 by
 * itself; the reader takes bytes inline, the hot path of the main loop. */
extern volatile uint8_t uart_rx_ring[256];
extern volatile uint8_t uart_rx_head, uart_rx_tail;
static inline uint8_t uart_has_byte(void) { return uart_rx_tail != uart_rx_head; }
static inline uint8_t uart_take(void) {
  const uint8_t tail = uart_rx_tail;
  const uint8_t byte = uart_rx_ring[tail];
  uart_rx_tail = (uint8_t)(tail + 1);
  return byte;
}
/* Queues a byte to send; waits while the ring is full. */
void uart_put(uint8_t byte);

#endif

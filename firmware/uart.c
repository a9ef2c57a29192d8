/* The serial line. The receive ring is as long as its index wraps (256),
 * so the main loop may fall a whole frame behind without a byte lost. */
#include "uart.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#define TX_SIZE 64 /* a power of two */

volatile uint8_t uart_rx_ring[256];
volatile uint8_t uart_rx_head, uart_rx_tail;
static volatile uint8_t tx_ring[TX_SIZE];
static volatile uint8_t tx_head, tx_tail;

void uart_init(void) {
  UCSR0A = _BV(U2X0); /* before the rate: a simulator takes the rate at the UBRR0 write */
  UBRR0 = 1;          /* 16 MHz / (8 * (1 + 1)) = 1,000,000 baud exactly */
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8N1 */
  UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

/* A byte that finds the ring full is lost; the frame it belonged to then
 * fails its CRC and is sent again. */
ISR(USART_RX_vect) {
  const uint8_t byte = UDR0;
  const uint8_t head = uart_rx_head;
  const uint8_t next = (uint8_t)(head + 1);
  if (next == uart_rx_tail) return;
  uart_rx_ring[head] = byte;
  uart_rx_head = next;
}

ISR(USART_UDRE_vect) {
  if (tx_head == tx_tail) {
    UCSR0B &= (uint8_t)~_BV(UDRIE0);
    return;
  }
  UDR0 = tx_ring[tx_tail];
  tx_tail = (uint8_t)((tx_tail + 1) & (TX_SIZE - 1));
}

void uart_put(uint8_t byte) {
  const uint8_t next = (uint8_t)((tx_head + 1) & (TX_SIZE - 1));
  while (next == tx_tail) {
  }
  tx_ring[tx_head] = byte;
  tx_head = next;
  UCSR0B |= _BV(UDRIE0);
}

/* avr-libc's XMODEM CRC step for the firmware's code built on the PC, as
 * avr-libc documents it in C: CRC-16 with the polynomial 0x1021, most
 * significant bit first. Written from that description, not from the
 * protocol's own bridge_crc_update, so that the two are checked against
 * each other. */
#ifndef VEXUL_FIRMWARE_HOST_CRC16_H
#define VEXUL_FIRMWARE_HOST_CRC16_H
#include <stdint.h>

static inline uint16_t _crc_xmodem_update(uint16_t crc, uint8_t data) {
  crc ^= (uint16_t)((uint16_t)data << 8);
  for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
  return crc;
}

#endif

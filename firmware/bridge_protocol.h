/* The line between the PC and the USB bridge board: its frames, messages,
 * timed events and limits. The firmware and the PC's bridge backend both
 * include this header, so it stays C and C++ alike. */
#ifndef VEXUL_BRIDGE_PROTOCOL_H
#define VEXUL_BRIDGE_PROTOCOL_H

#include <stdint.h>

/* A board of another version is refused by the PC, naming both. */
#define BRIDGE_PROTOCOL_VERSION 1

/* The line: USART0 at 1,000,000 baud, 8N1 (U2X0 set, UBRR0 = 1 at 16 MHz,
 * exact). A byte takes 10 us on the line. */
#define BRIDGE_BAUD 1000000UL

/* Timer 1 at clk/8: one tick is 0.5 us. Every event's dt is in ticks. */
#define BRIDGE_TICK_HZ 2000000UL
/* An event whose pins change more than this after its due time counts as
 * late in STATUS (4 us). */
#define BRIDGE_LATE_TICKS 8

/* Events the board's queue holds. The PC learns the figure from HELLO; this
 * is what this firmware reports. 300 events hold 30 ms of steps at 100 us. */
#define BRIDGE_QUEUE_CAPACITY 300

/* The link: no good frame for this long and the board drops its queue,
 * leaves the lines as the end sequence leaves them and waits for HELLO. The
 * PC sends PING whenever it has sent nothing else for BRIDGE_PING_MS. */
#define BRIDGE_LINK_TIMEOUT_MS 500
#define BRIDGE_PING_MS 100
/* A frame whose next byte has not come this long after the one before is
 * cut off: dropped and NAKed (reason BRIDGE_NAK_CUT). */
#define BRIDGE_BYTE_GAP_MS 3
/* A NAK for the SEQ it expects goes out at most once in this long. */
#define BRIDGE_NAK_HOLDOFF_MS 20

/* ---- Frames (both ways) -------------------------------------------------
 *   0x7E, LEN, SEQ, TYPE, PAYLOAD[LEN], CRC low, CRC high
 * CRC-16/CCITT-FALSE over LEN, SEQ, TYPE and the payload. No byte stuffing:
 * a receiver that loses sync scans for the next 0x7E and checks the CRC. A
 * frame that fails its CRC, is too long or is cut off is dropped whole.
 *
 * PC to board: SEQ counts the PC's frames mod 256, HELLO included. The board
 * takes HELLO whatever its SEQ and then expects HELLO's SEQ + 1. Every other
 * frame is executed strictly in order; after each good in-order frame the
 * board sends ACK (HELLO: the HELLO answer instead). A dropped frame (bad
 * CRC, too long, cut off, unknown type or op, wrong payload size, more
 * events than free slots) is answered with NAK and the SEQ expected; so is a
 * good frame with an unexpected SEQ, which is dropped too. A NAK naming the
 * same SEQ as the last goes out only BRIDGE_NAK_HOLDOFF_MS after it, so the
 * burst of frames behind a lost one costs a single NAK: the PC resends
 * everything unacknowledged from the NAK's SEQ (go-back-N). A frame lost
 * again within the holdoff is NAKed when the next frame comes after it (the
 * PC's PING at the latest). Any frame whose CRC holds keeps the link alive.
 * Board to PC: SEQ counts the board's frames from 0 at reset (BOOT is 0);
 * the PC uses it only to see a gap. */
#define BRIDGE_SOF 0x7E
#define BRIDGE_MAX_PAYLOAD 240
#define BRIDGE_FRAME_OVERHEAD 6 /* 0x7E, LEN, SEQ, TYPE, CRC x2 */
#define BRIDGE_MAX_FRAME (BRIDGE_MAX_PAYLOAD + BRIDGE_FRAME_OVERHEAD)

/* Message types, PC to board. All but EVENTS have an empty payload. */
enum {
  BRIDGE_HELLO = 0x01,  /* clear queue and link state; answered by HELLO */
  BRIDGE_EVENTS = 0x02, /* n events of BRIDGE_EVENT_SIZE bytes, n >= 1 */
  BRIDGE_GO = 0x03,     /* start replaying: the first event is due its dt after GO
                         * (one due at once goes out within 5 us) */
  BRIDGE_STATUS = 0x04, /* answered by ACK, then STATUS */
  BRIDGE_PING = 0x05,   /* answered by ACK */
  BRIDGE_STOP = 0x06    /* drop the queue, stop at once; the lines stay as they are */
};

/* Message types, board to PC, with their payloads (little-endian). */
enum {
  /* u16 version, u16 queue capacity (events), u32 tick rate (Hz), u8 the
   * status register byte now, u8 the control register byte now. */
  BRIDGE_HELLO_REPLY = 0x81,
  /* u8 the next SEQ expected, u16 free event slots. */
  BRIDGE_ACK = 0x82,
  /* u8 the SEQ expected, u8 the reason (BRIDGE_NAK_...). */
  BRIDGE_NAK = 0x83,
  /* u8 cut (1: a CHECK answered), u16 the STROBEs made in the block. Sent
   * for every block that held a CHECK, in the order the blocks end; a block
   * with no CHECK ends silently. */
  BRIDGE_BLOCK = 0x84,
  /* u8 status register byte, u8 control register byte, u16 events queued,
   * u8 running (0/1), u16 the largest lateness of any STROBE in ticks (its
   * select line's rise after its due tick), u32 STROBEs later than
   * BRIDGE_LATE_TICKS, u32 STROBEs replayed; the three figures count from
   * the last HELLO. Events that change no line (CHECK, BLOCK_END, WAIT) are
   * taken up to 8 us before their due tick, so a STROBE right after a CHECK
   * still goes out on time. */
  BRIDGE_STATUS_REPLY = 0x85,
  /* u8 underrun. The queue ran empty while running: the board stops running
   * and holds what arrives after until the next GO. underrun 1: the last
   * event replayed was not a BLOCK_END, so a step due was not there. */
  BRIDGE_DRAINED = 0x86,
  /* u16 version, u8 the reset's cause (MCUSR: 1 power-on, 2 external, 4
   * brown-out, 8 watchdog). Sent once after every reset, before any HELLO. */
  BRIDGE_BOOT = 0x87
};

#define BRIDGE_HELLO_REPLY_SIZE 10
#define BRIDGE_ACK_SIZE 3
#define BRIDGE_NAK_SIZE 2
#define BRIDGE_BLOCK_SIZE 3
#define BRIDGE_STATUS_REPLY_SIZE 15
#define BRIDGE_DRAINED_SIZE 1
#define BRIDGE_BOOT_SIZE 3

/* Why a frame was dropped. */
enum {
  BRIDGE_NAK_CRC = 1,      /* the CRC did not match */
  BRIDGE_NAK_LENGTH = 2,   /* LEN above BRIDGE_MAX_PAYLOAD */
  BRIDGE_NAK_CUT = 3,      /* the frame stopped short (BRIDGE_BYTE_GAP_MS) */
  BRIDGE_NAK_SEQ = 4,      /* a good frame out of order */
  BRIDGE_NAK_FULL = 5,     /* more events than free slots */
  BRIDGE_NAK_MALFORMED = 6,/* unknown type, or a payload of the wrong size */
  BRIDGE_NAK_NO_HELLO = 7  /* the board was reset or its link timed out: it
                            * waits for HELLO and executes nothing else */
};

/* ---- Events (4 bytes: u16 dt little-endian, u8 op, u8 arg) ---------------
 * dt: ticks after the previous event's due time, not its real time, so
 * lateness never adds up. The first event after GO is due its dt after GO
 * arrived. A wait longer than 65535 ticks is carried by WAIT events. */
#define BRIDGE_EVENT_SIZE 4
#define BRIDGE_MAX_EVENTS_PER_FRAME (BRIDGE_MAX_PAYLOAD / BRIDGE_EVENT_SIZE)

enum {
  /* Time only. */
  BRIDGE_OP_WAIT = 0,
  /* arg: the data register byte, shown as one change: the select lines
   * cleared, then the pattern lines set, then the select lines set. */
  BRIDGE_OP_DATA = 1,
  /* arg: pattern | select, the strobe's middle byte. The drive's three
   * writes P, P|select, P: the pattern with no select, the select raised at
   * the due time, lowered BRIDGE_STROBE_PULSE_US later. */
  BRIDGE_OP_STROBE = 2,
  /* arg: the control register byte. */
  BRIDGE_OP_CONTROL = 3,
  /* arg: high nibble a mask of status bits 4-7, low nibble the values those
   * bits must read (shifted down by 4). When they read so, the input has
   * answered: every event up to and including the next BLOCK_END is dropped
   * with its time (the event after that BLOCK_END is due its dt after the
   * CHECK's due time) and BLOCK goes out with cut = 1. */
  BRIDGE_OP_CHECK = 4,
  /* The end of a block: of the events since the last BLOCK_END, or since
   * the queue was empty. Ends a move; a block that held a CHECK is reported. */
  BRIDGE_OP_BLOCK_END = 5
};

#define BRIDGE_STROBE_PULSE_US 2

/* The status register's bits 0-3 have no lines on the board; they read as a
 * PC's port reads its unused lines. */
#define BRIDGE_STATUS_UNWIRED 0x07
/* The control register byte after a reset, as a PC's port reads at power-on. */
#define BRIDGE_CONTROL_AT_RESET 0x0C

/* ---- Helpers both sides use ------------------------------------------- */

/* One byte into a CRC-16/CCITT-FALSE (poly 0x1021, no reflection); start
 * from BRIDGE_CRC_INIT. "123456789" gives 0x29B1. */
#define BRIDGE_CRC_INIT 0xFFFFu
static inline uint16_t bridge_crc_update(uint16_t crc, uint8_t byte) {
  uint8_t x = (uint8_t)((crc >> 8) ^ byte);
  x ^= (uint8_t)(x >> 4);
  return (uint16_t)((uint16_t)(crc << 8) ^ (uint16_t)((uint16_t)x << 12) ^ (uint16_t)((uint16_t)x << 5) ^ x);
}

static inline uint16_t bridge_crc(const uint8_t* bytes, uint16_t n) {
  uint16_t crc = BRIDGE_CRC_INIT;
  uint16_t i;
  for (i = 0; i < n; ++i) crc = bridge_crc_update(crc, bytes[i]);
  return crc;
}

static inline void bridge_put_u16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void bridge_put_u32(uint8_t* p, uint32_t v) {
  bridge_put_u16(p, (uint16_t)v);
  bridge_put_u16(p + 2, (uint16_t)(v >> 16));
}
static inline uint16_t bridge_get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (uint16_t)(p[1] << 8)); }
static inline uint32_t bridge_get_u32(const uint8_t* p) {
  return (uint32_t)bridge_get_u16(p) | ((uint32_t)bridge_get_u16(p + 2) << 16);
}

/* Writes one whole frame into out (room for len + BRIDGE_FRAME_OVERHEAD
 * bytes) and returns its size; len at most BRIDGE_MAX_PAYLOAD. */
static inline uint16_t bridge_frame(uint8_t* out, uint8_t seq, uint8_t type, const uint8_t* payload,
                                    uint8_t len) {
  uint16_t crc;
  uint8_t i;
  out[0] = BRIDGE_SOF;
  out[1] = len;
  out[2] = seq;
  out[3] = type;
  for (i = 0; i < len; ++i) out[4 + i] = payload[i];
  crc = bridge_crc(out + 1, (uint16_t)(len + 3));
  bridge_put_u16(out + 4 + len, crc);
  return (uint16_t)(len + BRIDGE_FRAME_OVERHEAD);
}

/* One event into out (BRIDGE_EVENT_SIZE bytes). */
static inline void bridge_event(uint8_t* out, uint16_t dt, uint8_t op, uint8_t arg) {
  bridge_put_u16(out, dt);
  out[2] = op;
  out[3] = arg;
}

#endif

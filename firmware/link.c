/* Frames from the PC: scanned for 0x7E, checked byte by byte as they come
 * (an EVENTS payload goes straight into the queue's free slots and counts
 * only once its CRC and SEQ are good), then executed and answered. */
#include "link.h"

#include <util/atomic.h>
#include <util/crc16.h>

#include "bridge_protocol.h"
#include "lines.h"
#include "ticks.h"
#include "uart.h"

#ifndef BRIDGE_FIRMWARE_VERSION
#define BRIDGE_FIRMWARE_VERSION BRIDGE_PROTOCOL_VERSION
#endif

#define NAK_HOLDOFF_TICKS (BRIDGE_NAK_HOLDOFF_MS * TICKS_PER_MS)
#define BYTE_GAP_TICKS (BRIDGE_BYTE_GAP_MS * TICKS_PER_MS)
#define LINK_TIMEOUT_TICKS (BRIDGE_LINK_TIMEOUT_MS * TICKS_PER_MS)

/* Ticks from then to now, signed: a time read just before a timestamp
 * taken later never counts as 35 minutes. */
static int32_t since(uint32_t then, uint32_t now) { return (int32_t)(now - then); }

enum { WAIT_SOF, WANT_LEN, WANT_SEQ, WANT_TYPE, IN_PAYLOAD, WANT_CRC_LOW, WANT_CRC_HIGH };

static struct {
  uint8_t state;
  uint8_t len, seq, type, pos, crc_low;
  uint16_t crc;
  uint8_t drop; /* a reason to drop the frame, seen before its end */
  uint8_t* stage; /* where the next payload byte of EVENTS goes */
  uint32_t last_byte;
} rx;

static uint8_t* queue_start;
static uint8_t* queue_end;

static struct {
  uint8_t up; /* a HELLO came and the link has not timed out since */
  uint8_t expected;
  uint8_t nak_seq_sent;
  uint8_t nak_sent;
  uint32_t nak_at;
  uint32_t last_good;
  uint8_t tx_seq;
} link;

static void send(uint8_t type, const uint8_t* payload, uint8_t len) {
  uint16_t crc = BRIDGE_CRC_INIT;
  const uint8_t head[3] = {len, link.tx_seq++, type};
  uart_put(BRIDGE_SOF);
  for (uint8_t i = 0; i < 3; ++i) {
    uart_put(head[i]);
    crc = bridge_crc_update(crc, head[i]);
  }
  for (uint8_t i = 0; i < len; ++i) {
    uart_put(payload[i]);
    crc = bridge_crc_update(crc, payload[i]);
  }
  uart_put((uint8_t)crc);
  uart_put((uint8_t)(crc >> 8));
}

/* A burst of frames behind a bad one costs one NAK: the PC resends all of
 * them from the SEQ it names. */
static void nak(uint8_t reason, uint32_t now) {
  if (link.nak_sent && link.nak_seq_sent == link.expected && since(link.nak_at, now) < (int32_t)NAK_HOLDOFF_TICKS) return;
  const uint8_t p[BRIDGE_NAK_SIZE] = {link.expected, reason};
  send(BRIDGE_NAK, p, sizeof p);
  link.nak_sent = 1;
  link.nak_seq_sent = link.expected;
  link.nak_at = now;
}

static void ack(void) {
  uint8_t p[BRIDGE_ACK_SIZE];
  p[0] = link.expected;
  bridge_put_u16(p + 1, replay_free());
  send(BRIDGE_ACK, p, sizeof p);
}

static void hello(uint32_t now) {
  uint8_t p[BRIDGE_HELLO_REPLY_SIZE];
  replay_drop();
  replay_clear_figures();
  link.up = 1;
  link.expected = (uint8_t)(rx.seq + 1);
  link.nak_sent = 0;
  link.last_good = now;
  bridge_put_u16(p, BRIDGE_FIRMWARE_VERSION);
  bridge_put_u16(p + 2, BRIDGE_QUEUE_CAPACITY);
  bridge_put_u32(p + 4, BRIDGE_TICK_HZ);
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    p[8] = lines_status();
    p[9] = lines_control();
  }
  send(BRIDGE_HELLO_REPLY, p, sizeof p);
}

static void status(void) {
  uint8_t p[BRIDGE_STATUS_REPLY_SIZE];
  struct replay_figures f;
  replay_figures(&f);
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    p[0] = lines_status();
    p[1] = lines_control();
  }
  bridge_put_u16(p + 2, f.queued);
  p[4] = f.running;
  bridge_put_u16(p + 5, f.max_late);
  bridge_put_u32(p + 7, f.late);
  bridge_put_u32(p + 11, f.replayed);
  send(BRIDGE_STATUS_REPLY, p, sizeof p);
}

static void execute(void) {
  switch (rx.type) {
    case BRIDGE_EVENTS:
      replay_commit(rx.len / BRIDGE_EVENT_SIZE);
      ack();
      break;
    case BRIDGE_GO:
      replay_go();
      ack();
      break;
    case BRIDGE_STATUS:
      ack();
      status();
      break;
    case BRIDGE_STOP:
      replay_drop();
      ack();
      break;
    default: /* BRIDGE_PING */
      ack();
      break;
  }
}

/* Any frame whose CRC holds shows the PC is there; only a good in-order one
 * is executed. */
static void frame_done(uint32_t now) {
  if (rx.type == BRIDGE_HELLO && rx.len == 0) {
    hello(now);
    return;
  }
  if (!link.up) {
    nak(BRIDGE_NAK_NO_HELLO, now);
    return;
  }
  link.last_good = now;
  if (rx.seq != link.expected) {
    nak(BRIDGE_NAK_SEQ, now);
    return;
  }
  if (rx.drop) {
    nak(rx.drop, now);
    return;
  }
  link.expected++;
  link.nak_sent = 0;
  execute();
}

static void begin_payload(void) {
  rx.drop = 0;
  rx.pos = 0;
  switch (rx.type) {
    case BRIDGE_EVENTS:
      if (rx.len == 0 || rx.len % BRIDGE_EVENT_SIZE)
        rx.drop = BRIDGE_NAK_MALFORMED;
      else if (rx.len / BRIDGE_EVENT_SIZE > replay_free())
        rx.drop = BRIDGE_NAK_FULL;
      else
        rx.stage = replay_tail();
      break;
    case BRIDGE_HELLO:
    case BRIDGE_GO:
    case BRIDGE_STATUS:
    case BRIDGE_PING:
    case BRIDGE_STOP:
      if (rx.len) rx.drop = BRIDGE_NAK_MALFORMED;
      break;
    default:
      rx.drop = BRIDGE_NAK_MALFORMED;
  }
}

/* The hot path: a payload, a byte of the line every 160 cycles, taken in a
 * run with its state in registers; an EVENTS payload that fits goes into
 * the queue's free slots as it comes. avr-libc's XMODEM step is the same
 * CRC step as bridge_crc_update, in fewer cycles. */
static void take_payload(void) {
  uint16_t crc = rx.crc;
  uint8_t* stage = rx.stage;
  uint8_t pos = rx.pos;
  uint8_t bad = 0;
  const uint8_t staging = rx.type == BRIDGE_EVENTS && rx.drop == 0;
  while (pos != rx.len && uart_has_byte()) {
    const uint8_t byte = uart_take();
    crc = _crc_xmodem_update(crc, byte);
    ++pos;
    if (!staging) continue;
    if ((pos & (BRIDGE_EVENT_SIZE - 1)) == 3 && byte > BRIDGE_OP_BLOCK_END) bad = 1;
    *stage++ = byte;
    if (stage == queue_end) stage = queue_start;
  }
  rx.crc = crc;
  rx.stage = stage;
  rx.pos = pos;
  if (bad) rx.drop = BRIDGE_NAK_MALFORMED;
  if (pos == rx.len) rx.state = WANT_CRC_LOW;
}

static void take(uint8_t byte, uint32_t now) {
  if (rx.state != WAIT_SOF && rx.state < IN_PAYLOAD) rx.crc = _crc_xmodem_update(rx.crc, byte);
  switch (rx.state) {
    case WAIT_SOF:
      if (byte != BRIDGE_SOF) return;
      rx.crc = BRIDGE_CRC_INIT;
      rx.state = WANT_LEN;
      break;
    case WANT_LEN:
      rx.len = byte;
      rx.state = WANT_SEQ;
      if (byte > BRIDGE_MAX_PAYLOAD) {
        rx.state = WAIT_SOF;
        if (link.up) nak(BRIDGE_NAK_LENGTH, now);
      }
      break;
    case WANT_SEQ:
      rx.seq = byte;
      rx.state = WANT_TYPE;
      break;
    case WANT_TYPE:
      rx.type = byte;
      begin_payload();
      rx.state = rx.len ? IN_PAYLOAD : WANT_CRC_LOW;
      break;
    case WANT_CRC_LOW:
      rx.crc_low = byte;
      rx.state = WANT_CRC_HIGH;
      break;
    default:
      rx.state = WAIT_SOF;
      if ((uint16_t)(rx.crc_low | (byte << 8)) != rx.crc) {
        if (link.up) nak(BRIDGE_NAK_CRC, now);
      } else {
        frame_done(now);
      }
  }
  rx.last_byte = now;
}

static void send_reports(void) {
  struct report r;
  while (replay_take_report(&r)) {
    uint8_t p[BRIDGE_BLOCK_SIZE] = {r.a};
    bridge_put_u16(p + 1, r.count);
    send(r.type, p, r.type == BRIDGE_BLOCK ? BRIDGE_BLOCK_SIZE : BRIDGE_DRAINED_SIZE);
  }
}

/* The PC went silent: nothing more plays, the lines go as the end sequence
 * leaves them, and only a HELLO starts the link again. */
static void link_lost(void) {
  replay_drop();
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { lines_end_state(); }
  link.up = 0;
  rx.state = WAIT_SOF;
}

static void timeouts(uint32_t now) {
  if (rx.state != WAIT_SOF && since(rx.last_byte, now) > (int32_t)BYTE_GAP_TICKS) {
    rx.state = WAIT_SOF;
    if (link.up) nak(BRIDGE_NAK_CUT, now);
  }
  if (link.up && since(link.last_good, now) > (int32_t)LINK_TIMEOUT_TICKS) link_lost();
}

void link_boot(uint8_t reset_cause) {
  uint8_t p[BRIDGE_BOOT_SIZE];
  replay_bounds(&queue_start, &queue_end);
  bridge_put_u16(p, BRIDGE_FIRMWARE_VERSION);
  p[2] = reset_cause;
  send(BRIDGE_BOOT, p, sizeof p);
}

void link_poll(void) {
  const uint32_t now = ticks_now();
  while (uart_has_byte()) {
    if (rx.state == IN_PAYLOAD) {
      take_payload();
      rx.last_byte = now;
    } else {
      take(uart_take(), now);
    }
  }
  send_reports();
  timeouts(now);
}

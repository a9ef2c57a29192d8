/* Replay from the timer: the compare match is set a little before an
 * event's due tick and the handler spins the rest, so the latency of the
 * other interrupts never makes a pin late. Due times chain from one event's
 * due tick to the next, never from when it really ran. */
#include "replay.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "bridge_protocol.h"
#include "lines.h"
#include "ticks.h"

#define CAPACITY BRIDGE_QUEUE_CAPACITY
/* The compare fires this many ticks before the due tick (32 us: the
 * handler's own entry and the longest other interrupt fit in it). */
#define EARLY_TICKS 64
/* While it waits the serial line's interrupts go on, up to this many ticks
 * before the due tick (5 us: longer than any of them). */
#define CLOSE_TICKS 10
/* Nearer than this to the compare tick, the handler spins instead of
 * setting a match it could miss. */
#define GUARD_TICKS 8
#define REPORTS 16 /* a power of two */
#define DEFER_TICKS 64

static uint8_t queue[CAPACITY][BRIDGE_EVENT_SIZE];
static volatile uint16_t head, count;
static volatile uint8_t running;
/* A CHECK answered: events are dropped up to and including a BLOCK_END. */
static volatile uint8_t cutting;
static uint32_t prev_due; /* the due tick of the event before */
static uint16_t block_strobes;
static uint8_t block_checked;
static uint8_t last_ended_block;
static struct replay_figures figures;

static struct report reports[REPORTS];
static volatile uint8_t report_head, report_tail;

static uint8_t report_room(void) { return (uint8_t)(REPORTS - 1 - ((report_head - report_tail) & (REPORTS - 1))); }

static void report(uint8_t type, uint8_t a, uint16_t n) {
  if (report_room() == 0) return; /* the handler waits for room first */
  reports[report_head].type = type;
  reports[report_head].a = a;
  reports[report_head].count = n;
  report_head = (uint8_t)((report_head + 1) & (REPORTS - 1));
}

static uint16_t wrap(uint16_t index) { return index >= CAPACITY ? index - CAPACITY : index; }

static void pop(void) {
  head = wrap(head + 1);
  --count;
}

static void end_block(uint8_t cut) {
  if (block_checked) report(BRIDGE_BLOCK, cut, block_strobes);
  block_strobes = 0;
  block_checked = 0;
  last_ended_block = 1;
}

static void drop_cut_events(void) {
  while (cutting && count) {
    const uint8_t op = queue[head][2];
    pop();
    if (op == BRIDGE_OP_BLOCK_END) cutting = 0;
  }
}

static void stop_running(void) {
  running = 0;
  TIMSK1 &= (uint8_t)~_BV(OCIE1A);
}

static void check(uint8_t arg) {
  const uint8_t mask = arg & 0xF0;
  const uint8_t want = (uint8_t)(arg << 4);
  block_checked = 1;
  if ((lines_status() & mask) != (want & mask)) return;
  end_block(1);
  cutting = 1;
}

/* The steps' lateness: the select line's rise after the STROBE's due tick. */
static void note_lateness(uint16_t late) {
  if (late > figures.max_late) figures.max_late = late;
  if (late > BRIDGE_LATE_TICKS) ++figures.late;
  ++figures.replayed;
}

static void execute(uint8_t op, uint8_t arg) {
  last_ended_block = 0;
  switch (op) {
    case BRIDGE_OP_STROBE:
      lines_strobe(arg);
      ++block_strobes;
      break;
    case BRIDGE_OP_DATA:
      lines_set_data(arg);
      break;
    case BRIDGE_OP_CONTROL:
      lines_set_control(arg);
      break;
    case BRIDGE_OP_CHECK:
      check(arg);
      break;
    case BRIDGE_OP_BLOCK_END:
      end_block(0);
      break;
    default: /* BRIDGE_OP_WAIT: time only */
      break;
  }
}

/* Sets the compare for an event due at due, or returns 0 when it is due so
 * soon that the handler must take it now. */
static uint8_t arm(uint32_t due) {
  const int32_t remaining = (int32_t)(due - ticks_now_locked());
  if (remaining <= EARLY_TICKS + GUARD_TICKS) return 0;
  OCR1A = (uint16_t)(due - EARLY_TICKS);
  TIMSK1 |= _BV(OCIE1A);
  return 1;
}

/* No write to TIFR1 clears a stale compare flag first: simavr clears every
 * pending flag of the timer at such a write, the overflow's too, and the
 * time would lose 32 ms. A stale flag costs one early entry of the handler,
 * which finds the event not yet due and sets the compare again. */
static void defer(void) {
  OCR1A = (uint16_t)(TCNT1 + DEFER_TICKS);
  TIMSK1 |= _BV(OCIE1A);
}

/* Waits for the due tick, less than EARLY_TICKS + GUARD_TICKS away, so 16
 * bits tell the sides apart; returns how late it ends, with interrupts off
 * from CLOSE_TICKS before it: the caller makes its change, then lets them
 * in again. */
static uint16_t wait_for(uint16_t due) {
  while ((int16_t)(TCNT1 - (uint16_t)(due - CLOSE_TICKS)) < 0) {
  }
  cli();
  while ((int16_t)(TCNT1 - due) < 0) {
  }
  return (uint16_t)(TCNT1 - due);
}

/* Sets the compare for due, or returns 0 when it is due so soon that the
 * handler must take it now. With interrupts off: it reads the 32-bit time. */
static uint8_t armed(uint32_t due) {
  cli();
  const uint8_t set = arm(due);
  if (!set) sei();
  return set;
}

/* Plays every event that is due now, then sets the compare for the next.
 * Runs with the other interrupts allowed, its own compare off, so that the
 * serial line is shut out only for the few microseconds around a change.
 * Only the events that change lines wait for their due tick; a CHECK, a
 * BLOCK_END or a WAIT is taken when reached, up to EARLY_TICKS before it,
 * so that the STROBE that follows a CHECK at once still goes out on time. */
static void run(void) {
  while (running && count) {
    if (report_room() < 2) {
      cli();
      defer(); /* the main loop has not sent the last reports yet */
      return;
    }
    const uint8_t* e = queue[head];
    const uint16_t dt = (uint16_t)(e[0] | (e[1] << 8));
    const uint8_t op = e[2];
    const uint32_t due = prev_due + dt;
    if (armed(due)) return;
    uint16_t late = 0;
    if (op == BRIDGE_OP_STROBE || op == BRIDGE_OP_DATA || op == BRIDGE_OP_CONTROL) late = wait_for((uint16_t)due);
    prev_due = due;
    execute(op, e[3]);
    sei();
    if (op == BRIDGE_OP_STROBE) note_lateness(late);
    pop();
    drop_cut_events();
  }
  cli();
  if (!running) return;
  stop_running();
  report(BRIDGE_DRAINED, (uint8_t)!(last_ended_block || cutting), 0);
}

ISR(TIMER1_COMPA_vect) {
  TIMSK1 &= (uint8_t)~_BV(OCIE1A); /* no second entry while this one runs */
  sei();
  run(); /* returns with interrupts off; reti lets them in */
}

void replay_init(void) { replay_drop(); }

uint16_t replay_free(void) {
  uint16_t n;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { n = count; }
  return CAPACITY - n;
}

uint8_t* replay_tail(void) {
  uint16_t tail;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { tail = wrap(head + count); }
  return queue[tail];
}

void replay_bounds(uint8_t** start, uint8_t** end) {
  *start = queue[0];
  *end = queue[CAPACITY];
}

void replay_commit(uint8_t events) {
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    count += events;
    drop_cut_events();
  }
}

void replay_go(void) {
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    if (!running && count) {
      prev_due = ticks_now_locked();
      running = 1;
      /* the handler takes the first event; one due at once goes out a few
       * microseconds after GO */
      OCR1A = (uint16_t)(TCNT1 + GUARD_TICKS);
          TIMSK1 |= _BV(OCIE1A);
    }
  }
}

void replay_drop(void) {
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    stop_running();
    count = 0;
    cutting = 0;
    block_strobes = 0;
    block_checked = 0;
    last_ended_block = 1;
  }
}

void replay_clear_figures(void) {
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    figures.max_late = 0;
    figures.late = 0;
    figures.replayed = 0;
    report_tail = report_head;
  }
}

void replay_figures(struct replay_figures* out) {
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    *out = figures;
    out->queued = count;
    out->running = running;
  }
}

uint8_t replay_take_report(struct report* out) {
  if (report_tail == report_head) return 0;
  *out = reports[report_tail];
  report_tail = (uint8_t)((report_tail + 1) & (REPORTS - 1));
  return 1;
}

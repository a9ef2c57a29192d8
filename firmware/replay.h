/* The queue of timed events and the timer-1 compare interrupt that replays
 * it. The main loop fills the queue; the interrupt empties it. */
#ifndef VEXUL_BRIDGE_REPLAY_H
#define VEXUL_BRIDGE_REPLAY_H
#include <stdint.h>

/* A report from the interrupt for the main loop to send: BRIDGE_BLOCK (a:
 * cut, count: strobes) or BRIDGE_DRAINED (a: underrun). */
struct report {
  uint8_t type;
  uint8_t a;
  uint16_t count;
};

struct replay_figures {
  uint16_t queued;
  uint8_t running;
  uint16_t max_late;
  uint32_t late;
  uint32_t replayed;
};

void replay_init(void);
uint16_t replay_free(void);
/* Staging a frame's events: its bytes go from replay_tail() on into the
 * free slots, wrapping from the queue's end to its start (replay_bounds);
 * nothing plays until replay_commit. */
uint8_t* replay_tail(void);
void replay_bounds(uint8_t** start, uint8_t** end);
void replay_commit(uint8_t events);
void replay_go(void);
/* Drops the queue and stops replaying; the lines stay as they stand. */
void replay_drop(void);
void replay_clear_figures(void);
void replay_figures(struct replay_figures* out);
/* 1 and the oldest report in out, or 0 when none waits. */
uint8_t replay_take_report(struct report* out);

#endif

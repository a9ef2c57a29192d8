// Help from the system in keeping time, where it allows it and never required:
// the program's memory locked and a real-time priority for the motion thread.
#pragma once
#include <string>

namespace vexul {

// Chosen once at start-up: on the real clock unless VEXUL_RT=0.
void allow_realtime(bool allowed);

// Locks the memory and puts the calling thread under SCHED_FIFO, where the
// system lets the user; nothing when realtime was not allowed. Returns one
// line for the operator when the system refused either, empty otherwise.
// The caller must never spin longer than a step's margin after this.
std::string enter_realtime();

// The real-time priority taken, 0 for none.
int realtime_priority();

}  // namespace vexul

// The three windows of the operator's screen and the echo of input lines.
#pragma once
#include <cstdint>
#include <string>

#include "console/screen.h"

namespace vexul {

// Each makes its window active in its own colours, cursor at its top-left:
// status 20-80 x 1-10 white on blue, prompt 20-80 x 11-25 white on red,
// echo 1-19 x 1-25 white on green.
void status_window(Screen& screen);
void prompt_window(Screen& screen);
void echo_window(Screen& screen);

// Screen set-up at the start of a job: cursor hidden, screen black, then the
// prompt, echo and status windows cleared in their colours; status stays active.
void screen_setup(Screen& screen);

// The machine's mark (the PC's machine_mark: "SIMULATED", or nothing) at
// the right of the status window's row 3, under the clock and the time left,
// where no text of the job reaches; it stays for the rest of the run.
void show_machine_mark(Screen& screen, const std::string& mark);

// Echoes one input line (code page 866, NUL-terminated) on the next echo row
// (next_echo_row), from column 2, and makes the status window active again.
void echo_line(Screen& screen, const char* text);

}  // namespace vexul

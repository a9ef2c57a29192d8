// The ordering question and the job file vexul.tmp, one line per hole,
// "X+%5dY+%5d\n", ordered by Y then X or in the order of the hole file.
#pragma once
#include <cstdint>

#include "job/holes.h"

namespace vexul {

// One line of the job file, from a hole's x and y.
constexpr const char* kJobLine = "X+%5dY+%5d\n";

enum class JobFileResult {
  written,     // complete, or cut short by ESC with the holes written so far
  not_created, // errno tells why; nothing to close
  write_failed // a write or the close failed (a full disk); never bored
};

// The answer to a question, Y, y, N or n; every other key is read and ignored.
// Shared by the ordering and the resume question.
unsigned char ask_yes_no();

// Asks the question in the status window (ch takes the answer), writes the
// job file with the counts on the screen. ESC during the ordering ends it,
// keeping the holes written so far. Leaves ch at 0 on return.
JobFileResult write_job_file(const char* name, Hole* koord, uint16_t count, unsigned char& ch);

}  // namespace vexul

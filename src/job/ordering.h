// The ordering question and the job file vexul.tmp, one line per hole,
// "X+%5dY+%5d\n", ordered by Y then X or in the order of the hole file.
#pragma once
#include <cstdint>
#include <string>

#include "console/screen.h"
#include "job/holes.h"
#include "job/texts.h"
#include "pc/pc.h"
#include "platform/outcome.h"

namespace vexul {

// A job file that cannot be made or read: what stands at name when it is not
// a regular file (refused), otherwise the system's reason errnum.
Outcome job_file_failure(const char* name, const std::string& refused, int errnum);

// One line of the job file, from a hole's x and y.
constexpr const char* kJobLine = "X+%5dY+%5d\n";

// The answer to a question, Y, y, N or n; every other key is read and ignored.
// Shared by the ordering and the resume question.
unsigned char ask_yes_no(Screen& screen);

// Rising Y, then rising X, as signed 16-bit values: the row-by-row order of
// the Y answer. Holes equal in both are indistinguishable, so no stable
// order is needed among them.
bool row_before(const Hole& a, const Hole& b);

// Orders the holes row by row: rising Y, then rising X, as the answer Y
// bores them.
void order_rows(Hole* koord, uint16_t count);

// What the job file phase leaves for the later phases.
struct JobFileDetails {
  uint16_t holes_written = 0;  // below the count when ESC cut the ordering short
  std::string refused;         // what stands at the name, when not a regular file
};

// Asks the question in the status window of the PC's screen (ch takes the
// answer), writes the job file through its disk with the counts on the
// screen. ESC during the ordering ends it, keeping the holes written so far.
// Leaves ch at 0 on return. A FIFO, a directory or a device in place of the
// job file is refused, never opened for writing. Succeeds when the file is
// complete, or cut short by ESC with the holes written so far; fails with the
// system's reason when it cannot be made, or a write or the close failed (a
// full disk): then it is never bored.
Outcome write_job_file(Pc& pc, const char* name, Hole* koord, uint16_t count, unsigned char& ch,
                       JobFileDetails* details = nullptr);

// The job file with the holes in the order they stand, no question asked:
// a board's job, whose order the plan chose. The count is shown as
// write_job_file shows it.
Outcome write_job_file_in_order(Pc& pc, const char* name, const Hole* koord, uint16_t count,
                                JobFileDetails* details = nullptr);

}  // namespace vexul

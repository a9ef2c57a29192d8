// The execution loop: bores the job of vexul.tmp hole by hole, then moves the
// table back to (0, 0).
#pragma once

#include "job/dos_text.h"
#include "job/state.h"
#include "pc/pc.h"

namespace vexul {

enum class LoopEnd {
  normal,       // after the end pass
  cancel,       // ESC between holes
  input_ended,  // the keys ran out during a pause (reported)
  not_opened,   // vexul.tmp could not be opened for reading (reported)
};

// The holes the job file was written with, in its order: every line read
// back is checked against them before anything moves to it.
struct WrittenJob {
  const Hole* holes;
  uint16_t count;
};

// With written, a job file that no longer holds the lines written (changed,
// cut short or added to since) throws JobFileChanged before the move to the
// first line that differs, or at its end.
LoopEnd execution_loop(Pc& pc, JobState& job, const char* job_file_name, const WrittenJob* written = nullptr);

// Reads the next line of the job file into line (kLineMax + 1 characters),
// the way the loop reads it.
void read_job_line(DosText& in, char* line);

}  // namespace vexul

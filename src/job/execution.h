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

LoopEnd execution_loop(Pc& pc, JobState& job, const char* job_file_name);

// Reads the next line of the job file into line (kLineMax + 1 characters),
// the way the loop reads it.
void read_job_line(DosText& in, char* line);

}  // namespace vexul

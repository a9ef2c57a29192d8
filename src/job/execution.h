// The execution loop: bores the job of vexul.tmp hole by hole, then moves the
// table back to (0, 0).
#pragma once

#include "job/state.h"

namespace vexul {

enum class LoopEnd {
  normal,       // after the end pass
  cancel,       // ESC between holes
  input_ended,  // the keys ran out during a pause (reported)
  not_opened,   // vexul.tmp could not be opened for reading (reported)
};

LoopEnd execution_loop(Job& job, const char* job_file_name);

}  // namespace vexul

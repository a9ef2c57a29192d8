// The job as the fixed sequence of phases that one run of the program makes.
#pragma once

namespace vexul {

// Runs the program on the installed platform: argument test, calibration,
// configuration, start-up, screen, hole file, job file, resume, execution,
// end sequence. Returns the exit status; throws Stop on a signal.
int run_job(int argc, char** argv);

}  // namespace vexul

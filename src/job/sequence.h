// The job as the fixed sequence of phases that one run of the program makes.
#pragma once

#include "job/board.h"
#include "pc/pc.h"
#include "platform/folder_lock.h"

namespace vexul {

struct JobState;

// The usage text, for a start without a hole file.
extern const char* const kUsage;

// Runs the job on the PC for the hole file named, from the calibration to
// the end sequence (every phase after the argument test), and the one ending
// of every way out: what is left to do with the machine (the end sequence,
// or an alarm's ending), then the terminal put back, the machine released,
// the error reports written. Returns the exit status: 0 for a
// normal end or a cancel, 1 for a failure, 128 + the signal for a stop.
// The system's help in keeping time, when the PC has it, is asked for after
// the calibration and given back after the end sequence; its line stands
// after the job on a real machine, or when the system refused any of it.
// With a board, the argument names its plan: the board's jobs are bored in
// one run, each after its tool change. held: the job folder's lock, taken
// by the caller before it chose the PC and held past the run; without it
// the run takes the lock itself.
int run_job(Pc& pc, const char* argument, const Board* board = nullptr, const FolderLock* held = nullptr);

// Takes the lock of the job folder, the current directory, for one run: a
// refusal, naming the process, when another run holds it. The lock file
// goes through disk, which outlives the lock.
Outcome take_job_folder(Disk& disk, FolderLock& folder);

// The start-up phase alone, on the PC: "Wait...", the port start-up, every
// axis homed, the table out and homed again; the job's indices name the
// patterns the motors hold.
void start_up(Pc& pc, JobState& job);

}  // namespace vexul

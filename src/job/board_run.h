// The parts of a board's run that a hole file's run has not: the resume
// question for a board, the tool change before each job, and the board's
// row of the status window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/board.h"
#include "job/board_places.h"
#include "job/resume.h"
#include "job/run_record.h"
#include "job/state.h"
#include "pc/pc.h"
#include "platform/outcome.h"

namespace vexul {

// Where a board's run begins: the job (from 0) and the resume position in
// it (0: from its first hole).
struct BoardStart {
  size_t job = 0;
  uint16_t hole = 0;
};

// A plan made with other cof_pox and cof_poy than vexul.cfg's is refused
// naming both: they count hole-file units, so a plan made for another unit
// (or another machine) would bore every hole off its place. A plan made
// without settings cannot be told, and passes.
Outcome plan_fits_settings(const Board& board, const JobSettings& js, const char* config_file);

// The resume question of a board, from the places read before the run. The
// place of this plan, as it stands, is offered (Y goes on from its job and
// hole, N starts the board again); a place of this plan before it changed,
// or one whose job or hole lies past the plan's, is named and not asked
// about, and the board starts from its first job. Other plans' places are
// theirs. The prompt window then holds the key help.
void board_resume_phase(Pc& pc, const BoardPlaces& places, const Board& board, BoardStart& start,
                        unsigned char& ch);

// The job's hole file, from the bytes that were checked, into the hole
// table (its text lines echoed), and the job file in the plan's order.
Outcome load_board_job(Pc& pc, JobState& job, const BoardJob& board_job, const char* job_file);

// Before each job: the tool raised and homed, the table homed, the record
// written and logged, and the prompt naming the drill, its holes and the
// jobs left. Any key goes on; false for ESC. Throws InputEnded when the
// keys have run out.
bool tool_change(Pc& pc, JobState& job, RunRecords& records, const Board& board, size_t index);

// Row 10 of the status window in a board's run: the job among the jobs, the
// board's holes and those left, and the board's time left (this job's
// estimate once it has one, the plan's figures for the jobs to come).
void show_board_progress(Pc& pc, const JobState& job, const RunRecords& records);

}  // namespace vexul

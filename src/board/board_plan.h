// Reading a board's plan for a run: the plan that vexul-plan wrote, and
// every hole file it names, checked against the content hash the plan
// records, before anything moves.
#pragma once
#include <string>
#include <string_view>

#include "job/board.h"
#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul {

// The jobs of a plan's bytes into board (path and bytes of each hole file
// not yet read). A refusal names the field that is wrong.
Outcome parse_board_plan(std::string_view bytes, Board& board);

// Reads the plan at path and every hole file it names (beside the plan),
// each checked against its hash and against the machine's limits of a hole
// file. Every refusal names the file: missing, not a regular file, beyond the
// limits, or changed since the plan was written.
Outcome load_board(Disk& disk, const std::string& path, Board& board);

// A regular file whose first bytes are those of a plan; its start alone is
// read. A pipe, a FIFO or a name that cannot be opened is none.
bool names_a_plan(Disk& disk, const std::string& path);

// The program's argument: when it names a regular file whose content is a
// plan, is_board is set and the board loaded as load_board does. Anything
// else (a hole file, a pipe, a name that cannot be opened) is left for the
// hole file reader.
Outcome board_of_argument(Disk& disk, const std::string& path, Board& board, bool& is_board);

}  // namespace vexul

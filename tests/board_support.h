// The board of three drills that the whole-board tests share: its drill file,
// the machine settings it is bored with, and vexul-plan run on it in a
// scratch directory.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan_support.h"
#include "run_support.h"

namespace vexul::test {

// 0.6 mm: 7 holes, 0.8 mm: 9, 1.2 mm: 5, in millimetres, the drills listed
// largest first as a CAD tool may list them; the plan bores the smallest
// first. Every hole stands apart from every other by 2 mm or more, on
// multiples of 0.05 mm (the example settings' step grid).
std::string three_drill_board();

// One drill, 30 holes spread over 150 by 100 mm, none of them on the example
// settings' step grid: off it, their dropped fractions re-home the table as
// they would on a real board.
std::string spread_board();

// Settings of the default simulated machine in a move mode (xy_steps 0, 1
// or 2). unit_steps: each hole-file unit one step (cof_pox 4, cof_poy 8) and
// no re-homing, so each plunge stands exactly at (2 hx, hy) half steps;
// otherwise the example's 20 units a cycle: 5 units a full X step, 2.5 a
// half Y step.
std::string board_cfg(int xy_steps, bool unit_steps);

struct PlannedBoard {
  nlohmann::json plan;
  std::vector<std::string> files;                      // each job's hole file, in the plan's order
  std::vector<std::vector<std::pair<int, int>>> holes;  // each job's holes, hole-file units, in order
};

// The fixture of the whole-board tests.
class BoardTest : public PlanReadBackTest {
 protected:
  // Writes the board and the settings into dir and runs vexul-plan there
  // (with `args` before the drill file); the hole files are read back as
  // the machine reads them. drl: another drill file than three_drill_board's.
  PlannedBoard plan_board(const ScratchDir& dir, const std::string& cfg, std::vector<std::string> args = {},
                          const std::string& drl = "");
  // The plan of that name in dir, its hole files read back.
  PlannedBoard read_plan(const ScratchDir& dir, const std::string& plan);
};

}  // namespace vexul::test

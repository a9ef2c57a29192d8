// The shared three-drill board.
#include "board_support.h"

#include <cstdio>

namespace vexul::test {

std::string three_drill_board() {
  std::string drl = "M48\nMETRIC\nT1C1.2\nT2C0.6\nT3C0.8\n%\n";
  char line[64];
  drl += "T1\n";
  for (int i = 0; i < 5; ++i) {
    std::snprintf(line, sizeof line, "X%.2fY%.2f\n", 5.0 + 7.3 * i, 40.0 - 2.5 * i);
    drl += line;
  }
  drl += "T2\n";
  for (int i = 0; i < 7; ++i) {
    std::snprintf(line, sizeof line, "X%.2fY%.2f\n", 3.0 + 4.7 * i, 4.0 + (i % 3) * 6.1);
    drl += line;
  }
  drl += "T3\n";
  for (int i = 0; i < 9; ++i) {
    std::snprintf(line, sizeof line, "X%.2fY%.2f\n", 8.0 + 3.3 * (i % 3), 22.0 + 3.9 * (i / 3));
    drl += line;
  }
  return drl + "M30\n";
}

std::string spread_board() {
  std::string drl = "M48\nMETRIC\nT1C0.8\n%\nT1\n";
  char line[64];
  for (int i = 0; i < 30; ++i) {
    std::snprintf(line, sizeof line, "X%.3fY%.3f\n", 3 + (i * 37) % 150 + 0.013 * (i % 3),
                  3 + (i * 53) % 100 + 0.017 * (i % 4));
    drl += line;
  }
  return drl + "M30\n";
}

std::string board_cfg(int xy_steps, bool unit_steps) {
  return std::to_string(xy_steps) + (unit_steps ? " 4 8 0 0" : " 20 20 0.02 0.02") + "\n80 4 30 4 6\n10 4 4\n";
}

PlannedBoard BoardTest::plan_board(const ScratchDir& dir, const std::string& cfg, std::vector<std::string> args,
                                   const std::string& drl) {
  dir.write("board.drl", drl.empty() ? three_drill_board() : drl);
  dir.write("vexul.cfg", cfg);
  args.push_back("board.drl");
  const RunResult r = run_plan(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_plan(dir, "board.plan.json");
}

PlannedBoard BoardTest::read_plan(const ScratchDir& dir, const std::string& plan) {
  PlannedBoard b;
  b.plan = nlohmann::json::parse(dir.read(plan));
  for (const auto& job : b.plan["jobs"]) {
    b.files.push_back(job["file"].get<std::string>());
    const ReadBack back = read_back(dir.file(b.files.back()));
    EXPECT_TRUE(back.read) << back.message;
    b.holes.push_back(back.holes);
  }
  return b;
}

}  // namespace vexul::test

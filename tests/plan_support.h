// Running vexul-plan in a scratch directory and reading back what it wrote
// with the machine's own hole-file reader.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes.h"
#include "run_support.h"

namespace vexul::test {

inline const std::string kPlanBinary = VEXUL_BUILD_DIR "/vexul-plan";

inline RunResult run_plan(const ScratchDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.program = kPlanBinary;
  return run_vexul(dir, o);
}

struct MmPoint {
  double x = 0, y = 0;
};

// A hole file as the machine reads it: its holes, in hole-file units.
struct ReadBack {
  bool read = false;
  std::string message;  // why the machine refused it
  std::vector<std::pair<int, int>> holes;
};

// The machine's reader needs the platform (its echo window): tests that read
// hole files back derive from this fixture.
class PlanReadBackTest : public PlatformTest {
 protected:
  ReadBack read_back(const std::string& path);
  // Every hole of each job in plan.json, mapped back to the drill file's
  // millimetres through its "map".
  std::vector<std::vector<MmPoint>> jobs_in_mm(const ScratchDir& dir, const nlohmann::json& plan);
};

}  // namespace vexul::test

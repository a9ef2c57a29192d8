// Reading vexul-plan's output back as the machine reads it.
#include "plan_support.h"

#include <array>

#include "job/holes.h"

namespace vexul::test {

ReadBack PlanReadBackTest::read_back(const std::string& path) {
  static std::array<Hole, kMaxHoles> koord;
  uint16_t count = 0;
  ReadBack r;
  std::vector<std::string> echo;
  Disk disk;
  const Outcome read = read_hole_file(disk, path.c_str(), koord.data(), count, echo);
  r.read = read.ok();
  r.message = read.report();
  for (int i = 0; i < count; ++i) r.holes.emplace_back(koord[i].x, koord[i].y);
  return r;
}

std::vector<std::vector<MmPoint>> PlanReadBackTest::jobs_in_mm(const ScratchDir& dir, const nlohmann::json& plan) {
  const double a = plan["map"]["x"][0], b = plan["map"]["x"][1];
  const double c = plan["map"]["y"][0], d = plan["map"]["y"][1];
  std::vector<std::vector<MmPoint>> out;
  for (const auto& job : plan["jobs"]) {
    out.emplace_back();
    if (job["file"].is_null()) continue;
    const ReadBack r = read_back(dir.file(job["file"].get<std::string>()));
    EXPECT_TRUE(r.read) << job["file"] << ": " << r.message;
    for (auto [hx, hy] : r.holes) out.back().push_back({a + b * hx, c + d * hy});
  }
  return out;
}

}  // namespace vexul::test

// Fuzzing the machine file reader: a file is refused with its name and a key,
// or every value it gives stands in its range; and what the writer saves of
// an accepted file reads back the same.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "sim/machine_file.h"

namespace vexul::fuzz {
namespace {

using sim::MachineRecord;
using sim::Params;

constexpr int32_t kMaxTravel = 100000000;

bool is_table_pattern(int p) {
  if (p == sim::kNoPattern) return true;
  for (int table : {10, 2, 6, 4, 5, 1, 9, 8})
    if (p == table) return true;
  return false;
}

void check_ranges(const MachineRecord& rec) {
  const Params& p = rec.params;
  for (int32_t travel : {p.x_travel, p.y_travel, p.tool_travel}) FUZZ_CHECK(travel >= 1 && travel <= kMaxTravel);
  FUZZ_CHECK(p.beyond_switch >= 0 && p.beyond_switch <= kMaxTravel);
  FUZZ_CHECK(p.surface >= 1 && p.surface <= p.tool_travel);
  FUZZ_CHECK(p.sensor >= 1 && p.sensor <= p.tool_travel);
  FUZZ_CHECK(p.status_low <= 15);
  FUZZ_CHECK(p.start_x >= -p.beyond_switch && p.start_x <= p.x_travel);
  FUZZ_CHECK(p.start_y >= -p.beyond_switch && p.start_y <= p.y_travel);
  FUZZ_CHECK(p.start_tool >= -p.beyond_switch && p.start_tool <= p.tool_travel);
  for (int pat : {p.start_pattern_x, p.start_pattern_y, p.start_pattern_tool}) FUZZ_CHECK(is_table_pattern(pat));
  FUZZ_CHECK(rec.faults.size() <= sim::Machine::kFaultCap);
  for (const sim::Fault& f : rec.faults) {
    FUZZ_CHECK(f.motor >= 0 && f.motor < kMotorCount);
    FUZZ_CHECK(f.kind == "slip" || f.kind == "bad_pattern" || f.kind == "hard_stop" || f.kind == "dragged_tool");
  }
}

bool same_params(const Params& a, const Params& b) {
  return a.x_travel == b.x_travel && a.y_travel == b.y_travel && a.tool_travel == b.tool_travel &&
         a.beyond_switch == b.beyond_switch && a.surface == b.surface && a.sensor == b.sensor &&
         a.control_start == b.control_start && a.status_low == b.status_low && a.x_switch_dead == b.x_switch_dead &&
         a.y_switch_dead == b.y_switch_dead && a.top_switch_dead == b.top_switch_dead &&
         a.sensor_fault == b.sensor_fault && a.cut_after_writes == b.cut_after_writes && a.cut == b.cut &&
         a.start_x == b.start_x && a.start_y == b.start_y && a.start_tool == b.start_tool &&
         a.start_pattern_x == b.start_pattern_x && a.start_pattern_y == b.start_pattern_y &&
         a.start_pattern_tool == b.start_pattern_tool;
}

// A scratch file of this process, gone at its end.
const std::string& scratch_file() {
  static const std::string path = [] {
    char dir[] = "/tmp/vexul_fuzz_XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    static std::string made = dir;
    std::atexit([] {
      ::unlink((made + "/m.json").c_str());
      ::rmdir(made.c_str());
    });
    return made + "/m.json";
  }();
  return path;
}

void check_round_trip(const MachineRecord& rec) {
  Disk disk;
  sim::MachineFileWriter writer(disk, scratch_file());
  for (const sim::Plunge& p : rec.plunges) writer.add_plunge(p);
  for (const sim::Fault& f : rec.faults) writer.add_fault(f);
  FUZZ_CHECK(writer.save(rec.params, rec.faults_dropped).ok());
  MachineRecord back;
  FUZZ_CHECK(sim::read_machine_file(disk, scratch_file(), back).ok());
  FUZZ_CHECK(same_params(rec.params, back.params));
  FUZZ_CHECK(back.faults_dropped == rec.faults_dropped);
  FUZZ_CHECK(back.plunges.size() == rec.plunges.size());
  for (size_t i = 0; i < rec.plunges.size(); ++i)
    FUZZ_CHECK(back.plunges[i].x == rec.plunges[i].x && back.plunges[i].y == rec.plunges[i].y);
  FUZZ_CHECK(back.faults.size() == rec.faults.size());
  for (size_t i = 0; i < rec.faults.size(); ++i) {
    const sim::Fault &a = rec.faults[i], &b = back.faults[i];
    FUZZ_CHECK(a.kind == b.kind && a.motor == b.motor && a.x == b.x && a.y == b.y && a.tool == b.tool &&
               a.detail == b.detail);
  }
}

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  MachineRecord rec;
  if (const vexul::Outcome parsed = vexul::sim::parse_machine_file(text, "m.json", rec); !parsed.ok()) {
    const std::string what = parsed.report();
    FUZZ_CHECK(what.rfind("machine file m.json: ", 0) == 0 && what.size() > std::string("machine file m.json: ").size());
    return 0;
  }
  check_ranges(rec);
  check_round_trip(rec);
  return 0;
}

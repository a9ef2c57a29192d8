// The fixed runs whose whole traffic is kept in tests/traces: every way a run
// moves the machine, ends or is refused. The test and the runner that makes
// the traces share this table.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace vexul::trace {

// The machine of every run, written out field by field: the traces must not
// change when the simulated machine's defaults do. Each home switch trips at
// position 0 of its axis, at phase 0 of its rotor.
inline sim::Params machine() {
  sim::Params p;
  p.x_travel = 40000;
  p.y_travel = 40000;
  p.tool_travel = 400;
  p.beyond_switch = 20;
  p.x_switch_phase = 0;
  p.y_switch_phase = 0;
  p.tool_switch_phase = 0;
  p.surface = 200;
  p.sensor = 260;
  p.control_start = 0x0C;
  p.status_low = 0x07;
  p.x_switch_dead = false;
  p.y_switch_dead = false;
  p.top_switch_dead = false;
  p.sensor_fault = sim::SensorFault::none;
  p.cut_after_writes = 0;
  p.cut = sim::Cut::power;
  p.start_period_us = 500;
  p.fastest_period_us = 100;
  p.acceleration_us = 200;
  p.start_x = 0;
  p.start_y = 0;
  p.start_tool = 0;
  p.start_pattern_x = sim::kNoPattern;
  p.start_pattern_y = sim::kNoPattern;
  p.start_pattern_tool = sim::kNoPattern;
  p.start_time_ns = 0;
  return p;
}

// The settings most runs take: X and Y 20 units to 4 full or 8 half steps,
// thresholds of 0.02, descents of 80 full and 30 half steps.
constexpr const char* kSettings = "1 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n";
constexpr const char* kHoles = "X+01012Y+00507\nX+01030Y+00520\nX+01041Y+00497\n";

struct Case {
  std::string name;
  std::string settings = kSettings;  // vexul.cfg; "-": none
  std::string holes = kHoles;        // board.drl; "-": none
  std::string resume = "-";          // vexul.pos; "-": none
  std::string keys;
  sim::Params machine = trace::machine();
  std::vector<std::string> args = {"board.drl"};
  bool real_machine = false;  // resume writes reach the disk; the late-step line
  // Run by the program itself, not the runner: a refusal before the PC is
  // had. Only the status, the output and the files are kept.
  bool whole_program = false;
  std::map<std::string, std::string> env;
  std::vector<std::string> directories;  // made in the run's folder beforehand
};

inline sim::Params with(void (*change)(sim::Params&)) {
  sim::Params p = machine();
  change(p);
  return p;
}

inline std::vector<Case> cases() {
  std::vector<Case> c;
  auto add = [&c](Case k) { c.push_back(std::move(k)); };
  // The move modes: one pass with the whole counts, one step per axis and
  // pass, and the one-pass move of mode 1 where an axis stands still.
  add({"mode_0", "0 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n", kHoles, "-", "N"});
  add({"mode_1", kSettings, "X+01012Y+00507\nX+01012Y+00520\nX+01041Y+00520\nX+01041Y+00497\n", "-", "N"});
  add({"mode_2", "2 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n", kHoles, "-", "N"});
  // A mode above 2 steps in turn whether or not an axis stands still.
  add({"mode_5", "5 20 20 0.02 0.02 80 4 30 4 6 10 4 4\n",
       "X+01012Y+00507\nX+01012Y+00520\nX+01041Y+00520\nX+01041Y+00497\n", "-", "N"});
  // Every period, ramp, travel and threshold its own, so that no axis or
  // descent can take another's setting unseen.
  add({"settings_all_differ", "1 25 15 0.02 0.03 80 5 30 3 8 12 3 5\n", kHoles, "-", "N"});
  add({"ordered", kSettings, "X+01041Y+00497\nX+00012Y+00907\nX+01012Y+00507\nX+00030Y+00020\n", "-", "Y"});
  add({"echo_lines", kSettings, "M48\nX+01012Y+00507\n; a note\nY+00300\nX+00700\nM30\n", "-", "N"});
  // Thresholds so small that every hole re-homes both axes.
  add({"rehome_both", "1 7 13 0.0001 0.0001 80 4 30 4 6 10 4 4\n", kHoles, "-", "N"});
  // Far enough out that each re-homing's fast move runs, Y's too, then ESC
  // at the second hole: the end sequence's homings run theirs from the
  // travel of that hole.
  add({"fast_homing", "1 7 13 0.0001 0.0001 80 4 30 4 6 10 4 4\n",
       "X+01012Y+03000\nX+01030Y+03020\nX+01041Y+02997\n", "-", "Na\x1b"});
  add({"resume", kSettings, kHoles, "2", "NY"});
  add({"resume_declined", kSettings, kHoles, "2", "NN"});
  add({"resume_rehome", "1 7 13 0.0001 0.0001 80 4 30 4 6 10 4 4\n", kHoles, "3", "NY"});
  add({"order_cut_short", kSettings, "X+01041Y+00497\nX+00012Y+00907\nX+01012Y+00507\nX+00030Y+00020\n", "-",
       "Y\x1b"});
  add({"cancel_at_first_hole", kSettings, kHoles, "-", "N\x1b"});
  add({"cancel_at_end_pass", kSettings, kHoles, "-", "Nabc\x1b"});
  add({"pause", kSettings, kHoles, "-", "NabcPx"});
  add({"keys_ran_out_at_resume", kSettings, kHoles, "2", "Nabc"});
  add({"keys_ran_out_in_pause", kSettings, kHoles, "-", "NabcP"});
  add({"keys_ran_out_at_order", kSettings, kHoles, "-", ""});
  add({"real_machine", kSettings, kHoles, "-", "N"});
  c.back().real_machine = true;
  // The alarms.
  add({"sensor_never", kSettings, kHoles, "2", "NY", with([](sim::Params& p) {
         p.sensor_fault = sim::SensorFault::never;
       })});
  add({"sensor_always", kSettings, kHoles, "-", "N", with([](sim::Params& p) {
         p.sensor_fault = sim::SensorFault::always;
       })});
  add({"x_switch_dead", kSettings, kHoles, "7", "NY", with([](sim::Params& p) {
         p.x_switch_dead = true;
         p.start_x = 300;
         p.start_y = 500;
         p.start_tool = 40;
       })});
  add({"y_switch_dead", kSettings, kHoles, "7", "NY", with([](sim::Params& p) {
         p.y_switch_dead = true;
         p.start_x = 300;
         p.start_y = 500;
         p.start_tool = 40;
       })});
  add({"top_switch_dead", kSettings, kHoles, "7", "NY", with([](sim::Params& p) {
         p.top_switch_dead = true;
         p.start_x = 300;
         p.start_y = 500;
         p.start_tool = 40;
       })});
  add({"x_switch_dead_at_rehome", "1 7 13 0.0001 0.0001 80 4 30 4 6 10 4 4\n", kHoles, "-", "N",
       with([](sim::Params& p) { p.x_switch_dead = true; })});
  // A Ctrl-C in the middle of the job.
  add({"ctrl_c", kSettings, kHoles, "-", "N", with([](sim::Params& p) {
         p.cut_after_writes = 3000;
         p.cut = sim::Cut::ctrl_c;
       })});
  add({"ctrl_c_in_the_job", kSettings, kHoles, "-", "N", with([](sim::Params& p) {
         p.cut_after_writes = 25000;
         p.cut = sim::Cut::ctrl_c;
       })});
  // The refusals.
  add({"settings_missing", "-", kHoles, "-", "N"});
  add({"settings_refused", "1 20 20 0.02 0.02 80 4 30 4 6 0 4 4\n", kHoles, "-", "N"});
  add({"settings_folder", "-", kHoles, "-", "N"});
  c.back().directories = {"vexul.cfg"};
  add({"hole_file_missing", kSettings, "-", "-", "N"});
  add({"hole_file_refused", kSettings, "X+01012Y+00507\nX+0101234567890123Y+1\n", "-", "N"});
  add({"job_file_folder", kSettings, kHoles, "-", "N"});
  c.back().directories = {"vexul.tmp"};
  add({"resume_file_folder", kSettings, kHoles, "-", "N"});
  c.back().directories = {"vexul.pos"};
  add({"usage", kSettings, kHoles, "-", ""});
  c.back().args = {};
  c.back().whole_program = true;
  add({"clock_refused", kSettings, kHoles, "-", "N"});
  c.back().whole_program = true;
  c.back().env = {{"VEXUL_CLOCK", "fast"}};
  add({"port_refused", kSettings, kHoles, "-", "N"});
  c.back().whole_program = true;
  c.back().env = {{"VEXUL_PORT", "lpt1"}};
  return c;
}

}  // namespace vexul::trace

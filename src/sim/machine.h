// The simulated machine behind the parallel port: three stepper rotors that
// follow the patterns latched from the data lines, the switches and the
// sensor on the status lines, and the board that records where the tool went down.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/motor.h"
#include "platform/outcome.h"
#include "platform/port.h"

namespace vexul::sim {

// The motors (platform/motor.h), which the select code on the data lines
// names: 16 Y, 32 X, 48 the tool.

// The number the machine file gives a motor, in the order of the select
// codes: 0 Y, 1 X, 2 the tool; and the motor of such a number.
int file_number(int motor);
int motor_of_file_number(int number);

// A motor with no pattern latched since the machine was switched on.
constexpr int kNoPattern = -1;

enum class SensorFault { none, never, always };

// An interruption of the run from outside the program, after a number of
// data writes: the power fails (SIGKILL: nothing more is saved, the file
// keeps what the last plunge saved) or the operator presses Ctrl-C (SIGINT).
enum class Cut { power, ctrl_c };

// Every position is in half steps of the axis's motor, counted from its home
// switch: positive away from it for X and Y, downwards for the tool.
struct Params {
  int32_t x_travel = 40000;  // home switch to the far hard stop
  int32_t y_travel = 40000;
  int32_t tool_travel = 400;
  int32_t beyond_switch = 20;  // home switch to the near hard stop, every axis
  // Where each home switch trips in its rotor's cycle of eight patterns: the
  // electrical position, in half steps 0-7 (0 is pattern 10), of the rotor
  // standing at the switch; a rotor p half steps from its switch stands at
  // (phase + p) mod 8. X and the tool home in full steps, so on an odd phase
  // they come home half a step beyond their switch. Not 0 here: a homing
  // that ends on a wrong index or step mode shows as it would on a machine.
  int32_t x_switch_phase = 4;
  int32_t y_switch_phase = 3;
  int32_t tool_switch_phase = 2;
  int32_t surface = 200;       // the tool is in the board from this depth on
  int32_t sensor = 260;        // the plunge-end sensor answers from this depth on
  uint8_t control_start = 0x0C;
  // What status bits 0-3 read. Not 0, so that a reader that looks at more
  // than its own bit sees the difference.
  uint8_t status_low = 0x07;

  // Injected faults: a dead switch never reports; the sensor can be dead or stuck.
  bool x_switch_dead = false;
  bool y_switch_dead = false;
  bool top_switch_dead = false;
  SensorFault sensor_fault = SensorFault::none;
  uint64_t cut_after_writes = 0;  // 0: never
  Cut cut = Cut::power;

  // What each rotor can follow, in microseconds between two steps (a step
  // being a pattern that moves the rotor, one half step or two). A period of
  // start_period_us or longer is always followed: the rotor starts from
  // standstill at that rate. A shorter period is followed only when it is no
  // shorter than fastest_period_us and at most acceleration_us shorter than
  // the period before it. 0 in all three: the rotor follows any rate.
  int32_t start_period_us = 500;
  int32_t fastest_period_us = 100;
  int32_t acceleration_us = 200;

  // Where the machine stands when switched on, and the pattern each motor
  // holds from before (kNoPattern, or one of the eight table patterns).
  int32_t start_x = 0, start_y = 0, start_tool = 0;
  int start_pattern_x = kNoPattern, start_pattern_y = kNoPattern, start_pattern_tool = kNoPattern;
  // The machine's own time when switched on: what its earlier runs used.
  int64_t start_time_ns = 0;
};

// A plunge's time is not known (a record from before times were kept).
constexpr int64_t kNoTime = -1;

// The tool reached the board's surface with the table at (x, y), at the
// machine's time t_ns.
struct Plunge {
  int32_t x, y;
  int64_t t_ns = kNoTime;
};

// kind: "slip" (detail: the pattern distance, 3, -3 or 4), "bad_pattern"
// (detail: the pattern), "hard_stop" (detail: the half steps the stop held
// back, signed), "dragged_tool" (detail: the half steps X or Y moved with the
// tool in the board) or "stall" (detail: the period asked, ns: the step came
// too soon and the rotor did not follow). x, y, tool: the positions at the
// latch that caused it. before_homing: a slip of a rotor that its latch held
// from an earlier run, before the program had brought the axis onto its
// switch in this one (a pattern the rotor took, then the switch read
// closed): the rotor did jump, but the program held no count of it yet, and
// the homing that follows finds the switch wherever the rotor stands. A
// switch read before any step counts for nothing: the program does not yet
// know which pattern holds the rotor there.
struct Fault {
  std::string kind;
  int motor;
  int32_t x, y, tool;
  int32_t detail;
  bool before_homing = false;
};

class MachineFileWriter;
class Timeline;

class Machine : public vexul::PortBackend {
 public:
  // The first kFaultCap faults are kept; later ones are only counted.
  static constexpr size_t kFaultCap = 1000;

  // The machine's time runs on clock while the program drives it.
  explicit Machine(Clock& clock, const Params& p = Params{});
  // Loads the machine file into machine, or creates it with the defaults
  // when it is missing. A file that cannot be used is left as it is, the
  // outcome naming the file and the key.
  static Outcome open(Clock& clock, const std::string& path, std::unique_ptr<Machine>& machine);
  ~Machine() override;  // saves when file-backed; reports a failure on stderr

  // Replaces the file atomically (temporary file in the same directory, then
  // rename), so a killed run leaves the old or the new file, never a torn
  // one. Does nothing without a file.
  Outcome save();

  void write_data(uint8_t value) override;
  uint8_t read_status() override;
  // The status lines as the machine drives them now, without the program
  // reading them (a reading counts: it tells the program where a switch is).
  uint8_t status() const;
  uint8_t read_control() override;
  void write_control(uint8_t value) override;

  int32_t x() const { return pos_[kMotorX]; }
  int32_t y() const { return pos_[kMotorY]; }
  int32_t tool() const { return pos_[kMotorTool]; }
  // The table pattern motor m holds, or kNoPattern.
  int pattern(int motor) const { return latched_[motor]; }
  // Where motor m's rotor stands in its cycle: the electrical position 0-7
  // of the pattern that holds it there (pattern 10 at 0, 2 at 1, ...).
  int phase(int motor) const;
  const std::vector<Plunge>& plunges() const { return plunges_; }
  const std::vector<Fault>& faults() const { return faults_; }
  uint64_t faults_dropped() const { return faults_dropped_; }
  // The machine's time at the last data write: the time it was switched on
  // with, and its clock's time since this run's first data write.
  int64_t time_ns() const { return now_ns_; }
  const Params& params() const { return params_; }
  // The machine as it stands now, in the form it is switched on with.
  Params now() const;
  // Every pattern a motor takes from now on goes on the timeline too.
  void record_timeline(std::unique_ptr<Timeline> timeline);

 private:
  // The time between two steps of a rotor, and the period of its last step;
  // kStandstill: no step since switch-on, or the rotor stalled.
  struct Rotor {
    int64_t last_step_ns;
    int64_t period_ns;
  };
  static constexpr int64_t kStandstill = INT64_MAX;

  void tick();
  void take_pattern(int motor, unsigned pattern);
  bool follows(int motor);
  void move(int motor, int32_t half_steps);
  void record(const char* kind, int motor, int32_t detail, bool before_homing = false);
  void record_plunge();
  void save_quietly();

  Clock& clock_;
  Params params_;
  int32_t pos_[kMotorCount];
  int32_t switch_phase_[kMotorCount];
  int32_t low_stop_[kMotorCount];
  int32_t high_stop_[kMotorCount];
  int latched_[kMotorCount];
  // The rotor took a pattern of this run (anything but a tie of four), so the
  // program's pattern is the one that holds it; then the program read the
  // axis's switch closed: it holds a count of the axis from there.
  bool taken_[kMotorCount] = {};
  bool switch_seen_[kMotorCount] = {};
  Rotor rotors_[kMotorCount];
  uint8_t control_;
  int64_t now_ns_;
  int64_t clock_zero_ns_ = 0;  // its clock at this run's first data write
  bool clock_started_ = false;
  std::vector<Plunge> plunges_;
  std::vector<Fault> faults_;
  uint64_t faults_dropped_ = 0;
  bool run_begun_ = false;  // a program has written to the port since the file was opened
  void begin_run();
  uint64_t writes_ = 0;
  // The machine keeps its file on a disk of its own: it is the machine's
  // state, not a file of the program that drives it.
  Disk disk_;
  std::unique_ptr<MachineFileWriter> file_;
  std::unique_ptr<Timeline> timeline_;
  bool save_failure_reported_ = false;
};

// The machine for the program: the file named by VEXUL_MACHINE when that is
// set (see Machine::open), else the default machine with no file.
Outcome machine_from_env(Clock& clock, std::unique_ptr<Machine>& machine);

}  // namespace vexul::sim

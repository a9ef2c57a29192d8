// The model of the machine: latching, rotors, hard stops, switches, sensor
// and board. It decodes the port bytes itself, as the machine's electronics do.
#include "sim/machine.h"

#include <csignal>

#include <cstdio>
#include <cstdlib>

#include "sim/machine_file.h"
#include "sim/timeline.h"

namespace vexul::sim {
namespace {

// Data register: bits 0-3 the coil pattern, bits 4-6 the select code, bit
// 7 unwired. The motor each select code names:
//   code    0    1    2    3     4-7
//   motor   -    Y    X    tool  -
constexpr unsigned kPatternMask = 0x0F;
constexpr unsigned kSelectShift = 4;
constexpr unsigned kSelectMask = 0x07;
constexpr int kNoMotor = -1;
constexpr int kMotorOfSelect[8] = {kNoMotor, kMotorY, kMotorX, kMotorTool, kNoMotor, kNoMotor, kNoMotor, kNoMotor};

// Status register lines, at the levels the machine drives them.
constexpr uint8_t kTopSwitchAway = 0x10;  // bit 4: 1 while the tool is below its top switch
constexpr uint8_t kSensorAnswers = 0x20;  // bit 5: 1 while the tool is at the sensor depth or deeper
constexpr uint8_t kXSwitchAway = 0x40;    // bit 6: 1 while X is off its switch
constexpr uint8_t kYSwitchAway = 0x80;    // bit 7: 1 while Y is off its switch
constexpr uint8_t kStatusLowMask = 0x0F;

// The eight coil patterns a rotor locks to, 45 electrical degrees apart:
//   electrical position  0   1   2   3   4   5   6   7
//   pattern             10   2   6   4   5   1   9   8
// A rotor at position p (half steps from its switch) stands at electrical
// position (switch phase + p) mod 8. The table below maps a pattern back to
// its position; -1: no such pattern (0, 3, 7, 11-15), which pulls the rotor
// to no position.
constexpr int kElectrical[16] = {-1, 5, 1, -1, 3, 4, 2, -1, 7, 6, 0, -1, -1, -1, -1, -1};

// From -3 to 4: a rotor goes the short way, and four away is a tie.
int distance(int from, int to) {
  const int d = (to - from) & 7;
  return d > 4 ? d - 8 : d;
}

}  // namespace

namespace {

// The motors by their number in the machine file:
//   number  0  1  2
//   motor   Y  X  tool
constexpr int kMotorOfNumber[kMotorCount] = {kMotorY, kMotorX, kMotorTool};

}  // namespace

int motor_of_file_number(int number) { return kMotorOfNumber[number]; }

int file_number(int motor) {
  for (int n = 0; n < kMotorCount; ++n)
    if (kMotorOfNumber[n] == motor) return n;
  return -1;
}

Machine::Machine(Clock& clock, const Params& p)
    : clock_(clock),
      params_(p),
      pos_{p.start_x, p.start_y, p.start_tool},
      switch_phase_{p.x_switch_phase, p.y_switch_phase, p.tool_switch_phase},
      low_stop_{-p.beyond_switch, -p.beyond_switch, -p.beyond_switch},
      high_stop_{p.x_travel, p.y_travel, p.tool_travel},
      latched_{p.start_pattern_x, p.start_pattern_y, p.start_pattern_tool},
      rotors_{{kStandstill, kStandstill}, {kStandstill, kStandstill}, {kStandstill, kStandstill}},
      control_(p.control_start),
      now_ns_(p.start_time_ns) {
  plunges_.reserve(10000);
  faults_.reserve(kFaultCap);
}

Machine::~Machine() {
  if (file_) save_quietly();
}

Outcome Machine::open(Clock& clock, const std::string& path, std::unique_ptr<Machine>& machine) {
  Disk disk;  // as the machine's own
  const bool exists = machine_file_exists(disk, path);
  MachineRecord rec;
  if (exists)
    if (Outcome read = read_machine_file(disk, path, rec); !read.ok()) return read;
  auto m = std::make_unique<Machine>(clock, rec.params);
  m->file_ = std::make_unique<MachineFileWriter>(m->disk_, path);
  for (const Plunge& p : rec.plunges) {
    m->plunges_.push_back(p);
    m->file_->add_plunge(p);
  }
  for (const Fault& f : rec.faults) {
    m->faults_.push_back(f);
    m->file_->add_fault(f);
  }
  m->faults_dropped_ = rec.faults_dropped;
  for (const RunStart& r : rec.runs) m->file_->add_run(r);
  if (!exists) {
    if (Outcome saved = m->save(); !saved.ok()) {
      m->file_.reset();  // nothing to save at the way out either
      return saved;
    }
  }
  machine = std::move(m);
  return Outcome();
}

Params Machine::now() const {
  Params p = params_;
  p.start_x = x();
  p.start_y = y();
  p.start_tool = tool();
  p.start_pattern_x = latched_[kMotorX];
  p.start_pattern_y = latched_[kMotorY];
  p.start_pattern_tool = latched_[kMotorTool];
  p.control_start = control_;  // the port keeps its lines until the next run
  p.start_time_ns = now_ns_;
  return p;
}

void Machine::record_timeline(std::unique_ptr<Timeline> timeline) { timeline_ = std::move(timeline); }

Outcome Machine::save() { return file_ ? file_->save(now(), faults_dropped_) : Outcome(); }

// A failed save must not stop the port: the port has no error path, and the
// run's own end saves again. The operator hears of it once.
void Machine::save_quietly() {
  const Outcome saved = save();
  if (saved.ok()) return;
  if (!save_failure_reported_) std::fprintf(stderr, "vexul: %s\n", saved.report().c_str());
  save_failure_reported_ = true;
}

// The machine's clock runs while the program drives it: from this run's first
// data write on, it goes on from the time it was switched on with.
void Machine::tick() {
  const int64_t now = clock_.monotonic_ns();
  if (!clock_started_) {
    clock_zero_ns_ = now;
    clock_started_ = true;
  }
  now_ns_ = params_.start_time_ns + (now - clock_zero_ns_);
}

// A program's run on the machine begins with its first write to the port
// (one that is refused before touching it leaves no run): a picture can
// judge it apart from the runs before.
void Machine::begin_run() {
  if (run_begun_ || !file_) return;
  run_begun_ = true;
  file_->add_run({plunges_.size(), faults_.size(), faults_dropped_});
}

void Machine::write_data(uint8_t value) {
  begin_run();
  tick();
  if (params_.cut_after_writes != 0 && ++writes_ == params_.cut_after_writes)
    std::raise(params_.cut == Cut::power ? SIGKILL : SIGINT);
  const unsigned select = (value >> kSelectShift) & kSelectMask;
  if (kMotorOfSelect[select] == kNoMotor) return;
  // The timeline names a motor as the select code does: 0 Y, 1 X, 2 tool.
  if (timeline_) timeline_->taken(now_ns_ - params_.start_time_ns, static_cast<int>(select) - 1, value & kPatternMask);
  take_pattern(kMotorOfSelect[select], value & kPatternMask);
}

// The rotor goes to the nearest position of the new pattern, measured from
// where it stands (not from the pattern it held: against a hard stop or after
// a stall the two differ). Three away pulls it the short way but loses the
// count; four away pulls both ways at once and it stays. Only the first
// pattern after switching on, with the rotor held by nothing, goes up to four
// without loss. A pattern that comes too soon after the last step is not
// followed at all: the rotor stalls where it stands.
void Machine::take_pattern(int motor, unsigned pattern) {
  const int target = kElectrical[pattern];
  if (target < 0) {
    record("bad_pattern", motor, static_cast<int32_t>(pattern));
    return;
  }
  const int d = distance(phase(motor), target);
  const bool held = latched_[motor] != kNoPattern;
  latched_[motor] = static_cast<int>(pattern);
  if (d == 0) {
    taken_[motor] = true;
    return;
  }
  if (held && d == 4) {
    record("slip", motor, d, !switch_seen_[motor]);
    return;
  }
  taken_[motor] = true;
  if (!follows(motor)) return;
  if (held && (d == 3 || d == -3)) record("slip", motor, d, !switch_seen_[motor]);
  move(motor, d);
}

int Machine::phase(int motor) const {
  return static_cast<int>(static_cast<uint32_t>(switch_phase_[motor] + pos_[motor]) & 7u);
}

// A period of the start period or longer is always followed; a shorter one
// only from a rotor already running, no shorter than the fastest period and
// at most the acceleration shorter than the period before. A stalled rotor
// stands still: it starts again only at the start period.
bool Machine::follows(int motor) {
  Rotor& r = rotors_[motor];
  const int64_t period = r.last_step_ns == kStandstill ? kStandstill : now_ns_ - r.last_step_ns;
  const int64_t start = int64_t{params_.start_period_us} * 1000;
  const int64_t fastest = int64_t{params_.fastest_period_us} * 1000;
  const int64_t acceleration = int64_t{params_.acceleration_us} * 1000;
  const bool ok = period >= start || (period >= fastest && period >= r.period_ns - acceleration);
  r.last_step_ns = now_ns_;
  r.period_ns = ok ? period : kStandstill;
  if (!ok) record("stall", motor, static_cast<int32_t>(period));
  return ok;
}

void Machine::move(int motor, int32_t half_steps) {
  const int32_t from = pos_[motor];
  int32_t to = from + half_steps;
  if (to < low_stop_[motor] || to > high_stop_[motor]) {
    const int32_t stop = to < low_stop_[motor] ? low_stop_[motor] : high_stop_[motor];
    record("hard_stop", motor, to - stop);
    to = stop;
  }
  if (to == from) return;
  if (motor != kMotorTool) {
    if (tool() >= params_.surface) record("dragged_tool", motor, to - from);
    pos_[motor] = to;
    return;
  }
  pos_[motor] = to;
  if (from < params_.surface && to >= params_.surface) record_plunge();
}

// The file is written inside the port write that made the plunge, so a run
// killed right after it still leaves the hole on record.
void Machine::record_plunge() {
  const Plunge p{x(), y(), now_ns_};
  plunges_.push_back(p);
  if (file_) {
    file_->add_plunge(p);
    save_quietly();
  }
}

void Machine::record(const char* kind, int motor, int32_t detail, bool before_homing) {
  if (faults_.size() >= kFaultCap) {
    ++faults_dropped_;
    return;
  }
  faults_.push_back(Fault{kind, motor, x(), y(), tool(), detail, before_homing});
  if (file_) file_->add_fault(faults_.back());
}

uint8_t Machine::status() const {
  uint8_t s = params_.status_low & kStatusLowMask;
  if (x() > 0 || params_.x_switch_dead) s |= kXSwitchAway;
  if (y() > 0 || params_.y_switch_dead) s |= kYSwitchAway;
  if (tool() > 0 || params_.top_switch_dead) s |= kTopSwitchAway;
  const bool deep = tool() >= params_.sensor;
  if (params_.sensor_fault == SensorFault::always || (deep && params_.sensor_fault == SensorFault::none))
    s |= kSensorAnswers;
  return s;
}

uint8_t Machine::read_status() {
  const uint8_t s = status();
  switch_seen_[kMotorX] = switch_seen_[kMotorX] || (taken_[kMotorX] && (s & kXSwitchAway) == 0);
  switch_seen_[kMotorY] = switch_seen_[kMotorY] || (taken_[kMotorY] && (s & kYSwitchAway) == 0);
  switch_seen_[kMotorTool] = switch_seen_[kMotorTool] || (taken_[kMotorTool] && (s & kTopSwitchAway) == 0);
  return s;
}

uint8_t Machine::read_control() { return control_; }

void Machine::write_control(uint8_t value) {
  begin_run();
  control_ = value;
}

Outcome machine_from_env(Clock& clock, std::unique_ptr<Machine>& machine) {
  std::unique_ptr<Timeline> timeline;
  const char* timeline_path = std::getenv("VEXUL_TIMELINE");
  Disk disk;  // the machine's, as its own file's
  if (timeline_path != nullptr && *timeline_path != '\0')
    if (Outcome opened = Timeline::open(disk, timeline_path, timeline); !opened.ok()) return opened;
  const char* path = std::getenv("VEXUL_MACHINE");
  if (path != nullptr && *path != '\0') {
    if (Outcome opened = Machine::open(clock, path, machine); !opened.ok()) return opened;
  } else {
    machine = std::make_unique<Machine>(clock);
  }
  if (timeline) machine->record_timeline(std::move(timeline));
  return Outcome();
}

}  // namespace vexul::sim

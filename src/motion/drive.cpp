// The stepper drive: phase tables, the step strobe and the ramped step loop,
// and the conversion of the tool axis's phase index between step modes.
#include "motion/drive.h"

#include <cmath>
#include <vector>

#include "console/delay.h"
#include "motion/late_steps.h"
#include "motion/wiring.h"
#include "platform/stop.h"

namespace vexul {

namespace {

// Full step, two coils on at every position:
//   index    0  1  2  3
//   pattern 10  6  5  9
//   coils  13 12 02 03   (data bits set)
constexpr uint8_t dataf[4] = {10, 6, 5, 9};

// Half step, two coils and one coil in turn; entry 2k is full-step entry k:
//   index    0  1  2  3  4  5  6  7
//   pattern 10  2  6  4  5  1  9  8
//   coils  13  1 12  2 02  0 03  3   (data bits set)
constexpr uint8_t datah[8] = {10, 2, 6, 4, 5, 1, 9, 8};

// Select values by motor; the machine latches the pattern of the motor
// whose code stands on data bits 4-6 (1 Y, 2 X, 3 the tool). Row 1 is row 0
// complemented.
//   motor     X    Y  tool
//   OR       32   16   48
//   AND     223  239  207
constexpr uint8_t maska[2][kMotorCount] = {{32, 16, 48}, {223, 239, 207}};

constexpr int16_t kFullPhases = 4;
constexpr int16_t kHalfPhases = 8;

bool is_half(char half_full) { return half_full == kHalfStep; }

// Brings any index into 0..phases-1 by a floor modulo, so that the wrap
// tests below always keep the index inside its table.
int16_t normalise(int16_t index, int16_t phases) {
  int16_t r = static_cast<int16_t>(index % phases);
  return static_cast<int16_t>(r < 0 ? r + phases : r);
}

// Pattern P, then P with the motor's select code, then P again: three writes
// back to back, the select pulse one port write long.
void strobe(PortBackend& port, uint8_t pattern, Motor nomdvig) {
  const uint8_t selected = static_cast<uint8_t>(pattern | maska[0][nomdvig]);
  port.strobe(pattern, selected, static_cast<uint8_t>(selected & maska[1][nomdvig]));
}

// The deadlines of one call's steps on the monotonic clock. Each step is due
// one period after the deadline of the step before it, so small lateness
// never adds up; after a late step the period counts from its real start, so
// a held-up motor never gets a burst of steps that catch up.
//
// The wait after a call's first step keeps no deadline: the motor stood
// before that step, and a second step that comes late leaves it standing a
// little longer, which it follows at the call's start period as it followed
// the first. That wait only sleeps (no CPU spent spinning for it), the second
// step is not measured, and the period after it counts from its real start,
// so no later, faster period is shortened by the first wait's lateness.
class StepDeadlines {
 public:
  StepDeadlines(Clock& clock, LateSteps& late, double cycle3) : clock_(clock), late_(late), cycle3_(cycle3) {}
  // Just before a strobe: measures the step against its deadline.
  void step_starts() {
    const int64_t start = clock_.monotonic_ns();
    base_ = start;
    if (!due_ || !kept_) return;
    const int64_t lateness = start - deadline_;
    note_step(late_, lateness, period_ns_);
    if (lateness <= late_threshold_ns(period_ns_)) base_ = deadline_;
  }
  // The wait behind a strobe, t delay units long.
  void wait(double t) {
    period_ns_ = delay_ns(t, cycle3_);
    due_ = period_ns_ > 0;
    if (!due_) return;  // a period of 0 or less: no wait, no deadline
    check_stop();
    deadline_ = base_ + period_ns_;
    kept_ = waits_++ > 0;
    if (kept_) {
      clock_.wait_until_ns(deadline_);
    } else {
      clock_.sleep_until_ns(deadline_);
    }
  }
  // After the last wait: the next step, of whatever call, is due now.
  void call_ends() {
    if (due_ && kept_) note_step(late_, clock_.monotonic_ns() - deadline_, period_ns_);
  }

 private:
  Clock& clock_;
  LateSteps& late_;
  double cycle3_;  // the delay's scale
  bool due_ = false;
  bool kept_ = false;  // the last wait kept its deadline
  long waits_ = 0;
  int64_t base_ = 0, deadline_ = 0, period_ns_ = 0;
};

}  // namespace

int16_t rotate(const Motors& motors, const MotionSettings& ms, const MotorMove& move, int16_t index) {
  const int16_t direction = move.direction;
  const double kol_step = move.steps;
  const int16_t speed = move.speed;
  const double AD = move.ad;
  const bool half = is_half(move.mode);
  const Motor nomdvig = move.motor;
  int16_t nom_step = normalise(index, half ? kHalfPhases : kFullPhases);
  double cycle2 = speed * ms.cycle3;  // current period, delay units
  const double dec = cycle2 / ms.A;
  double j = 0;
  StepDeadlines deadlines(motors.clock, motors.late_steps, ms.cycle3);
  while (j < kol_step) {
    nom_step = static_cast<int16_t>(direction == kAway ? nom_step + 1 : nom_step - 1);
    if (half && nom_step == 8) nom_step = 0;
    if (!half && nom_step == 4) nom_step = 0;
    if (half && nom_step == -1) nom_step = 7;
    if (!half && nom_step == -1) nom_step = 3;
    deadlines.step_starts();
    strobe(motors.port, half ? datah[nom_step] : dataf[nom_step], nomdvig);
    deadlines.wait(cycle2);
    if (speed * ms.cycle3 / AD < cycle2) cycle2 = cycle2 - dec;
    j = j + 1;
  }
  deadlines.call_ends();
  if (j > 0) motors.port.move_ends();
  return nom_step;
}

Until rotate_until(const Motors& motors, const MotionSettings& ms, const MotorMove& step, int16_t index,
                   const StatusTest& until, uint64_t limit) {
  // A backend that replays the steps later plans them all; the index after
  // each is kept, so that the one the motor holds is known once the backend
  // says where the move stopped.
  std::vector<int16_t> after;
  const StepsUntil made = motors.port.steps_until(until, limit, [&](uint64_t) {
    after.push_back(rotate(motors, ms, step, after.empty() ? index : after.back()));
  });
  const int16_t held = made.made == 0 ? index : after[made.made - 1];
  return {held, made.made, made.answered};
}

double steps_made(double kol_step) { return kol_step > 0 ? std::ceil(kol_step) : 0; }

// Full to half: full position f is half position 2f, the same pattern.
// Half to full: an even half index names a full position, h / 2. An odd one
// is a one-coil pattern between two full positions; the full index returned
// is the one behind the motor in the direction of travel, so that the first
// full step lands on the full position just ahead, half a step away:
// up (direction 0) from h gives (h - 1) / 2, down gives ((h + 1) / 2) mod 4.
// Such an index names no held pattern until that first step is made: a caller
// converts for a call that steps, and keeps the half index otherwise.
int16_t convert_index(int16_t index, char from, char to, int16_t direction) {
  const bool from_half = is_half(from);
  const bool to_half = is_half(to);
  const int16_t h = normalise(index, from_half ? kHalfPhases : kFullPhases);
  if (from_half == to_half) return h;
  if (!from_half) return static_cast<int16_t>(2 * h);
  if (h % 2 == 0) return static_cast<int16_t>(h / 2);
  if (direction == kAway) return static_cast<int16_t>((h - 1) / 2);
  return static_cast<int16_t>(((h + 1) / 2) % kFullPhases);
}

}  // namespace vexul

// The bounds of the probe and the homing creeps, and the ending after an
// alarm: everything that can still be homed is homed, nothing else moves.
#include "job/alarm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "console/layout.h"
#include "console/screen.h"
#include "motion/drive.h"
#include "motion/wiring.h"
#include "platform/report.h"

namespace vexul {
namespace {

// Where the table stands in the bookkeeping, plus what is not known of it.
double reach_of(double travel, double unknown) { return std::max(travel, 0.0) + unknown; }

// The prompt window is 61 columns wide: a message is broken at its blanks
// into rows of at most 60, so no word is cut at the edge.
std::string wrapped(const std::string& text) {
  constexpr size_t kWidth = 60;
  std::string out;
  size_t row = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const size_t word = end - start;
    if (row > 0 && row + 1 + word > kWidth) {
      out += "\r\n";
      row = 0;
    } else if (row > 0) {
      out += ' ';
      ++row;
    }
    out.append(text, start, word);
    row += word;
    start = end + 1;
  }
  return out + "\r\n";
}

class AlarmEnding {
 public:
  AlarmEnding(Pc& pc, JobState& job, int failed) : pc_(pc), job_(job), failed_(failed) {}

  void say(const std::string& message) {
    pc_.reports().add(message);
    if (job_.windows) {
      pc_.screen().cputs(wrapped(message).c_str());
      pc_.screen().present(true);
    }
  }

  // Each homing that still can; a switch that fails here is reported too.
  // Returns false when the axis did not reach its switch.
  template <class F>
  bool home_axis(Motor motor, F homing) {
    if (motor == failed_) return false;
    try {
      homing();
      return true;
    } catch (const SwitchSilent& s) {
      keep_index(job_, s);
      say(switch_message(s));
      return false;
    }
  }

  static void keep_index(JobState& job, const SwitchSilent& s) {
    job.index[s.motor] = s.index;  // X and the tool in full step, Y in half step
    if (s.motor == kMotorTool) job.tool_mode = kFullStep;
  }

 private:
  Pc& pc_;
  JobState& job_;
  int failed_;
};

}  // namespace

double probe_limit(const JobSettings& js) {
  const double descents = 2 * steps_made(js.h_hod) + steps_made(js.h_hodlow);
  return std::max(2 * descents, 2 * kRetract);
}

double tool_reach(const JobSettings& js) {
  return steps_made(js.h_hod) + std::ceil((steps_made(js.h_hodlow) + probe_limit(js)) / 2);
}

HomeReach startup_reach(const JobSettings& js, const std::optional<Travel>& travel) {
  HomeReach reach{};
  const double x_units = travel ? travel->x : kLargestCoord, y_units = travel ? travel->y : kLargestCoord;
  reach[kMotorX] = std::ceil(x_units / js.cycle_travel[kMotorX] * kStepsPerCycleX) + kStartUpMove;
  reach[kMotorY] = std::ceil(y_units / js.cycle_travel[kMotorY] * kStepsPerCycleY) + kStartUpMove;
  reach[kMotorTool] = tool_reach(js);
  return reach;
}

HomeFrom home_from(const JobState& job) {
  HomeFrom from;
  for (Motor m : {kMotorX, kMotorY}) {
    from.travel[m] = job.steps.axis[m].travel;
    from.reach[m] = reach_of(from.travel[m], job.reach[m]);
  }
  from.reach[kMotorTool] = tool_reach(job.settings);
  return from;
}

std::string sensor_message(const SensorAlarm& alarm) {
  return std::string("the plunge-end sensor ") +
         (alarm.answered_before ? "answered before the plunge" : "did not answer") + " at hole " +
         std::to_string(alarm.hole);
}

std::string switch_message(const SwitchSilent& s) {
  char text[160];
  if (s.motor == kMotorTool) {
    std::snprintf(text, sizeof text,
                  "the top switch of the tool axis did not answer after %.0f full steps up; "
                  "the table stays where it is",
                  s.steps);
  } else {
    const bool x_axis = s.motor == kMotorX;
    std::snprintf(text, sizeof text, "the home switch of %s did not answer after %.0f %s steps towards it",
                  x_axis ? "X" : "Y", s.steps, x_axis ? "full" : "half");
  }
  return text;
}

std::string job_file_message(const JobFileChanged& c) {
  const std::string what = "the job file vexul.tmp changed during the job: ";
  if (c.ended)
    return what + "it ends after " + std::to_string(c.hole - 1) + " of the " + std::to_string(c.written) +
           " holes written";
  if (c.hole > c.written) return what + "it holds more than the " + std::to_string(c.written) + " holes written";
  return what + "its line for hole " + std::to_string(c.hole) + " is not the one written";
}

namespace {

int end(Pc& pc, JobState& job, const std::string& message, int failed) {
  AlarmEnding ending(pc, job, failed);
  if (job.windows) {
    prompt_window(pc.screen());
    pc.screen().clrscr();
  }
  ending.say(message);
  if (job.resume_file.is_open()) job.resume_file.close();
  control_clear(pc.port(), kControlAutoFeed);
  // The tool first: it may stand in the board, and a table that moved then
  // would drag it.
  const Motors motors = pc.motors();
  const HomeFrom from = home_from(job);
  const auto homing = [&](Motor m) {
    return ending.home_axis(m, [&] { home_axis(motors, job.motion, m, from, job.index, job.tool_mode); });
  };
  if (homing(kMotorTool)) {
    homing(kMotorX);
    homing(kMotorY);
  }
  port_shutdown(pc.port());
  pc.screen().present(true);
  return 1;
}

}  // namespace

int end_after_alarm(Pc& pc, JobState& job, const SensorAlarm& alarm) {
  return end(pc, job, sensor_message(alarm), -1);
}

int end_after_alarm(Pc& pc, JobState& job, const JobFileChanged& alarm) {
  return end(pc, job, job_file_message(alarm), -1);
}

int end_after_alarm(Pc& pc, JobState& job, const SwitchSilent& alarm) {
  AlarmEnding::keep_index(job, alarm);
  return end(pc, job, switch_message(alarm), alarm.motor);
}

std::string port_failure_message(const PortFailed& failure) {
  return failure.report + "; the machine stays where it stopped";
}

int end_after_port_failure(Pc& pc, JobState& job, const PortFailed& failure) {
  AlarmEnding ending(pc, job, -1);
  if (job.windows) {
    prompt_window(pc.screen());
    pc.screen().clrscr();
  }
  ending.say(port_failure_message(failure));
  if (job.resume_file.is_open()) job.resume_file.close();
  return 1;
}

}  // namespace vexul

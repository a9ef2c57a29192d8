// Alarms of the machine: a plunge-end sensor or a home switch that does not
// answer. The bounds that stop the probe and the creeps, and the ending that
// leaves the machine safe and the resume file holding its number.
#pragma once
#include <cstdint>
#include <string>

#include "job/state.h"
#include "job/travel.h"
#include "motion/homing.h"
#include "pc/pc.h"
#include "platform/port.h"

namespace vexul {

constexpr double kRetract = 30;       // half steps back up after the probe
constexpr double kStartUpMove = 2000;  // X full steps, Y half steps, out from the switches
constexpr double kStartUpToolMove = 4; // tool full steps down from its switch, at most the first descent

// The probe made every step its bound allows and the sensor never answered,
// or the sensor answered already with the tool at its top switch, before the
// plunge began (stuck on: every plunge would end at once, boring nothing).
struct SensorAlarm {
  uint16_t hole;
  bool answered_before = false;
};

// The job file read back is not the one written: at hole `hole` it holds a
// line other than the one written for it, or it ends there (ended), of
// `written` holes written.
struct JobFileChanged {
  uint16_t hole;
  uint16_t written;
  bool ended;
};

// The probe's bound, in half steps: the depth of both descents (twice the
// first descent's full steps and the second's half steps), twice over, and
// never less than twice the 30 half steps of the retract. Settings in use
// probe further than their descents go (descents of 120 half steps and a
// probe of 140), so once over would be too tight.
double probe_limit(const JobSettings& js);

// The deepest the tool can stand below its top switch, in full steps: both
// descents and the whole probe.
double tool_reach(const JobSettings& js);

// The furthest an axis can stand from its switch when the program starts:
// the table's travel, or without one the largest coordinate, 32767 units
// (a table stepped by hand stands where no hole file reaches), in steps,
// plus the start-up move. The tool: its deepest plunge.
HomeReach startup_reach(const JobSettings& js, const std::optional<Travel>& travel);

// Where the job's axes home from once the start-up has begun: X and Y by
// what the table really travelled (the step sums overstate it by the
// dropped fractions, and by every move of a skipped hole), each as far as
// that and what is not known of it; the tool from its deepest plunge.
HomeFrom home_from(const JobState& job);

std::string sensor_message(const SensorAlarm& alarm);
std::string switch_message(const SwitchSilent& s);
std::string job_file_message(const JobFileChanged& changed);

// Ends the run after an alarm: the message in the prompt window and on
// standard error, the resume file closed with the number it holds (the job
// file was closed by the loop the alarm left), the tool homed, the table homed only when the tool is at its top
// switch, an axis whose switch failed left where it stands, the control
// lines released as at a normal end. Returns the exit status, 1.
int end_after_alarm(Pc& pc, JobState& job, const SensorAlarm& alarm);
int end_after_alarm(Pc& pc, JobState& job, const SwitchSilent& alarm);
int end_after_alarm(Pc& pc, JobState& job, const JobFileChanged& alarm);

// The message of a port that failed: its report, and that the machine was
// left where it stopped (the tool may stand in the board).
std::string port_failure_message(const PortFailed& failure);

// Ends the run after the port failed, as an alarm ends it but for the port:
// the message in the prompt window and on standard error, the resume file
// closed with the number it holds; nothing more is written to the port, so
// nothing is homed and the control lines stay as they were. Returns the exit
// status, 1.
int end_after_port_failure(Pc& pc, JobState& job, const PortFailed& failure);

}  // namespace vexul

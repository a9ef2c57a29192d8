// The job state that the entry routine owns for the whole run and hands from
// phase to phase.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "job/config.h"
#include "job/holes.h"
#include "job/resume.h"
#include "job/steps.h"
#include "job/travel.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/settings.h"

namespace vexul {

class RunRecords;

struct JobState {
  Hole koord[kMaxHoles];
  uint16_t holes_read = 0;   // holes the hole file holds
  uint16_t resume_from = 0;  // the resume position: the hole to go on from, 0 from the first
  int16_t point3 = 0;   // holes of the job, for the time estimate
  uint16_t point = 0;   // number of the current hole, from 1
  uint16_t plunged = 0; // the hole of this job whose plunge began last in this run; 0: none yet

  // The holes bored since a late step, which may have cost a motor steps
  // (a late step's followers come bunched, and a stalled rotor stays off
  // until the axis homes): how many, and the first (its board job from 0,
  // its number).
  struct LateHoles {
    uint64_t late_before = 0;  // late steps counted before the hole's move
    bool since_late = false;   // a step of this job was late before this hole
    unsigned holes = 0;
    size_t first_job = 0;
    uint16_t first_hole = 0;
  } late_holes;
  unsigned char ch = 0; // the last key read

  // Phase index of each motor: always the index of the pattern it holds.
  // By motor: X in full step, Y in half step, the tool in the mode of
  // tool_mode.
  std::array<int16_t, kMotorCount> index{};
  char tool_mode = kFullStep;  // kFullStep or kHalfStep

  JobSettings settings;
  MotionSettings motion;  // from vexul.cfg, and the delay's scale from the calibration
  Coordinates coords;     // the hole the table goes to, and the one it stands at
  char line[kLineMax + 1] = {};  // the line of the job file being bored
  StepState steps;
  // The furthest X and Y can stand from their switches beyond what
  // steps.travel says: all of their travel until the start-up has homed
  // them, then 0. The tool's comes from the settings (tool_reach).
  HomeReach reach{};
  std::optional<Travel> travel;  // vexul.travel, read once before anything moves
  bool windows = false;  // the three windows stand on the screen

  int32_t tm = 0, tm2 = 0, tm3 = 0, tm4 = 0;  // seconds

  ResumeFile resume_file;
  // What the run records of each hole besides the hole number: the run log,
  // a board's record. None: the resume file's number alone.
  RunRecords* records = nullptr;
};

}  // namespace vexul

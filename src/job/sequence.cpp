// The phases of a run in their order, the end sequence, and every way out.
#include "job/sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "console/delay.h"
#include "console/layout.h"
#include "console/screen.h"
#include "job/alarm.h"
#include "job/execution.h"
#include "job/ordering.h"
#include "job/state.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/port.h"
#include "motion/settings.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/stop.h"

namespace vexul {

const char* const kUsage =
    "\nvexul - controller of the PCB boring machine\nError command:\nvexul filename";

namespace {

constexpr const char* kConfigFile = "vexul.cfg";
constexpr const char* kJobFile = "vexul.tmp";
constexpr const char* kResumeFile = "vexul.pos";

// Where the end sequence is entered: at its first step, or, after a cancel,
// at the closing of the resume file.
enum class EndFrom { first_step, resume_close };

void reset_program_wide() {
  x = y = xold = yold = 0;
  std::memset(line, 0, sizeof line);
  yw = 0;
  speedd = speedd2 = speedd3 = 0;
  A = AD1 = AD2 = 0;
  cycle3 = 0;
  reset_screen();
}

void end_sequence(Job& job, EndFrom from) {
  present(true);  // the operator sees the last of the job while the axes home
  if (from == EndFrom::first_step) {
    if (job.filetmp.is_open()) job.filetmp.flush();
    if (job.file != nullptr) std::fclose(job.file);
  }
  job.file = nullptr;
  if (job.filetmp.is_open()) job.filetmp.close();
  control_clear(kControlAutoFeed);
  // From what the table really travelled: the step sums overstate it by the
  // dropped fractions, and by every move of a skipped hole.
  job.nom_step_pox = homex(job.steps.travel_x, job.nom_step_pox);
  job.nom_step_poy = homey(job.steps.travel_y, job.nom_step_poy);
  home_tool(job.i1, job.i1_mode, tool_reach(job.settings));
  port_shutdown();
}

// Phase 4: the table moves out and every axis homes. Two things come first,
// since a run cut short leaves the machine where it stopped: the drill is
// raised (it may stand in the board) and the table goes home (a move out from
// near the far end would run into the stops). Each homing creeps at most the
// furthest its axis can stand from the switch, and a margin.
void start_up(Job& job) {
  terminal().clear_terminal();
  std::fputs("Wait...", stdout);
  std::fflush(stdout);
  port_startup();
  job.reach = startup_reach(job.settings);
  job.i1 = homed(job.i1, job.reach.tool);
  home(job.nom_step_pox, job.nom_step_poy, job.i1, job.reach);
  job.nom_step_pox = rotate(kAway, kMotorX, kStartUpMove, speedx, kFullStep, job.nom_step_pox, AD1);
  job.nom_step_poy = rotate(kAway, kMotorY, kStartUpMove, speedy, kHalfStep, job.nom_step_poy, AD2);
  job.reach = {kStartUpMove, kStartUpMove, job.reach.tool};
  home(job.nom_step_pox, job.nom_step_poy, job.i1, job.reach);
  job.reach = {0, 0, job.reach.tool};
}

// Phases 2 and 3. Returns false when the run ends here.
bool calibration_and_configuration(Job& job) {
  job.tm = calibrate();
  if (!read_config(kConfigFile, job.settings)) {
    report_error("File CFG", errno);
    return false;
  }
  const std::string bad = check_config(job.settings);
  if (!bad.empty()) {
    report_text(bad);
    return false;
  }
  return true;
}

// Phase 6. Returns false when the run ends here.
bool hole_file_phase(Job& job, const char* hole_file) {
  std::string message;
  switch (read_hole_file(hole_file, job.koord, job.point2, message)) {
    case HoleFileResult::read:
      return true;
    case HoleFileResult::open_failed:
      report_error("File:", errno);
      return false;
    case HoleFileResult::refused:
      report_text(message);
      return false;
  }
  return false;
}

// Phases 7 and 8. Returns false, with the run ended and status set, when the
// execution loop is not to run.
bool job_file_and_resume(Job& job, bool real_machine, bool& cut_short, int& status) {
  JobFileDetails details;
  const JobFileResult written = write_job_file(kJobFile, job.koord, job.point2, job.ch, &details);
  if (written != JobFileResult::written) {
    if (details.refused.empty()) {
      report_error("File:", errno);
    } else {
      report_text("File:: " + not_regular_message(kJobFile, details.refused));
    }
    end_sequence(job, EndFrom::first_step);
    status = 1;
    return false;
  }
  cut_short = details.holes_written < job.point2;
  job.point3 = static_cast<int16_t>(job.point2);
  job.ch = 0;
  if (resume_phase(job.filetmp, kResumeFile, real_machine, job.point2, job.ch) != ResumeResult::ready) {
    if (job.filetmp.refused().empty()) {
      report_error("Invalid file name TMP", errno);
    } else {
      report_text("Invalid file name TMP: " + not_regular_message(kResumeFile, job.filetmp.refused()));
    }
    status = 1;
    return false;
  }
  return true;
}

// A normal end clears the resume file only when every hole of the job has
// been bored, in this run or in the one it resumed: not after the ordering
// was cut short, nor after a resume position past the last hole.
void clear_resume_after_a_whole_job(Job& job, bool cut_short) {
  if (!cut_short && job.point2 <= job.point) job.filetmp.write_number(0);
}

// Status 1 when the resume file could not be written at some hole: its
// number is not to be trusted at the next start.
int with_resume_failure(const Job& job, int status) {
  if (!job.filetmp.write_failed()) return status;
  report_text(std::string("vexul: ") + kResumeFile + " could not be written at hole " +
              std::to_string(job.filetmp.failed_number()) + ": " + std::strerror(job.filetmp.failed_errno()) +
              "; the number in it may be out of date");
  return status == 0 ? 1 : status;
}

// Phases 7 to 10, from the ordering question to the end sequence. Keys that
// run out at a question or a pause end the run as a cancel does, with
// status 1: a script can tell that it did not answer.
int job_file_to_end(Job& job, bool real_machine) {
  bool cut_short = false;
  int status = 0;
  try {
    if (!job_file_and_resume(job, real_machine, cut_short, status)) return status;
  } catch (const InputEnded&) {
    end_sequence(job, EndFrom::resume_close);
    return 1;
  }
  switch (execution_loop(job, kJobFile)) {
    case LoopEnd::normal:
      clear_resume_after_a_whole_job(job, cut_short);
      status = with_resume_failure(job, 0);
      end_sequence(job, EndFrom::first_step);
      return status;
    case LoopEnd::cancel:
      status = with_resume_failure(job, 0);
      end_sequence(job, EndFrom::resume_close);
      return status;
    case LoopEnd::input_ended:
      status = with_resume_failure(job, 1);
      end_sequence(job, EndFrom::resume_close);
      return status;
    case LoopEnd::not_opened:
      end_sequence(job, EndFrom::first_step);
      return 1;
  }
  return 1;
}

int phases(Job& job, const char* hole_file, bool real_machine) {
  reset_program_wide();
  if (!calibration_and_configuration(job)) return 1;
  start_up(job);
  screen_setup();
  job.windows = true;
  if (!hole_file_phase(job, hole_file)) return 1;
  return job_file_to_end(job, real_machine);
}

// A sensor or a switch that did not answer ends the run wherever it was met.
int phases_or_alarm(Job& job, const char* hole_file, bool real_machine) {
  try {
    return phases(job, hole_file, real_machine);
  } catch (const SensorSilent& alarm) {
    return end_after_alarm(job, alarm);
  } catch (const SwitchSilent& alarm) {
    return end_after_alarm(job, alarm);
  }
}

void shut_down(Job& job) {
  if (job.file != nullptr) std::fclose(job.file);
  job.file = nullptr;
  if (job.filetmp.is_open()) job.filetmp.close();
  terminal().restore();
  uninstall_platform();
  flush_reports();
}

}  // namespace

int run_job(const char* hole_file, bool real_machine) {
  static Job job;  // the hole table alone is 40 kB
  job = Job{};
  int status = 1;
  try {
    status = phases_or_alarm(job, hole_file, real_machine);
  } catch (const Stop& stop) {
    status = 128 + stop.signo;
  } catch (const std::exception& e) {
    report_text(std::string("vexul: ") + e.what());
    status = 1;
  }
  try {
    shut_down(job);
  } catch (const Stop&) {
    // A second Ctrl-C while the terminal is put back: it is put back already.
  }
  return status;
}

}  // namespace vexul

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
#include "job/execution.h"
#include "job/ordering.h"
#include "job/state.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/late_steps.h"
#include "motion/port.h"
#include "motion/settings.h"
#include "platform/platform.h"
#include "platform/realtime.h"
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
  reset_late_steps();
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
  home_tool(job.i1, job.i1_mode);
  control_toggle(kControlSelectIn);
  control_clear(kControlInit);
  control_set(kControlInit);
}

// Phase 4: the table moves out and every axis homes. Two things come first,
// since a run cut short leaves the machine where it stopped: the drill is
// raised (it may stand in the board) and the table goes home (a move out from
// near the far end would run into the stops).
void start_up(Job& job) {
  terminal().clear_terminal();
  std::fputs("Wait...", stdout);
  std::fflush(stdout);
  port_startup();
  job.i1 = homed(job.i1);
  home(job.nom_step_pox, job.nom_step_poy, job.i1);
  job.nom_step_pox = rotate(kAway, kMotorX, 2000, speedx, kFullStep, job.nom_step_pox, AD1);
  job.nom_step_poy = rotate(kAway, kMotorY, 2000, speedy, kHalfStep, job.nom_step_poy, AD2);
  home(job.nom_step_pox, job.nom_step_poy, job.i1);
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
  // After the calibration, whose 10 s spin must not run at a real-time
  // priority; from here on every wait sleeps but for its margin.
  const std::string realtime = enter_realtime();
  if (!realtime.empty()) report_text(realtime);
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

// Phases 7 to 10, from the ordering question to the end sequence.
int job_file_to_end(Job& job, bool real_machine) {
  try {
    const JobFileResult written = write_job_file(kJobFile, job.koord, job.point2, job.ch);
    if (written != JobFileResult::written) {
      report_error("File:", errno);
      end_sequence(job, EndFrom::first_step);
      return 1;
    }
    job.point3 = static_cast<int16_t>(job.point2);
    job.ch = 0;
    if (resume_phase(job.filetmp, kResumeFile, real_machine, job.point2, job.ch) !=
        ResumeResult::ready) {
      report_error("Invalid file name TMP", errno);
      return 1;
    }
  } catch (const InputEnded&) {
    end_sequence(job, EndFrom::resume_close);
    return 0;
  }
  switch (execution_loop(job, kJobFile)) {
    case LoopEnd::normal:
      job.filetmp.write_number(0);  // the next start asks no question
      end_sequence(job, EndFrom::first_step);
      return 0;
    case LoopEnd::cancel:
      end_sequence(job, EndFrom::resume_close);
      return 0;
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
  if (!hole_file_phase(job, hole_file)) return 1;
  return job_file_to_end(job, real_machine);
}

void shut_down(Job& job, bool real_machine) {
  if (job.file != nullptr) std::fclose(job.file);
  job.file = nullptr;
  if (job.filetmp.is_open()) job.filetmp.close();
  terminal().restore();
  // Below the windows: whether this PC kept the motors' time.
  if (real_machine && late_steps().steps > 0) report_text(late_steps_line());
  uninstall_platform();
  flush_reports();
}

}  // namespace

int run_job(const char* hole_file, bool real_machine) {
  static Job job;  // the hole table alone is 40 kB
  job = Job{};
  int status = 1;
  try {
    status = phases(job, hole_file, real_machine);
  } catch (const Stop& stop) {
    status = 128 + stop.signo;
  } catch (const std::exception& e) {
    report_text(std::string("vexul: ") + e.what());
    status = 1;
  }
  try {
    shut_down(job, real_machine);
  } catch (const Stop&) {
    // A second Ctrl-C while the terminal is put back: it is put back already.
  }
  return status;
}

}  // namespace vexul

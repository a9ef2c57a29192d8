// The phases of a run in their order, the end sequence, and every way out.
#include "job/sequence.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "console/delay.h"
#include "console/layout.h"
#include "console/screen.h"
#include "job/alarm.h"
#include "job/board_places.h"
#include "job/board_run.h"
#include "job/end_line.h"
#include "job/execution.h"
#include "job/ordering.h"
#include "job/run_log.h"
#include "job/run_record.h"
#include "job/state.h"
#include "job/travel.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/late_steps.h"
#include "motion/wiring.h"
#include "motion/settings.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/realtime.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "version.h"

namespace vexul {

const char* const kUsage =
    "\nvexul - controller of the PCB boring machine\nError command:\nvexul filename";

namespace {

constexpr const char* kConfigFile = "vexul.cfg";
constexpr const char* kJobFile = "vexul.tmp";
constexpr const char* kResumeFile = "vexul.pos";
constexpr const char* kPackagedExample = "/usr/share/doc/vexul/examples/vexul.cfg";

// How the phases leave the run: the status so far, and what is left for the
// ending to do with the machine. An alarm names the sensor or the switch
// that did not answer.
struct Ending {
  enum class Machine { left, end_sequence, alarm };
  int status = 0;
  Machine machine = Machine::left;
  std::variant<std::monostate, SensorAlarm, SwitchSilent, JobFileChanged> alarm;
  std::optional<RunEnd> end;  // a job or board done or cancelled: its last line
};

Ending left_as_it_stands(int status) { return {status, Ending::Machine::left, {}}; }
Ending through_the_end_sequence(int status) { return {status, Ending::Machine::end_sequence, {}}; }
template <class Alarm>
Ending after_the_alarm(const Alarm& alarm) {
  return {1, Ending::Machine::alarm, alarm, {}};
}

// Where the run stood, for its last line: the hole file or the board's job,
// the hole, what was plunged.
RunEnd run_end(const JobState& job, RunEnd::How how, const char* argument, const Board* board) {
  RunEnd end;
  end.how = how;
  end.file = argument;
  end.board = board;
  if (board != nullptr && job.records != nullptr) end.job = job.records->job();
  end.hole = job.point;
  end.plunged = job.plunged;
  end.resume_from = job.resume_from;
  end.holes = end.holes_read = job.holes_read;
  return end;
}

// A job or a board done, or cancelled with ESC: the end sequence, and the
// line that says so.
Ending through_the_end_sequence(int status, const RunEnd& end) {
  Ending ending = through_the_end_sequence(status);
  ending.end = end;
  return ending;
}

// The end sequence: the resume file closed, X and Y homed by what the table
// really travelled, the tool homed, the port shut down.
void end_sequence(Pc& pc, JobState& job) {
  pc.screen().present(true);  // the operator sees the last of the job while the axes home
  if (job.resume_file.is_open()) job.resume_file.close();
  control_clear(pc.port(), kControlAutoFeed);
  // The tool stands at its switch: every way here passed the plunge's homing.
  home_axes(pc.motors(), job.motion, HomingOrder::tool_last, home_from(job), job.index, job.tool_mode);
  port_shutdown(pc.port());
}

// A failure that ends a phase ends the run with its report and status 1.
int failed(Pc& pc, const Outcome& failure) {
  pc.reports().add(failure);
  return 1;
}

// What ends a run wherever it is met, as an ending: a stop (Ctrl-C) leaves
// the machine where it stands, as a port that failed must; an alarm leaves
// it to the alarm's ending; an error of the system is reported.
template <class Run>
Ending guarded(Pc& pc, JobState& job, Run run) {
  try {
    return run();
  } catch (const SensorAlarm& alarm) {
    return after_the_alarm(alarm);
  } catch (const SwitchSilent& alarm) {
    return after_the_alarm(alarm);
  } catch (const JobFileChanged& alarm) {
    return after_the_alarm(alarm);
  } catch (const Stop& stop) {
    return left_as_it_stands(128 + stop.signo);
  } catch (const PortFailed& failed) {
    // Nothing more reaches the port: the machine stays where it stopped.
    return left_as_it_stands(end_after_port_failure(pc, job, failed));
  } catch (const std::exception& e) {
    pc.reports().add(std::string("vexul: ") + e.what());
    return left_as_it_stands(1);
  }
}

void calibration(Pc& pc, JobState& job) {
  const Calibration calibration = calibrate(pc.clock());
  job.motion.cycle3 = calibration.cycle3;
  job.tm = calibration.tm;
}

Outcome configuration(Pc& pc, JobState& job) {
  Outcome read = read_config(pc.disk(), kConfigFile, job.settings, job.motion);
  if (!read.ok()) return read;
  return check_config(job.settings, job.motion);
}


// After the calibration, whose 10 s spin must not run at a real-time
// priority; from here on every wait sleeps but for its margin.
void enter_realtime(Pc& pc) {
  if (pc.realtime() != nullptr) pc.realtime()->enter(pc.clock());
}

// The 13 settings by their names, for the run log.
nlohmann::ordered_json settings_of(const JobState& job) {
  const JobSettings& js = job.settings;
  const MotionSettings& ms = job.motion;
  return {{"xy_steps", js.xy_steps},
          {"cof_pox", js.cycle_travel[kMotorX]},
          {"cof_poy", js.cycle_travel[kMotorY]},
          {"pogresh_x", js.rehome_threshold[kMotorX]},
          {"pogresh_y", js.rehome_threshold[kMotorY]},
          {"h_hod", js.h_hod},
          {"speedd", ms.speedd}, {"h_hodlow", js.h_hodlow}, {"speedd2", ms.speedd2},
          {"speedd3", ms.speedd3}, {"A", ms.A}, {"AD1", ms.AD1}, {"AD2", ms.AD2}};
}

// The log's first line of the run: the program, the argument, the settings
// (null when they could not be used, with the reason) and the PC.
void log_start(Pc& pc, JobState& job, const char* argument, const Board* board, const Outcome& configured) {
  LogEvent e = job.records->event(LogEventKind::start);
  e.version = version_line("vexul");
  e.argument = argument;
  e.run_kind = board != nullptr ? "board" : "hole file";
  if (board != nullptr) e.sha256 = board->sha256;
  if (board != nullptr) e.jobs = static_cast<int64_t>(board->jobs.size());
  e.settings = configured.ok() ? settings_of(job) : nlohmann::ordered_json(nullptr);
  if (!configured.ok()) e.refused = configured.report();
  e.platform = {{"port", pc.port_name()}, {"clock", pc.clock_name()}, {"real_machine", pc.real_machine()}};
  job.records->start(e);
}

// The folder the run was started in, for a message.
std::string this_folder() {
  char path[4096];
  return ::getcwd(path, sizeof path) != nullptr ? visible(path) : std::string(".");
}

// A refusal before the calibration: the run's first line in the log, the
// report, the machine untouched. A vexul.cfg that is not there at all gets a
// line on where the example stands, since a new user meets this first.
Ending refused_early(Pc& pc, JobState& job, const char* argument, const Board* board, const Outcome& refused) {
  log_start(pc, job, argument, board, refused);
  failed(pc, refused);
  if (refused.errnum() == ENOENT && refused.report().rfind("File CFG", 0) == 0)
    pc.reports().add(std::string("vexul: no ") + kConfigFile + " in " + this_folder() +
                     ": copy the example there (examples/vexul.cfg of the source, or " + kPackagedExample +
                     " from the package) and set it to this machine; see vexul.cfg(5)");
  return left_as_it_stands(1);
}

// The calibration, and then the system's help in keeping time, asked for
// the rest of the job.
void calibration_and_realtime(Pc& pc, JobState& job, const char* argument, const Board* board) {
  calibration(pc, job);
  log_start(pc, job, argument, board, Outcome());
  enter_realtime(pc);
}

// The ordering question and the job file. cut_short tells whether ESC ended
// the ordering before every hole was written.
Outcome job_file_phase(Pc& pc, JobState& job, bool& cut_short, uint16_t& holes_written) {
  JobFileDetails details;
  Outcome written = write_job_file(pc, kJobFile, job.koord, job.holes_read, job.ch, &details);
  if (!written.ok()) return written;
  holes_written = details.holes_written;
  cut_short = details.holes_written < job.holes_read;
  job.point3 = static_cast<int16_t>(job.holes_read);
  job.ch = 0;
  return Outcome();
}

// The job file and the resume question. The ending, when the execution
// loop is not to run: a job file that cannot be had ends the run through the
// end sequence, a resume file that cannot be had with the machine at home,
// where the start-up left it.
std::optional<Ending> job_file_and_resume(Pc& pc, JobState& job, bool& cut_short, uint16_t& holes_written) {
  if (const Outcome written = job_file_phase(pc, job, cut_short, holes_written); !written.ok())
    return through_the_end_sequence(failed(pc, written));
  if (const Outcome ready = resume_phase(pc, job.resume_file, kResumeFile, job.resume_from, job.ch); !ready.ok())
    return left_as_it_stands(failed(pc, ready));
  return std::nullopt;
}

// A normal end clears the resume file only when every hole of the job has
// been bored, in this run or in the one it resumed: not after the ordering
// was cut short, nor after a resume position past the last hole.
void clear_resume_after_a_whole_job(JobState& job, bool cut_short) {
  if (!cut_short && job.resume_from <= job.point) job.resume_file.write_number(0);
}

// Status 1 when the resume file could not be written at some hole: its
// number is not to be trusted at the next start.
int with_resume_failure(Pc& pc, const JobState& job, int status) {
  const ResumeFile& file = job.resume_file;
  if (!file.write_failed()) return status;
  const bool board = file.path() == kBoardPlacesFile;
  pc.reports().add("vexul: " + file.path() + " could not be written at " + file.failed_record() + ": " +
                   std::strerror(file.failed_errno()) +
                   (board ? "; the board's place in it may be out of date" : "; the number in it may be out of date"));
  return status == 0 || status == kCancelledStatus ? 1 : status;
}

// From the ordering question to the execution loop's end: the job file, the
// resume question and the loop; every way out of them leaves the end
// sequence to do. Keys that run out at a question or a pause end the run as
// a cancel does, with status 1: a script can tell that it did not answer.
Ending job_file_to_end(Pc& pc, JobState& job, const char* hole_file) {
  bool cut_short = false;
  uint16_t holes_written = 0;
  try {
    if (const std::optional<Ending> ending = job_file_and_resume(pc, job, cut_short, holes_written)) return *ending;
  } catch (const InputEnded& ended) {
    if (!ended.report.empty()) pc.reports().add(ended.report);
    return through_the_end_sequence(1);
  }
  // The table holds the holes in the order they were written.
  const WrittenJob written{job.koord, holes_written};
  const LoopEnd loop = execution_loop(pc, job, kJobFile, &written);
  const auto end = [&](RunEnd::How how) {
    RunEnd e = run_end(job, how, hole_file, nullptr);
    e.holes = holes_written;
    return e;
  };
  switch (loop) {
    case LoopEnd::normal:
      clear_resume_after_a_whole_job(job, cut_short);
      return through_the_end_sequence(with_resume_failure(pc, job, 0), end(RunEnd::How::done));
    case LoopEnd::cancel:
      return through_the_end_sequence(with_resume_failure(pc, job, kCancelledStatus), end(RunEnd::How::cancelled));
    case LoopEnd::input_ended:
      return through_the_end_sequence(with_resume_failure(pc, job, 1), end(RunEnd::How::input_ended));
    case LoopEnd::not_opened:
      break;
  }
  return through_the_end_sequence(1);
}

// The hole file read and checked ahead of the calibration: its form (a CAD
// drill file is refused before anything moves, from a pipe too), its limits,
// its travel. ahead.loaded tells whether the holes are in the table; a file
// that cannot be had is left for the reading after the start-up to report.
Outcome holes_ahead(Pc& pc, JobState& job, const char* hole_file, HoleFileAhead& ahead,
                    std::vector<std::string>& echo) {
  ahead.loaded = regular_hole_file_bytes(pc.disk(), hole_file, ahead.bytes);
  if (!ahead.loaded) ahead.loaded = hole_file_bytes(pc.disk(), hole_file, ahead.bytes).ok();  // a pipe, read once
  if (!ahead.loaded) return Outcome();
  if (Outcome read = read_hole_bytes(ahead.bytes, hole_file, job.koord, job.holes_read, echo); !read.ok())
    return read;
  if (job.travel) return holes_within_travel(pc.disk(), hole_file, *job.travel, kTravelFile, ahead);
  return Outcome();
}

// Every phase after the argument test, to the point where the ending takes
// over. A refusal before the start-up leaves the machine untouched; a hole
// file that cannot be had leaves it at home, where the start-up left it.
// The lines of the hole file that hold no hole are echoed as it is read.
Ending phases(Pc& pc, JobState& job, const char* hole_file) {
  // A board's place left in vexul.pos by an earlier version goes to
  // vexul.board before this run writes its numbers there.
  if (const Outcome taken = take_over_old_board_record(pc, kResumeFile); !taken.ok())
    return left_as_it_stands(failed(pc, taken));
  // What can be checked comes before the calibration, as for a board: a
  // refusal costs the operator no calibration and moves nothing. A hole file
  // that cannot be had at all, or a pipe, is read after the start-up.
  if (const Outcome configured = configuration(pc, job); !configured.ok())
    return refused_early(pc, job, hole_file, nullptr, configured);
  if (const Outcome travel = read_travel_file(pc.disk(), kTravelFile, job.travel); !travel.ok())
    return refused_early(pc, job, hole_file, nullptr, travel);
  HoleFileAhead ahead;
  std::vector<std::string> echo;
  Outcome read = holes_ahead(pc, job, hole_file, ahead, echo);
  if (!read.ok()) return refused_early(pc, job, hole_file, nullptr, read);
  calibration_and_realtime(pc, job, hole_file, nullptr);
  start_up(pc, job);
  screen_setup(pc.screen());
  show_machine_mark(pc.screen(), pc.machine_mark());
  job.windows = true;
  if (!ahead.loaded) read = read_hole_file(pc.disk(), hole_file, job.koord, job.holes_read, echo);
  for (const std::string& line : echo) echo_line(pc.screen(), line.c_str());
  if (!read.ok()) return left_as_it_stands(failed(pc, read));
  return job_file_to_end(pc, job, hole_file);
}

// Job by job from where the run starts, each after its tool change; every
// way out leaves the end sequence to do, as a hole file's run does.
Ending board_jobs_to_end(Pc& pc, JobState& job, const Board& board, const BoardStart& start) {
  // Stopped at a tool change: the place the job would go on from.
  const auto at_tool_change = [&](RunEnd::How how, size_t j) {
    RunEnd e = run_end(job, how, board.path.c_str(), &board);
    e.resume_from = j == start.job ? start.hole : 0;
    return e;
  };
  for (size_t j = start.job; j < board.jobs.size(); ++j) {
    job.records->job_done(job.tm3, j == start.job ? 0 : job.point3);
    job.records->board_job(board, j);
    job.tm3 = job.tm4 = 0;
    if (const Outcome loaded = load_board_job(pc, job, board.jobs[j], kJobFile); !loaded.ok())
      return through_the_end_sequence(failed(pc, loaded));
    try {
      if (!tool_change(pc, job, *job.records, board, j)) {
        job.records->cancelled(0);
        job.point = job.plunged = 0;
        return through_the_end_sequence(with_resume_failure(pc, job, kCancelledStatus),
                                        at_tool_change(RunEnd::How::cancelled, j));
      }
    } catch (const InputEnded& ended) {
      if (!ended.report.empty()) pc.reports().add(ended.report);
      job.point = job.plunged = 0;
      return through_the_end_sequence(with_resume_failure(pc, job, 1), at_tool_change(RunEnd::How::input_ended, j));
    }
    job.resume_from = j == start.job ? start.hole : 0;
    const WrittenJob written{job.koord, job.holes_read};  // every hole, in the order of its file
    switch (execution_loop(pc, job, kJobFile, &written)) {
      case LoopEnd::normal:
        break;
      case LoopEnd::cancel:
        return through_the_end_sequence(with_resume_failure(pc, job, kCancelledStatus),
                                        run_end(job, RunEnd::How::cancelled, board.path.c_str(), &board));
      case LoopEnd::input_ended:
        return through_the_end_sequence(with_resume_failure(pc, job, 1),
                                        run_end(job, RunEnd::How::input_ended, board.path.c_str(), &board));
      case LoopEnd::not_opened:
        return through_the_end_sequence(1);
    }
  }
  return through_the_end_sequence(with_resume_failure(pc, job, 0),
                                  run_end(job, RunEnd::How::done, board.path.c_str(), &board));
}

// A board: its plan and every hole file were read and checked before this.
// vexul.cfg and the table's travel come before the calibration too, so that
// a refusal costs the operator no calibration and no homing; then one
// start-up and one screen for every job.
Ending board_phases(Pc& pc, JobState& job, const char* plan, const Board& board, BoardPlaces& places) {
  if (const Outcome configured = configuration(pc, job); !configured.ok())
    return refused_early(pc, job, plan, &board, configured);
  if (const Outcome fits = plan_fits_settings(board, job.settings, kConfigFile); !fits.ok())
    return refused_early(pc, job, plan, &board, fits);
  if (const Outcome had = open_board_places(pc, job.resume_file, places, kResumeFile); !had.ok())
    return refused_early(pc, job, plan, &board, had);
  if (const Outcome travel = read_travel_file(pc.disk(), kTravelFile, job.travel); !travel.ok())
    return refused_early(pc, job, plan, &board, travel);
  for (const BoardJob& j : board.jobs)
    if (const Outcome fits = job.travel ? bytes_within_travel(j.bytes, j.path.c_str(), *job.travel, kTravelFile)
                                        : Outcome();
        !fits.ok())
      return refused_early(pc, job, plan, &board, fits);
  calibration_and_realtime(pc, job, plan, &board);
  start_up(pc, job);
  screen_setup(pc.screen());
  show_machine_mark(pc.screen(), pc.machine_mark());
  job.windows = true;
  BoardStart start;
  try {
    board_resume_phase(pc, places, board, start, job.ch);
  } catch (const InputEnded& ended) {
    if (!ended.report.empty()) pc.reports().add(ended.report);
    return through_the_end_sequence(1);
  }
  return board_jobs_to_end(pc, job, board, start);
}

void log_alarm(JobState& job, const std::string& message) {
  LogEvent e = job.records->event(LogEventKind::alarm);
  e.message = message;
  job.records->log(e);
}

// The log's last line of the run, with its status; a run stopped before
// its settings were read gets its first line here.
void log_end(Pc& pc, JobState& job, const char* argument, const Board* board, int status) {
  if (!job.records->started())
    log_start(pc, job, argument, board, Outcome::refusal("stopped before its settings were read"));
  LogEvent e = job.records->event(LogEventKind::end);
  e.status = status;
  job.records->log(e);
}

// A run log that could not be had or written is named below the windows; the
// run's status stays what it was, the log being a record.
void report_log_failure(Pc& pc, const RunLog& log, const Outcome& open) {
  const bool opened = open.ok();
  if (opened && log.failed_errno() == 0) return;
  // A kind in the log's place is named with the log's name; the system's reason stands alone.
  const int errnum = opened ? log.failed_errno() : open.errnum();
  const std::string why = errnum != 0 ? std::strerror(errnum) : open.report();
  pc.reports().add(std::string("vexul: ") + kRunLogFile + " could not be written: " + why +
                   (opened ? "; the log misses part of the run" : "; the run is not in the log"));
}

// The machine's part of the ending: the end sequence, or the alarm's own
// ending. A switch that does not answer while the end sequence homes turns
// it into the alarm's ending.
Ending end_the_machine(Pc& pc, JobState& job, Ending ending) {
  return guarded(pc, job, [&] {
    if (ending.machine == Ending::Machine::end_sequence) end_sequence(pc, job);
    if (const auto* sensor = std::get_if<SensorAlarm>(&ending.alarm)) {
      log_alarm(job, sensor_message(*sensor));
      ending.status = end_after_alarm(pc, job, *sensor);
    }
    if (const auto* silent_switch = std::get_if<SwitchSilent>(&ending.alarm)) {
      log_alarm(job, switch_message(*silent_switch));
      ending.status = end_after_alarm(pc, job, *silent_switch);
    }
    if (const auto* changed = std::get_if<JobFileChanged>(&ending.alarm)) {
      log_alarm(job, job_file_message(*changed));
      ending.status = end_after_alarm(pc, job, *changed);
    }
    ending.machine = Ending::Machine::left;
    return ending;
  });
}

// What the late steps touched, for the late-steps line, when any was late.
std::string late_holes_text(const JobState& job) {
  const JobState::LateHoles& l = job.late_holes;
  if (l.holes == 0) return "; no hole bored after them";
  const std::string first = job.records != nullptr && job.records->board() != nullptr
                                ? "job " + std::to_string(l.first_job + 1) + ", hole " + std::to_string(l.first_hole)
                                : "hole " + std::to_string(l.first_hole);
  return "; holes bored after them: " + std::to_string(l.holes) + ", the first " + first;
}

// The terminal put back, then below it the system's grant, the late steps
// and the run's last line.
void shut_down(Pc& pc, JobState& job, const std::string& last_line) {
  if (job.resume_file.is_open()) job.resume_file.close();
  // The motion thread's job is over, the end sequence with it.
  Realtime* realtime = pc.realtime();
  if (realtime != nullptr) realtime->leave();
  pc.terminal().restore();
  // Below the windows: what the system granted, and whether this PC kept the
  // motors' time.
  if (realtime != nullptr && (pc.real_machine() || realtime_refused(realtime->grant())))
    if (const std::string line = realtime_line(realtime->grant()); !line.empty()) pc.reports().add(line);
  // A real port always says how it kept time; the simulated machine when it
  // was late, since a late step can stall its motors as it would a real one.
  // Steps timed on a planning clock are the board's to judge: it says so.
  const LateSteps& late = pc.late_steps();
  if (pc.steps_timed_here() && late.steps > 0 && (pc.real_machine() || late.late > 0))
    pc.reports().add(late_steps_line(late, late.late > 0 ? late_holes_text(job) : ""));
  if (!last_line.empty()) pc.reports().add(last_line);
  pc.release();
  pc.reports().flush();
}

// The shut-down, and the run's status.
int shut_down_with(Pc& pc, JobState& job, int status, const std::string& last_line = "") {
  try {
    shut_down(pc, job, last_line);
  } catch (const Stop&) {
    // A second Ctrl-C while the terminal is put back: it is put back already.
  }
  return status;
}

}  // namespace

// The start-up: the table moves out and every axis homes. Two things come first,
// since a run cut short leaves the machine where it stopped: the drill is
// raised (it may stand in the board) and the table goes home (a move out from
// near the far end would run into the stops). Each homing creeps at most the
// furthest its axis can stand from the switch, and a margin.
void start_up(Pc& pc, JobState& job) {
  pc.terminal().clear_terminal();
  std::fputs("Wait...", stdout);
  std::fflush(stdout);
  port_startup(pc.port());
  job.reach = startup_reach(job.settings, job.travel);
  const MotionSettings& ms = job.motion;
  job.index[kMotorTool] = creep_tool_home(pc.motors(), ms, job.index[kMotorTool], job.reach[kMotorTool]);
  // A homing that makes no step learns nothing of the pattern its motor
  // holds, and a switch trips at whatever phase its rotor has there. So the
  // tool goes down a little before its homing, as the table goes out before
  // its own, and every axis steps onto its switch with an index that names
  // the pattern it holds. No deeper than the first descent, which stops
  // above the board; and home again before the table moves, so that the
  // table creeps with the tool at its top.
  const double tool_move = std::min(kStartUpToolMove, job.settings.h_hod);
  const MotorMove tool_down{kMotorTool, kAway, tool_move, static_cast<int16_t>(ms.speedd), kFullStep, ms.AD1};
  job.index[kMotorTool] = rotate(pc.motors(), ms, tool_down, job.index[kMotorTool]);
  HomeFrom nothing_known{false, {}, job.reach};
  home_axes(pc.motors(), ms, HomingOrder::tool_first, nothing_known, job.index, job.tool_mode);
  const MotorMove x_out{kMotorX, kAway, kStartUpMove, speedx, kFullStep, ms.AD1};
  const MotorMove y_out{kMotorY, kAway, kStartUpMove, speedy, kHalfStep, ms.AD2};
  job.index[kMotorX] = rotate(pc.motors(), ms, x_out, job.index[kMotorX]);
  job.index[kMotorY] = rotate(pc.motors(), ms, y_out, job.index[kMotorY]);
  job.reach[kMotorX] = job.reach[kMotorY] = kStartUpMove;
  nothing_known.reach = job.reach;
  home_axes(pc.motors(), ms, HomingOrder::tool_last, nothing_known, job.index, job.tool_mode);
  job.reach[kMotorX] = job.reach[kMotorY] = 0;
}

namespace {

// How a job or a board ended, or where an alarm stopped it; nothing for a
// failure, whose report says it all.
std::string last_line(const JobState& job, const Ending& ending, const char* argument, const Board* board) {
  if (!std::holds_alternative<std::monostate>(ending.alarm))
    return end_line(run_end(job, RunEnd::How::alarm, argument, board));
  return ending.end ? end_line(*ending.end) : std::string();
}

}  // namespace

// The one ending of every run: the machine's part (see end_the_machine),
// then the shut-down that every run ends with.
Outcome take_job_folder(Disk& disk, FolderLock& folder) { return folder.take(disk, kFolderLockFile); }

int run_job(Pc& pc, const char* argument, const Board* board, const FolderLock* held) {
  auto job = std::make_unique<JobState>();  // the hole table alone is 40 kB
  // One run per job folder: the lock is taken before anything moves or is
  // written, and held until the machine stands still, an alarm's ending
  // included. A second run is refused with nothing touched.
  FolderLock folder;
  if (held == nullptr)
    if (const Outcome taken = take_job_folder(pc.disk(), folder); !taken.ok()) return shut_down_with(pc, *job, failed(pc, taken));
  RunLog log;
  const Outcome logged = log.open(pc.disk(), kRunLogFile, pc.real_machine());
  RunRecords records(job->resume_file, log, pc.clock());
  BoardPlaces places;
  records.use_places(places, pc.disk());
  job->records = &records;
  if (board == nullptr) records.hole_file(argument);
  if (board != nullptr) records.board_job(*board, 0);
  Ending ending = guarded(pc, *job, [&] {
    return board != nullptr ? board_phases(pc, *job, argument, *board, places) : phases(pc, *job, argument);
  });
  // Twice at most: an alarm met by the end sequence ends the run as an alarm.
  while (ending.machine != Ending::Machine::left) ending = end_the_machine(pc, *job, ending);
  const int status = ending.status;
  log_end(pc, *job, argument, board, status);
  report_log_failure(pc, log, logged);
  return shut_down_with(pc, *job, status, last_line(*job, ending, argument, board));
}

}  // namespace vexul

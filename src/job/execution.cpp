// The execution loop: every line of the job file is shown, converted, moved
// to and, for a hole to bore, recorded and plunged; then the table goes back
// to (0, 0).
#include "job/execution.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/clock_display.h"
#include "console/layout.h"
#include "console/screen.h"
#include "job/alarm.h"
#include "job/board_run.h"
#include "job/dos_text.h"
#include "job/holes.h"
#include "job/ordering.h"
#include "job/run_record.h"
#include "job/texts.h"
#include "motion/drive.h"
#include "motion/homing.h"
#include "motion/wiring.h"
#include "motion/settings.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/stop.h"

namespace vexul {
namespace {

// Status window places.
constexpr int16_t kClockCol = 53, kClockRow = 1, kEstimateRow = 2;
constexpr int kLineCol = 2, kLineRow = 2, kHoleNumberRow = 8;
constexpr const char* kBlankLine = "                                      ";  // 38 blanks
// Prompt window place, below the key help.
constexpr int kResumeFailureCol = 2, kResumeFailureRow = 4;

}  // namespace

// The first character goes to line[0] as it is, even a line feed; each later
// one up to a line feed or the end, blanks made zeros, so the number fields
// "X+  123" read as "X+00123". The terminator stands where the line feed or
// the end was met; characters past kLineMax are passed over.
void read_job_line(DosText& in, char* line) {
  int c = in.get();
  line[0] = c == EOF ? kEndOfFile : static_cast<char>(c);
  int n = 1;
  for (;;) {
    c = in.get();
    if (c == '\n' || c == EOF) break;
    if (n < kLineMax) line[n++] = c == ' ' ? '0' : static_cast<char>(c);
  }
  line[n] = '\0';
}

namespace {

void show_next_position(Screen& screen, const Texts& texts, const char* line) {
  screen.gotoxy(kLineCol, kLineRow);
  screen.cputs(kBlankLine);
  screen.gotoxy(kLineCol, kLineRow);
  screen.cprintf(texts.next_position.c_str(), line);
}

// One table move: a single pass with the whole counts, or as many passes of
// one step per axis as the larger count. The counts are whole doubles, so a
// count above 32767 stays as it is.
struct MoveMode {
  double max_step;
  double stpx, stpy;
};

MoveMode move_mode(const StepState& s, uint16_t xy_steps) {
  MoveMode m{std::max(s.axis[kMotorX].steps, s.axis[kMotorY].steps), 1, 1};
  if (moves_in_one_call(xy_steps, s.axis[kMotorX].offset, s.axis[kMotorY].offset)) {
    m.stpx = s.axis[kMotorX].steps;
    m.stpy = s.axis[kMotorY].steps;
    m.max_step = 1;
  }
  return m;
}

int16_t direction_of(double smesh) { return smesh > 0 ? kAway : kTowardsHome; }

// One table axis as the step loop drives it: its motor, step mode, start
// period and ramp limit, the step count of one pass, and the job's
// bookkeeping of it (the move's steps and the travel, the phase index).
struct TableAxis {
  Motor motor;
  char mode;
  uint16_t speed;
  double ad;
  double per_pass;
  AxisSteps& book;
  int16_t& index;
};

std::array<TableAxis, kTableAxes> table_axes(JobState& job, const MoveMode& m) {
  StepState& s = job.steps;
  return {{{kMotorX, kFullStep, speedx, job.motion.AD1, m.stpx, s.axis[kMotorX], job.index[kMotorX]},
           {kMotorY, kHalfStep, speedy, job.motion.AD2, m.stpy, s.axis[kMotorY], job.index[kMotorY]}}};
}

// X before Y in every pass. The clock is shown before each pass; a skipped
// hole runs the passes without driving a motor.
void step_loop(Pc& pc, JobState& job, bool skipped) {
  MoveMode m = move_mode(job.steps, job.settings.xy_steps);
  std::array<TableAxis, kTableAxes> axes = table_axes(job, m);
  while (m.max_step > 0) {
    job.tm = timer(pc.screen(), pc.clock(), kClockCol, kClockRow);
    for (TableAxis& a : axes) {
      AxisSteps& book = a.book;
      if (skipped || !(steps_to_make(book) > 0)) continue;
      const MotorMove move{a.motor, direction_of(book.offset), a.per_pass, static_cast<int16_t>(a.speed), a.mode,
                           a.ad};
      a.index = rotate(pc.motors(), job.motion, move, a.index);
      book.travel += book.offset > 0 ? a.per_pass : -a.per_pass;
      book.steps -= 1;
    }
    m.max_step -= 1;
  }
}

bool is_pause_key(unsigned char k) { return k == 'P' || k == 'p' || k == 0x87 || k == 0xA7; }

// One key at most per hole. A pause waits for one more key, whatever it is:
// ESC then ends the pause, not the job. Returns true for a cancel. getch
// throws InputEnded when the keys have run out during a pause.
bool keyboard_cancels(Screen& screen, JobState& job) {
  if (!screen.kbhit()) return false;
  job.ch = static_cast<unsigned char>(screen.getch());
  if (job.ch == kEsc) {
    if (job.records != nullptr) job.records->cancelled(job.point);
    return true;
  }
  if (!is_pause_key(job.ch)) return false;
  if (job.records != nullptr) job.records->paused(job.point);
  job.ch = static_cast<unsigned char>(screen.getch());
  return false;
}

// Every tool call that steps first brings the index into the call's step mode, so the
// motor's first step goes to the next position and never slips.
void tool_rotate(Pc& pc, JobState& job, int16_t direction, double kol_step, unsigned speed, char mode) {
  if (!(kol_step > 0)) return;  // no step: the index stays in the mode it names
  job.index[kMotorTool] = convert_index(job.index[kMotorTool], job.tool_mode, mode, direction);
  job.tool_mode = mode;
  const MotorMove move{kMotorTool, direction, kol_step, static_cast<int16_t>(speed), mode, job.motion.AD1};
  job.index[kMotorTool] = rotate(pc.motors(), job.motion, move, job.index[kMotorTool]);
}

// One half step at a time until the plunge-end sensor answers, at most the
// probe's bound. The index changes step mode only when a step is made.
void probe(Pc& pc, JobState& job) {
  const uint64_t limit = static_cast<uint64_t>(steps_made(probe_limit(job.settings)));
  int16_t& index = job.index[kMotorTool];
  const MotorMove step{kMotorTool, kAway, 1, static_cast<int16_t>(job.motion.speedd3), kHalfStep, job.motion.AD1};
  const int16_t half = convert_index(index, job.tool_mode, kHalfStep, kAway);
  const Until probed = rotate_until(pc.motors(), job.motion, step, half, kPlungeEndAnswers, limit);
  if (probed.made > 0) {
    index = probed.index;
    job.tool_mode = kHalfStep;
  }
  if (!probed.answered) throw SensorAlarm{job.point};
  if (job.records != nullptr) job.records->probed(job.point, static_cast<double>(probed.made));
}

// Two descents, the probe down to the plunge-end sensor, the retract at half
// the probe's period setting, and the homing of the tool.
void plunge(Pc& pc, JobState& job) {
  const MotionSettings& ms = job.motion;
  // The tool stands at its top switch: a sensor that answers here is stuck,
  // and would end every probe at once with no hole bored.
  if (pc.port().steps_until(kPlungeEndAnswers, 0, [](uint64_t) {}).answered) throw SensorAlarm{job.point, true};
  tool_rotate(pc, job, kAway, job.settings.h_hod, ms.speedd, kFullStep);
  tool_rotate(pc, job, kAway, job.settings.h_hodlow, ms.speedd2, kHalfStep);
  probe(pc, job);
  tool_rotate(pc, job, kTowardsHome, kRetract, ms.speedd3 / 2u, kHalfStep);
  home_tool(pc.motors(), ms, job.index[kMotorTool], job.tool_mode, tool_reach(job.settings));
}

// The seconds of the holes bored in this run so far, times the holes to
// come, divided by the holes bored, in the unsigned 16-bit counts of the
// hole numbers. A count that wraps to 0 (a job file of 65536 lines) keeps
// the last estimate.
void show_estimate(Pc& pc, JobState& job) {
  job.tm2 = timer(pc.screen(), pc.clock(), kClockCol, kClockRow);
  job.tm3 += job.tm2 - job.tm;
  const uint16_t bored = static_cast<uint16_t>(job.point - job.resume_from + 1);
  const uint16_t to_come = static_cast<uint16_t>(static_cast<uint16_t>(job.point3) - job.point);
  if (bored != 0) {
    // Multiplied first, in 64 bits: holes of under a second each would
    // otherwise leave no time at all.
    const int64_t tm4 = int64_t{job.tm3} * to_come / bored;
    job.tm4 = static_cast<int32_t>(std::min<int64_t>(tm4, INT32_MAX));
  }
  timexy(pc.screen(), kClockCol, kEstimateRow, job.tm4);
  if (job.records != nullptr) show_board_progress(pc, job, *job.records);
}

// The operator learns at once that the resume file no longer follows the
// job; the job goes on, and the end report names the failure again.
void show_resume_failure(Screen& screen, const ResumeFile& file) {
  char text[160];
  const std::string name = file.path().substr(file.path().find_last_of('/') + 1);
  std::snprintf(text, sizeof text, "%s: %s not recorded: %s", name.c_str(), file.failed_record().c_str(),
                std::strerror(file.failed_errno()));
  prompt_window(screen);
  screen.gotoxy(kResumeFailureCol, kResumeFailureRow);
  screen.cputs(text);
  status_window(screen);
}

// The hole's number in the resume file, or the run's records of it (a hole
// file's number and the log's plunge line). False when the number could not
// be written.
bool record_hole(JobState& job) {
  if (job.records == nullptr) return job.resume_file.write_number(job.point);
  return job.records->before_plunge(job.point, job.coords.x, job.coords.y);
}

void log_resume_failure(RunRecords& records, const ResumeFile& file) {
  LogEvent e = records.event(LogEventKind::resume_write_failed);
  e.hole = file.failed_number();
  e.error = std::strerror(file.failed_errno());
  records.log(e);
}

// A step late on the way to a hole, in its plunge or before may have been
// lost: the hole, and every one after it in the job, may be off its place or
// not through.
void note_late_hole(Pc& pc, JobState& job) {
  JobState::LateHoles& l = job.late_holes;
  const uint64_t late = pc.late_steps().late;
  l.since_late = l.since_late || late > l.late_before;
  if (l.since_late && l.holes++ == 0) {
    l.first_job = job.records != nullptr ? job.records->job() : 0;
    l.first_hole = job.point;
  }
  l.late_before = late;
}

// The first resume write that failed in this run, at once; told: it was.
void tell_first_failure(Screen& screen, JobState& job, bool& told) {
  if (told || !job.resume_file.write_failed()) return;
  told = true;
  show_resume_failure(screen, job.resume_file);
  if (job.records != nullptr) log_resume_failure(*job.records, job.resume_file);
}

void bore(Pc& pc, JobState& job) {
  Screen& screen = pc.screen();
  screen.gotoxy(kLineCol, kHoleNumberRow);
  screen.cprintf(pc.texts().hole_number.c_str(), static_cast<int>(job.point));
  screen.clreol();
  bool told = job.resume_file.write_failed();
  record_hole(job);
  tell_first_failure(screen, job, told);
  job.plunged = job.point;
  // A board's place moves past the hole once its probe has found the end.
  plunge(pc, job);
  note_late_hole(pc, job);
  tell_first_failure(screen, job, told);
  show_estimate(pc, job);
}

// From the conversion on: the move, the keys, and for a hole to bore its
// number, resume write, plunge and estimate. Returns false for a cancel.
bool move_and_bore(Pc& pc, JobState& job, bool hole) {
  const bool skipped = job.point < job.resume_from;
  convert_hole(pc, job, skipped);
  step_loop(pc, job, skipped);
  if (keyboard_cancels(pc.screen(), job)) return false;
  if (hole && !skipped) bore(pc, job);
  return true;
}

// The job file read back: its one owner closes it however the loop ends.
class OwnedFile {
 public:
  OwnedFile() = default;
  OwnedFile(Disk& disk, int fd) : disk_(&disk), fd_(fd) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    std::swap(disk_, other.disk_);
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~OwnedFile() {
    if (fd_ >= 0) disk_->close(fd_);
  }
  int fd() const { return fd_; }

 private:
  Disk* disk_ = nullptr;
  int fd_ = -1;
};

// vexul.tmp for reading, as a regular file only.
Outcome open_job_file(Disk& disk, const char* name, OwnedFile& file) {
  const Opened opened = open_regular(disk, name, O_RDONLY);
  if (!opened.ok()) return job_file_failure(name, opened.kind, opened.failure.errnum());
  file = OwnedFile(disk, opened.fd);
  return Outcome();
}

// The end pass: the table goes back to (0, 0), converted and moved to like a
// hole, without number or plunge.
LoopEnd end_pass(Pc& pc, JobState& job) {
  job.coords.x = 0;
  job.coords.y = 0;
  return move_and_bore(pc, job, false) ? LoopEnd::normal : LoopEnd::cancel;
}

// The line written for a hole, as read_job_line reads it back.
void written_line(const Hole& h, char* line) {
  char text[32];
  std::snprintf(text, sizeof text, kJobLine, h.x, h.y);
  int n = 0;
  for (; text[n] != '\0' && text[n] != '\n' && n < kLineMax; ++n) line[n] = n > 0 && text[n] == ' ' ? '0' : text[n];
  line[n] = '\0';
}

// The line just read is the one written for the next hole, or the end of
// the file after its last line end; anything else was not written here.
void check_line(const WrittenJob& w, const JobState& job, bool at_end) {
  const uint16_t hole = static_cast<uint16_t>(job.point + 1);
  if (!is_coordinate_line(job.line)) {
    if (at_end && job.line[0] == kEndOfFile && job.line[1] == '\0') return;
    throw JobFileChanged{hole, w.count, false};
  }
  char want[kLineMax + 1];
  if (hole <= w.count) written_line(w.holes[hole - 1], want);
  if (hole > w.count || std::strcmp(job.line, want) != 0) throw JobFileChanged{hole, w.count, false};
}

// Every line of the job file, then the end pass. A last line that begins
// with a blank leaves no end pass.
LoopEnd run_lines(Pc& pc, JobState& job, DosText& in, const WrittenJob* written) {
  while (!in.eof()) {
    read_job_line(in, job.line);
    if (written != nullptr) check_line(*written, job, in.eof());
    show_next_position(pc.screen(), pc.texts(), job.line);
    const bool hole = is_coordinate_line(job.line);
    if (hole)
      parse_hole_line(job.line, job.coords.x, job.coords.y);
    else
      echo_line(pc.screen(), job.line);
    if (hole && ++job.point == job.resume_from) reset_steps(job.steps, job.coords);
    if (!move_and_bore(pc, job, hole)) return LoopEnd::cancel;
  }
  if (written != nullptr && job.point != written->count)
    throw JobFileChanged{static_cast<uint16_t>(job.point + 1), written->count, true};
  // Every hole is bored: a board's next tool change is due before the table
  // goes home.
  if (job.records != nullptr) job.records->holes_done();
  if (job.line[0] == ' ') return LoopEnd::normal;
  return end_pass(pc, job);
}

}  // namespace

LoopEnd execution_loop(Pc& pc, JobState& job, const char* job_file_name, const WrittenJob* written) {
  job.point = job.plunged = 0;
  // The start-up and a tool change end at the switches: a step lost before
  // them is found again there.
  job.late_holes.late_before = pc.late_steps().late;
  job.late_holes.since_late = false;
  job.coords = Coordinates{};
  control_set(pc.port(), kControlAutoFeed);
  OwnedFile file;
  const Outcome opened = open_job_file(pc.disk(), job_file_name, file);
  if (!opened.ok()) {
    pc.reports().add(opened);
    return LoopEnd::not_opened;
  }
  DosText in(pc.disk(), file.fd());
  try {
    return run_lines(pc, job, in, written);
  } catch (const InputEnded& ended) {
    if (!ended.report.empty()) pc.reports().add(ended.report);
    return LoopEnd::input_ended;
  }
}

}  // namespace vexul

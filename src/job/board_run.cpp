// A board's resume question, its tool changes and its progress on the screen.
#include "job/board_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "console/clock_display.h"
#include "console/layout.h"
#include "console/screen.h"
#include "job/alarm.h"
#include "job/ordering.h"
#include "job/texts.h"
#include "motion/homing.h"
#include "platform/report.h"

namespace vexul {
namespace {

// Decides where a board's run begins, loads its jobs, stops for the drill before each and draws
// the board's row. A stored place counts jobs from 1, while BoardStart and the jobs vector count
// from 0. load_board_job fills the hole table and sets point3, which tool_change announces and
// show_board_progress counts down from, so a job is loaded before its tool change. Printing goes
// to the window selected last, and show_board_progress selects none: it needs the status window
// current.
constexpr int kBoardRow = 10, kBoardCol = 2, kBoardTimeCol = 53;

// What vexul.board holds for this board: where to go on from, or why not.
enum class Held { nothing, this_board, plan_before, past_the_end };

// Fills record except when nothing is held. The plan's own hash is looked up first, so a place of
// the changed plan counts only when the present one has none.
Held what_is_held(Disk& disk, const BoardPlaces& places, const Board& board, BoardRecord& record) {
  if (const BoardRecord* r = places.of(board.sha256)) {
    record = *r;
    // The job is tested before the hole because it indexes jobs: with 3 jobs, job 4 stops at the
    // first test. A hole equal to the job's count is still within.
    const bool within = r->job <= board.jobs.size() && r->hole <= board.jobs[r->job - 1].holes;
    return within ? Held::this_board : Held::past_the_end;
  }
  if (const BoardRecord* r = places.of_plan_before(disk, board)) {
    record = *r;
    return Held::plan_before;
  }
  return Held::nothing;
}

void key_help(Screen& screen, const Texts& texts) {
  screen.clrscr();
  screen.cprintf("%s", texts.help_pause.c_str());
  screen.cprintf("%s", texts.help_cancel.c_str());
}

}  // namespace

Outcome plan_fits_settings(const Board& board, const JobSettings& js, const char* config_file) {
  if (!board.cof) return Outcome();
  // Relative tolerance, as the figures may differ in their last digits: near 400 a difference up
  // to 4e-7 passes. Two zeros compare equal; a NaN equals nothing and is refused.
  const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); };
  const std::array<double, 2>& planned = *board.cof;
  if (same(planned[0], js.cycle_travel[kMotorX]) && same(planned[1], js.cycle_travel[kMotorY])) return Outcome();
  char text[400];
  std::snprintf(text, sizeof text,
                "%s was planned in hole-file units of %gmm with cof_pox %g and cof_poy %g; %s has cof_pox %g and "
                "cof_poy %g, which count units of another length or of another machine: plan the board again with "
                "this %s, or bore it with the one it was planned with",
                visible(board.path).c_str(), board.unit_mm, planned[0], planned[1], config_file,
                js.cycle_travel[kMotorX], js.cycle_travel[kMotorY], config_file);
  return Outcome::refusal(text);
}

void board_resume_phase(Pc& pc, const BoardPlaces& places, const Board& board, BoardStart& start,
                        unsigned char& ch) {
  Screen& screen = pc.screen();
  prompt_window(screen);
  // Every path but a Y answer leaves this start, the first hole of the first job. ch is written
  // only when the question is asked.
  start = BoardStart{};
  BoardRecord record;
  const Held held = what_is_held(pc.disk(), places, board, record);
  if (held == Held::this_board) {
    const BoardJob& j = board.jobs[record.job - 1];
    screen.cprintf(pc.texts().board_resume.c_str(), board.path.c_str(), static_cast<int>(record.job), j.drill.c_str());
    // Hole 0, no plunge begun yet, is shown as hole 1, while the start below keeps the 0.
    screen.cprintf(pc.texts().resume_question.c_str(), static_cast<int>(std::max<uint16_t>(record.hole, 1)));
    ch = ask_yes_no(screen);
    // A place at job 3, hole 17 becomes index 2, hole 17.
    if (ch == 'Y' || ch == 'y') start = BoardStart{record.job - 1, record.hole};
  }
  screen.clrscr();
  if (held == Held::plan_before) screen.cprintf(pc.texts().record_of_plan_before.c_str(), record.plan.c_str());
  if (held == Held::past_the_end)
    screen.cprintf(pc.texts().record_past_the_end.c_str(), static_cast<int>(record.job), static_cast<int>(record.hole));
  // The tool change's prompt takes the window at once: said again below
  // the windows at the end.
  if (held == Held::plan_before || held == Held::past_the_end)
    pc.reports().add(std::string("vexul: ") + kBoardPlacesFile + ": job " + std::to_string(record.job) + ", hole " +
                     std::to_string(record.hole) + " of " + visible(record.plan) +
                     (held == Held::plan_before ? " is a place of the plan before it changed"
                                                : " lies past the plan's end") +
                     ": not resumed; the board was bored from its first job");
  status_window(screen);
}

Outcome load_board_job(Pc& pc, JobState& job, const BoardJob& board_job, const char* job_file) {
  // The job before it leaves its rows in the status window.
  status_window(pc.screen());
  pc.screen().clrscr();
  std::vector<std::string> echo;
  const Outcome read = read_hole_bytes(board_job.bytes, board_job.path.c_str(), job.koord, job.holes_read, echo);
  // Echoed before the result is tested, so lines gathered ahead of a failure still reach the
  // screen.
  for (const std::string& line : echo) echo_line(pc.screen(), line.c_str());
  if (!read.ok()) return read;
  JobFileDetails details;
  const Outcome written = write_job_file_in_order(pc, job_file, job.koord, job.holes_read, &details);
  if (!written.ok()) return written;
  // Set only once both the reading and the writing have succeeded. With point at 0 the whole job
  // counts as left.
  job.point3 = static_cast<int16_t>(job.holes_read);
  job.point = 0;
  return Outcome();
}

bool tool_change(Pc& pc, JobState& job, RunRecords& records, const Board& board, size_t index) {
  const BoardJob& next = board.jobs[index];
  // Homing comes before the resets below, since home_from is given the job as the last moves left
  // it.
  home_axes(pc.motors(), job.motion, HomingOrder::tool_first, home_from(job), job.index, job.tool_mode);
  job.steps = StepState{};
  job.coords = Coordinates{};
  // Comes before the progress row, which takes the current job from records.
  records.tool_change(board, index, job.point3);
  Screen& screen = pc.screen();
  show_board_progress(pc, job, records);
  prompt_window(screen);
  screen.clrscr();
  // The last figure includes the job about to start: 5 jobs at index 2 give 3.
  screen.cprintf(pc.texts().tool_change.c_str(), next.drill.c_str(), static_cast<int>(job.point3),
                 static_cast<int>(board.jobs.size() - index));
  const int key = screen.getch();
  // By now the axes are homed and the record is written, so ESC leaves both done.
  if (key == kEsc) {
    // The prompt asks for nothing any more: it is not left standing.
    screen.clrscr();
    status_window(screen);
    return false;
  }
  key_help(screen, pc.texts());
  status_window(screen);
  return true;
}

// The holes of the job bored in this run so far.
long bored_so_far(const JobState& job) {
  // A point still short of the resume position means nothing has been bored in this run.
  if (job.point == 0 || job.point < job.resume_from) return 0;
  // The resume hole is bored again and counts: from 5 to 7 is 3 holes.
  return job.resume_from == 0 ? job.point : job.point - job.resume_from + 1;
}

void show_board_progress(Pc& pc, const JobState& job, const RunRecords& records) {
  const Board* board = records.board();
  if (board == nullptr) return;
  const size_t j = records.job();
  long holes = 0, left = 0;
  for (const BoardJob& k : board->jobs) holes += k.holes;
  for (size_t k = j + 1; k < board->jobs.size(); ++k) left += board->jobs[k].holes;
  // With jobs of 10, 20 and 30 holes, 5 bored in the second leave 30 + 15 = 45 of 60.
  left += std::max(0, static_cast<int>(job.point3) - static_cast<int>(job.point));
  // This job's own estimate once it has bored a hole, else the plan's; each
  // job to come at the plan's figure or, where the plan has none, at the
  // seconds a hole has taken in this run.
  const long bored = bored_so_far(job);
  // A negative time_s means the plan has no figure; it adds 0 here rather than shortening the
  // total.
  double seconds = bored > 0 ? job.tm4 : std::max(board->jobs[j].time_s, 0.0);
  const double per_hole = records.seconds_per_hole(job.tm3, bored);
  // Without a figure, 40 holes at 1.5 s each add 60 s.
  for (size_t k = j + 1; k < board->jobs.size(); ++k)
    seconds += board->jobs[k].time_s >= 0 ? board->jobs[k].time_s : per_hole * board->jobs[k].holes;
  Screen& screen = pc.screen();
  screen.gotoxy(kBoardCol, kBoardRow);
  screen.cprintf(pc.texts().board_progress.c_str(), static_cast<int>(j + 1), static_cast<int>(board->jobs.size()),
                 static_cast<int>(holes), static_cast<int>(left));
  // Clears what a longer earlier text left, and must precede the time, which stands further along
  // the same row.
  screen.clreol();
  timexy(screen, kBoardTimeCol, kBoardRow, static_cast<int32_t>(seconds));
}

}  // namespace vexul

// What a run records of its holes: the resume record, written before each
// plunge (a hole file's run keeps it in vexul.pos as the hole number alone, a
// board's run its place among the others in vexul.board), and the lines of
// the run log around each plunge.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "job/board.h"
#include "job/board_places.h"
#include "job/resume.h"
#include "job/run_log.h"
#include "platform/clock.h"

namespace vexul {

class RunRecords {
 public:
  RunRecords(ResumeFile& resume, RunLog& log, Clock& clock) : resume_(resume), log_(log), clock_(clock) {}

  // The holes that follow are those of a hole file (job 1 of 1), or of the
  // job-th job of a board (from 0), whose place is kept among places: the
  // resume file is then vexul.board.
  void hole_file(const std::string& name);
  void board_job(const Board& board, size_t job);
  // The places of boards, kept in the resume file, and the disk their plans
  // are told apart through; both outlive the records.
  void use_places(BoardPlaces& places, Disk& disk) {
    places_ = &places;
    places_disk_ = &disk;
  }

  // Before the plunge of a hole at hole-file (x, y): a hole file's number,
  // then the log's plunge line. False when the number could not be written.
  bool before_plunge(uint16_t hole, double x, double y);
  // The probe found the plunge's end: the hole is bored. The log's probe
  // line, and a board's place moves past the hole: to the job's next hole,
  // or past the job. False when the place could not be written.
  bool probed(uint16_t hole, double half_steps);
  void paused(uint16_t hole);
  void cancelled(uint16_t hole);

  // A board's tool change before its job-th job, of `holes` holes: logged.
  // The place stays where it stands: it moves only when a hole is bored.
  void tool_change(const Board& board, size_t job, long holes);
  // Every hole of the job is bored: the place moves on to the next job's
  // tool change, or, after the last, the board is done and its place gone
  // (done already when the last hole's probe moved it).
  void holes_done();

  // Any other event of the run, at the clock's time; the caller fills its
  // fields.
  LogEvent event(LogEventKind kind) const { return log_event(clock_, kind); }
  void log(const LogEvent& event) { log_.write(event); }
  // The run's first line; started() tells whether it is written.
  void start(const LogEvent& event) {
    log_.write(event);
    started_ = true;
  }
  bool started() const { return started_; }

  // A board's seconds a hole, over the jobs before this one and this one's
  // holes so far (tm3 over the holes bored): for jobs the plan has no time of.
  void job_done(int32_t seconds, long holes);
  double seconds_per_hole(int32_t seconds, long holes) const;
  const Board* board() const { return board_; }
  size_t job() const { return job_; }

 private:
  bool record(size_t job, uint16_t hole, uint16_t bored);
  bool past_the_job(uint16_t hole);
  std::string what_of(uint16_t bored) const;
  LogEvent marked(LogEventKind kind, uint16_t hole) const;

  ResumeFile& resume_;
  RunLog& log_;
  Clock& clock_;
  bool started_ = false;
  int32_t earlier_seconds_ = 0;
  long earlier_holes_ = 0;
  const Board* board_ = nullptr;
  BoardPlaces* places_ = nullptr;
  Disk* places_disk_ = nullptr;
  size_t job_ = 0;
  bool past_the_job_ = false;  // the place stands past this job already
  std::string file_;
};

}  // namespace vexul

// The run's last line: what was done, where it stopped, how to go on.
#include "job/end_line.h"

#include "platform/report.h"

namespace vexul {
namespace {

const char* const kGoOn = "run it again and answer Y to go on from there";

// "board.drl", or "board b.plan.json".
std::string subject(const RunEnd& e) {
  return e.board != nullptr ? "board " + visible(e.board->path) : visible(e.file);
}

// A board's "job 2 of 3 (D 0.80mm)".
std::string job_name(const RunEnd& e) {
  return "job " + std::to_string(e.job + 1) + " of " + std::to_string(e.board->jobs.size()) + " (" +
         visible(e.board->jobs[e.job].drill) + ")";
}

// "hole 2 of 3", or for a board "job 2 of 3 (D 0.80mm), hole 5", or its
// tool change.
std::string place(const RunEnd& e) {
  const std::string hole = "hole " + std::to_string(e.hole);
  if (e.board == nullptr) return hole + " of " + std::to_string(e.holes);
  return e.hole == 0 ? "the tool change before " + job_name(e) : job_name(e) + ", " + hole;
}

// "1 hole", "3 holes".
std::string counted(long n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

std::string done(const RunEnd& e) {
  if (e.board != nullptr) {
    long holes = 0;
    for (const BoardJob& j : e.board->jobs) holes += j.holes;
    return subject(e) + " done: every hole bored, " + counted(holes, "hole") + " of " +
           counted(static_cast<long>(e.board->jobs.size()), "job");
  }
  if (e.holes < e.holes_read)
    return subject(e) + ": ESC cut the ordering short, " + std::to_string(e.holes) + " of " +
           counted(e.holes_read, "hole") + " written and bored; vexul.pos keeps its number";
  return subject(e) + " done: every hole bored, " + counted(e.holes, "hole");
}

// "cancelled at hole 2 of 3", or where the input ended.
std::string stopped_at(const RunEnd& e, const std::string& at) {
  return e.how == RunEnd::How::cancelled ? "cancelled at " + at : "stopped at " + at + " when its input ended";
}

std::string on_the_way_back(const RunEnd& e) {
  return std::string(e.how == RunEnd::How::cancelled ? "cancelled" : "its input ended") + " on the way back to (0, 0)";
}

// A run cancelled with ESC, or whose keys ran out, before it was done.
std::string cut_short(const RunEnd& e) {
  const bool last_job = e.board == nullptr || e.job + 1 == e.board->jobs.size();
  // After the job's last plunge: the table was on its way home.
  if (e.holes > 0 && e.plunged == e.holes) {
    if (e.board == nullptr)
      return subject(e) + ": every hole bored, " + counted(e.holes, "hole") + ", " + on_the_way_back(e) +
             ": answer N to the resume question at the next start";
    if (last_job) return subject(e) + ": every hole bored, " + on_the_way_back(e);
    return subject(e) + ": every hole of " + job_name(e) + " bored, " + on_the_way_back(e) + ": " + kGoOn;
  }
  const std::string at = subject(e) + " " + stopped_at(e, place(e));
  // Nothing bored and no place to go on from: the next run starts afresh.
  if (e.plunged == 0 && e.resume_from == 0 && (e.board == nullptr || e.job == 0))
    return at + ": nothing was bored; run it again to start";
  return at + ": " + kGoOn;
}

}  // namespace

std::string end_line(const RunEnd& e) {
  switch (e.how) {
    case RunEnd::How::done:
      return "vexul: " + done(e);
    case RunEnd::How::cancelled:
    case RunEnd::How::input_ended:
      return "vexul: " + cut_short(e);
    case RunEnd::How::alarm:
      break;
  }
  // Before the first hole: in the start-up or at a tool change.
  if (e.hole == 0)
    return "vexul: " + subject(e) + " stopped by the alarm above before " +
           (e.board != nullptr ? job_name(e) : std::string("the first hole")) + ": once its cause is mended, run it again";
  return "vexul: " + subject(e) + " stopped by the alarm above at " + place(e) + ": once its cause is mended, " +
         kGoOn;
}

}  // namespace vexul

// The ordering question and the job file. The holes are sorted once by Y,
// then X (std::sort): the row-by-row order of the Y answer.
#include "job/ordering.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "console/screen.h"
#include "job/texts.h"
#include "platform/files.h"

namespace vexul {

namespace {

bool is_yes(int key) { return key == 'Y' || key == 'y'; }
bool is_no(int key) { return key == 'N' || key == 'n'; }

// The key test of the ordering, once per hole: ESC ends it; any other key is
// read and ignored.
bool escape_pressed(Screen& screen) { return screen.kbhit() && screen.getch() == kEsc; }

constexpr const char* kJobFileFailure = "File:";

// The lines with the counts on the screen. An ordered job tests a key
// before every hole but the last, as the operator has always seen it: ESC
// cuts the ordering short there.
std::string job_lines(Screen& screen, const Texts& texts, const Hole* koord, uint16_t count, bool ordered, JobFileDetails& details) {
  std::string text;
  screen.gotoxy(2, 1);
  screen.cprintf(texts.holes_total.c_str(), static_cast<int>(count));
  for (int i = 0; i < count; ++i) {
    screen.gotoxy(2, 2);
    screen.cprintf(texts.hole_current.c_str(), i);
    if (ordered && i + 1 < count && escape_pressed(screen)) break;
    char line[32];
    std::snprintf(line, sizeof line, kJobLine, koord[i].x, koord[i].y);
    text += line;
    ++details.holes_written;
  }
  return text;
}

// A folder that takes no new file (no write permission, a full directory)
// still lets an existing job file be written over in place; a link there is
// refused, not followed.
Outcome write_in_place(Disk& disk, const char* name, const std::string& text, int create_errno) {
  const Opened opened = open_regular(disk, name, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  // No file to write over: the reason is the one the folder gave the new file.
  if (!opened.ok() && opened.failure.errnum() == ENOENT) return Outcome::system_error(kJobFileFailure, create_errno);
  if (!opened.ok()) return opened.under(kJobFileFailure);
  const int fd = opened.fd;
  bool ok = write_all(fd, text.data(), text.size(), disk);
  int err = errno;
  if (disk.close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? Outcome() : Outcome::system_error(kJobFileFailure, err);
}

// Written new beside its name and renamed over it: a link at vexul.tmp is
// replaced, never written through, and a write cut off leaves the file that
// stood there.
Outcome store_job_file(Disk& disk, const char* name, const std::string& text) {
  FileBeside file(disk);
  if (!file.create(name)) {
    const int err = errno;
    const bool no_new_file = err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
    return no_new_file ? write_in_place(disk, name, text, err) : Outcome::system_error(kJobFileFailure, err);
  }
  if (!file.write(text) || !file.put_in_place(false)) return Outcome::system_error(kJobFileFailure, errno);
  return Outcome();
}

}  // namespace

Outcome job_file_failure(const char* name, const std::string& refused, int errnum) {
  if (refused.empty()) return Outcome::system_error(kJobFileFailure, errnum);
  return Outcome::refusal(std::string(kJobFileFailure) + ": " + not_regular_message(name, refused));
}

bool row_before(const Hole& a, const Hole& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

void order_rows(Hole* koord, uint16_t count) { std::sort(koord, koord + count, row_before); }

unsigned char ask_yes_no(Screen& screen) {
  for (;;) {
    const int key = screen.getch();
    if (is_yes(key) || is_no(key)) return static_cast<unsigned char>(key);
  }
}

Outcome write_job_file(Pc& pc, const char* name, Hole* koord, uint16_t count, unsigned char& ch,
                       JobFileDetails* details) {
  Screen& screen = pc.screen();
  const Texts& texts = pc.texts();
  JobFileDetails own;
  JobFileDetails& d = details != nullptr ? *details : own;
  d = JobFileDetails{};
  screen.cprintf("%s", texts.order_question.c_str());
  ch = ask_yes_no(screen);
  screen.clrscr();
  const bool ordered = is_yes(ch);
  ch = 0;
  // Nothing is asked of the screen for a job file that cannot stand there.
  d.refused = kind_at(pc.disk(), name);
  if (!d.refused.empty()) return job_file_failure(name, d.refused, 0);
  if (ordered) order_rows(koord, count);
  const std::string text = job_lines(screen, texts, koord, count, ordered, d);
  return store_job_file(pc.disk(), name, text);
}

Outcome write_job_file_in_order(Pc& pc, const char* name, const Hole* koord, uint16_t count,
                                JobFileDetails* details) {
  JobFileDetails own;
  JobFileDetails& d = details != nullptr ? *details : own;
  d = JobFileDetails{};
  d.refused = kind_at(pc.disk(), name);
  if (!d.refused.empty()) return job_file_failure(name, d.refused, 0);
  return store_job_file(pc.disk(), name, job_lines(pc.screen(), pc.texts(), koord, count, false, d));
}

}  // namespace vexul

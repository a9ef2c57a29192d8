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

// Closes f; a close that fails, or an earlier failure (err), wins.
Outcome finish(std::FILE* f, int err) {
  if (err == 0 && std::fflush(f) != 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0) return Outcome();
  return Outcome::system_error(kJobFileFailure, err);
}

// Writes the lines with the counts on the screen. An ordered job tests a
// key before every hole but the last, as the operator has always seen it:
// ESC cuts the ordering short there.
Outcome write_lines(Screen& screen, std::FILE* f, const Hole* koord, uint16_t count, bool ordered,
                    JobFileDetails& details) {
  screen.gotoxy(2, 1);
  screen.cprintf(kTexts.holes_total.c_str(), static_cast<int>(count));
  for (int i = 0; i < count; ++i) {
    screen.gotoxy(2, 2);
    screen.cprintf(kTexts.hole_current.c_str(), i);
    if (ordered && i + 1 < count && escape_pressed(screen)) break;
    if (std::fprintf(f, kJobLine, koord[i].x, koord[i].y) < 0) return finish(f, errno);
    ++details.holes_written;
  }
  return finish(f, 0);
}

// vexul.tmp as a regular file, emptied; never a FIFO that would block.
Outcome create_job_file(const char* name, std::string& refused, std::FILE*& f) {
  f = nullptr;
  const int fd = open_regular(name, O_WRONLY | O_CREAT | O_TRUNC, refused);
  if (fd < 0) return job_file_failure(name, refused, errno);
  f = ::fdopen(fd, "w");
  if (f != nullptr) return Outcome();
  const int err = errno;
  ::close(fd);
  return job_file_failure(name, "", err);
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

Outcome write_job_file(Screen& screen, const char* name, Hole* koord, uint16_t count, unsigned char& ch,
                       JobFileDetails* details) {
  JobFileDetails own;
  JobFileDetails& d = details != nullptr ? *details : own;
  d = JobFileDetails{};
  screen.cprintf("%s", kTexts.order_question.c_str());
  ch = ask_yes_no(screen);
  screen.clrscr();
  const bool ordered = is_yes(ch);
  ch = 0;
  std::FILE* f = nullptr;
  Outcome created = create_job_file(name, d.refused, f);
  if (!created.ok()) return created;
  if (ordered) order_rows(koord, count);
  return write_lines(screen, f, koord, count, ordered, d);
}

Outcome write_job_file_in_order(Screen& screen, const char* name, const Hole* koord, uint16_t count,
                                JobFileDetails* details) {
  JobFileDetails own;
  JobFileDetails& d = details != nullptr ? *details : own;
  d = JobFileDetails{};
  std::FILE* f = nullptr;
  Outcome created = create_job_file(name, d.refused, f);
  if (!created.ok()) return created;
  return write_lines(screen, f, koord, count, false, d);
}

}  // namespace vexul

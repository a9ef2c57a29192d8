// The resume file and the resume phase. Each number replaces the file whole:
// written beside it, then renamed over it, so a cut-off write leaves the old
// number or the new one.
#include "job/resume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/layout.h"
#include "console/screen.h"
#include "job/ordering.h"
#include "job/texts.h"

namespace vexul {

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ResumeFile::open(const std::string& path, bool durable) {
  std::FILE* f = std::fopen(path.c_str(), "r+");
  if (f == nullptr) f = std::fopen(path.c_str(), "w+");
  if (f == nullptr) return false;
  std::fclose(f);  // the file exists now; every write replaces it whole
  // Every write makes a new file beside it: a directory that takes none
  // would lose every number without a word, so it is found out here.
  const int probe = ::open((path + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (probe < 0) return false;
  ::close(probe);
  ::unlink((path + ".new").c_str());
  path_ = path;
  new_path_ = path + ".new";
  dir_path_ = directory_of(path);
  durable_ = durable;
  open_ = true;
  return true;
}

bool ResumeFile::is_open() const { return open_; }

uint16_t read_resume_number(std::FILE* f) {
  int number = 0;
  if (std::fscanf(f, "%d", &number) != 1) number = 0;
  return static_cast<uint16_t>(number);
}

uint16_t ResumeFile::read_number() {
  std::FILE* f = open_ ? std::fopen(path_.c_str(), "r") : nullptr;
  if (f == nullptr) return 0;
  const uint16_t number = read_resume_number(f);
  std::fclose(f);
  return number;
}

// Failed writes are not reported: the old number stays, and the next hole's
// write tries again.
void ResumeFile::write_number(uint16_t number) {
  if (!open_) return;
  char text[8];
  const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
  const int fd = ::open(new_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  bool ok = write_all(fd, text, static_cast<size_t>(length));
  if (ok && durable_) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || std::rename(new_path_.c_str(), path_.c_str()) != 0) {
    ::unlink(new_path_.c_str());
    return;
  }
  if (durable_) sync_directory();
}

// The rename reaches the disk only with the directory's own entry.
void ResumeFile::sync_directory() const {
  const int fd = ::open(dir_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// write_number hands every number to the operating system before it returns,
// so nothing is ever held back here.
void ResumeFile::flush() {}

void ResumeFile::close() { open_ = false; }

ResumeResult resume_phase(ResumeFile& file, const std::string& path, bool durable,
                          uint16_t& point2, unsigned char& ch) {
  prompt_window();
  if (!file.open(path, durable)) return ResumeResult::file_failed;
  point2 = file.read_number();
  if (point2 != 0) {
    cprintf(texts().resume_question.c_str(), static_cast<int>(point2));
    ch = ask_yes_no();
    if (ch == 'N' || ch == 'n') point2 = 0;
  }
  clrscr();
  cprintf("%s", texts().help_pause.c_str());
  cprintf("%s", texts().help_cancel.c_str());
  status_window();
  return ResumeResult::ready;
}

}  // namespace vexul

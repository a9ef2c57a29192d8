// The resume file and the resume phase. Each number replaces the file whole:
// written beside it, then renamed over it, so a cut-off write leaves the old
// number or the new one; in a directory that takes no new file, or on a disk
// too full for one, the file is written over in place.
#include "job/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/layout.h"
#include "console/screen.h"
#include "job/ordering.h"
#include "job/texts.h"
#include "platform/files.h"
#include "platform/report.h"

namespace vexul {

namespace {

// The file each number is written to first, made new: whatever stands at
// its name (a file left by a cut, a link, a FIFO) is removed, never opened,
// so a link planted there is not written through.
int create_new(Disk& disk, const std::string& new_path) {
  for (int tries = 0; tries < 2; ++tries) {
    const int fd = disk.open(new_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (disk.unlink(new_path) != 0) return -1;
  }
  return -1;
}

// Can the directory take a new file beside path? Each write in the usual
// way makes one.
bool takes_new_files(Disk& disk, const std::string& new_path) {
  const int probe = create_new(disk, new_path);
  if (probe < 0) return false;
  disk.close(probe);
  disk.unlink(new_path);
  return true;
}

}  // namespace

Outcome ResumeFile::open(Disk& disk, const std::string& path, bool durable, const char* failure) {
  close();
  disk_ = &disk;
  const Opened opened = open_regular(disk, path, O_RDWR | O_CREAT);
  if (!opened.ok()) return failure != nullptr ? opened.under(failure) : opened.failure;
  const int fd = opened.fd;
  path_ = path;
  new_path_ = path + ".new";
  dir_path_ = folder_of(path);
  durable_ = durable;
  failed_errno_ = 0;
  failed_number_ = 0;
  failed_what_.clear();
  // A directory where each number is written first (root can write into
  // one): no number could be recorded the usual way, and writing in place
  // would hide what is wrong. Anything else there (a link, a FIFO) is
  // removed by the first write, never written through.
  struct stat st {};
  if (disk.lstat(new_path_, st) == 0 && S_ISDIR(st.st_mode)) {
    disk.close(fd);
    return Outcome::system_error(failure != nullptr ? failure : visible(new_path_), EISDIR);
  }
  // A directory that takes no new file (no write permission, a full
  // directory) still lets the file itself be written over.
  if (takes_new_files(disk, new_path_)) {
    disk.close(fd);
  } else {
    in_place_fd_ = fd;
  }
  open_ = true;
  return Outcome();
}

bool ResumeFile::is_open() const { return open_; }

uint16_t read_resume_number(const std::string& text) {
  int number = 0;
  if (std::sscanf(text.c_str(), "%d", &number) != 1) number = 0;
  return static_cast<uint16_t>(number);
}

// Only the number's digits matter, after whatever blanks stand before them.
uint16_t ResumeFile::read_number() {
  constexpr size_t kMostNumberBytes = 1024 * 1024;
  std::string text;
  if (open_) static_cast<void>(read_text(text, kMostNumberBytes));  // what was read of a file too long will do
  return read_resume_number(text);
}

bool ResumeFile::write_number(uint16_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
  return write_text(text, number);
}

Outcome ResumeFile::read_text(std::string& text, size_t limit) {
  text.clear();
  const Opened opened = open_regular(*disk_, path_, O_RDONLY);
  if (!opened.ok()) return opened.failure;
  const bool ok = read_all(opened.fd, limit, text, *disk_);
  const int err = errno;
  disk_->close(opened.fd);
  if (!ok) return Outcome::system_error(visible(path_), err);
  if (text.size() > limit) return Outcome::refusal(visible(path_) + ": more than " + std::to_string(limit) + " bytes");
  return Outcome();
}

bool ResumeFile::write_text(const std::string& text, uint16_t number, const std::string& what) {
  if (!open_) return false;
  errno = 0;
  bool ok = in_place() ? write_in_place(text.data(), text.size()) : replace_whole(text.data(), text.size());
  // The new file could not be made or filled for want of room: the file
  // itself still takes its record over its own blocks.
  if (!ok && !in_place() && (errno == ENOSPC || errno == EDQUOT)) {
    const int err = errno;
    ok = open_in_place() && write_in_place(text.data(), text.size());
    if (!ok) errno = err;
  }
  if (!ok && failed_errno_ == 0) {
    failed_errno_ = errno != 0 ? errno : EIO;
    failed_number_ = number;
    failed_what_ = what;
  }
  return ok;
}

std::string ResumeFile::failed_record() const {
  return failed_what_.empty() ? "hole " + std::to_string(failed_number_) : failed_what_;
}

bool ResumeFile::open_in_place() {
  const Opened opened = open_regular(*disk_, path_, O_RDWR | O_NOFOLLOW);
  if (!opened.ok()) return false;
  in_place_fd_ = opened.fd;
  return true;
}

// Beside the file, then renamed over it: the old number or the new one.
bool ResumeFile::replace_whole(const char* text, size_t length) {
  Disk& disk = *disk_;
  const int fd = create_new(disk, new_path_);
  if (fd < 0) return false;
  bool ok = write_all(fd, text, length, disk) && (!durable_ || disk.sync_file(fd));
  int err = errno;
  if (disk.close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && disk.rename(new_path_, path_) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    disk.unlink(new_path_);
    errno = err;
    return false;
  }
  if (durable_) disk.sync_directory(dir_path_);
  return true;
}

// Written over the old text and, on a real machine, synced. A shorter text
// empties the file first, so that no tail of the old one can stand after it
// (a power cut in between leaves it empty, which the next start reads as
// nothing to resume); a text as long or longer covers the old one, and
// needs no room the file does not hold already but for its growth: a write
// that fails leaves the old text.
bool ResumeFile::write_in_place(const char* text, size_t length) {
  Disk& disk = *disk_;
  struct stat st {};
  if (disk.fstat(in_place_fd_, st) != 0) return false;
  if (static_cast<size_t>(st.st_size) > length && disk.truncate(in_place_fd_, 0) != 0) return false;
  if (disk.seek(in_place_fd_, 0) != 0) return false;
  return write_all(in_place_fd_, text, length, disk) && (!durable_ || disk.sync_file(in_place_fd_));
}

void ResumeFile::close() {
  if (in_place_fd_ >= 0) disk_->close(in_place_fd_);
  in_place_fd_ = -1;
  open_ = false;
}

Outcome open_resume_file(Pc& pc, ResumeFile& file, const std::string& path) {
  return file.open(pc.disk(), path, pc.real_machine());
}

Outcome resume_phase(Pc& pc, ResumeFile& file, const std::string& path, uint16_t& resume_from, unsigned char& ch) {
  Screen& screen = pc.screen();
  prompt_window(screen);
  if (Outcome opened = open_resume_file(pc, file, path); !opened.ok()) return opened;
  resume_from = file.read_number();
  if (resume_from != 0) {
    screen.cprintf(pc.texts().resume_question.c_str(), static_cast<int>(resume_from));
    ch = ask_yes_no(screen);
    if (ch == 'N' || ch == 'n') resume_from = 0;
  }
  screen.clrscr();
  screen.cprintf("%s", pc.texts().help_pause.c_str());
  screen.cprintf("%s", pc.texts().help_cancel.c_str());
  status_window(screen);
  return Outcome();
}

}  // namespace vexul

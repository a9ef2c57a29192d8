// The job folder's lock: an open file description lock on the whole lock
// file, which the system drops when its process ends, a kill or a power cut
// included, and which no other close in the process lets go (as a plain
// record lock would). The holder's number stands in the file.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/report.h"

namespace vexul {
namespace {

struct flock whole_file(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

// The lock was taken on the file that still stands at path: a run that
// released and removed it in between leaves this one a file no other run
// can find.
bool still_at(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The number written in the lock file; 0 when it holds none yet.
pid_t written_holder(int fd) {
  char text[24] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

bool locked_by_another(int fd) {
  struct flock l = whole_file(F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

pid_t lock_holder(const std::string& path) {
  std::string refused;
  const int fd = open_regular(path, O_RDONLY, refused);
  if (fd < 0) return 0;
  const pid_t holder = locked_by_another(fd) ? written_holder(fd) : 0;
  ::close(fd);
  return holder;
}

Outcome FolderLock::take(const std::string& path) {
  release();
  for (;;) {
    std::string refused;
    const int fd = open_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW, refused);
    if (fd < 0 && refused.empty()) return Outcome::system_error("vexul: " + visible(path), errno);
    if (fd < 0) return Outcome::refusal("vexul: " + not_regular_message(path, refused));
    struct flock l = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
      const int err = errno;
      const pid_t holder = written_holder(fd);
      ::close(fd);
      if (err != EACCES && err != EAGAIN) return Outcome::system_error("vexul: " + visible(path), err);
      const std::string who = holder > 0 ? "process " + std::to_string(holder) : "another process";
      return Outcome::refusal("vexul: another run works in this folder: " + who + " holds " + visible(path) +
                              "; one run per job folder");
    }
    if (!still_at(fd, path)) {
      ::close(fd);
      continue;
    }
    char pid[24];
    const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, pid, static_cast<size_t>(n))) {
      const int err = errno;
      ::close(fd);
      return Outcome::system_error("vexul: " + visible(path), err);
    }
    fd_ = fd;
    path_ = path;
    return Outcome();
  }
}

// Removed while still held, so that no other run can lock the file that is
// going away and believe it has the folder.
void FolderLock::release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vexul

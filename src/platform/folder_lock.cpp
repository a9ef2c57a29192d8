// The job folder's lock: flock on the folder itself, which the system lets go
// when its process ends, a kill or a power cut included, and which needs no
// new file, so a folder that takes none is locked too. The holder's process
// number stands in the lock file beside, where the folder takes it, to be
// named to a second run.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/report.h"

namespace vexul {

pid_t lock_file_holder(Disk& disk, const std::string& path) {
  const WholeFile file = read_whole_file(disk, path, 32);
  return file.ok() ? static_cast<pid_t>(std::strtol(file.bytes.c_str(), nullptr, 10)) : 0;
}

FolderLock::~FolderLock() { release(); }

Outcome FolderLock::take(Disk& disk, const std::string& path) {
  release();
  const std::string folder = folder_of(path);
  const int fd = disk.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Outcome::system_error("vexul: " + visible(folder), errno);
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    disk.close(fd);
    const pid_t holder = lock_file_holder(disk, path);
    const std::string who = holder > 0 ? "process " + std::to_string(holder) : "another process";
    return Outcome::refusal("vexul: another run works in this folder (" + who + ", " + visible(path) +
                            "); one run per job folder");
  }
  // A file system that keeps no such locks runs the job as it always has.
  disk_ = &disk;
  fd_ = fd;
  path_ = path;
  // A folder that takes no file leaves the lock unnamed.
  static_cast<void>(write_whole_file(disk, path, std::to_string(::getpid()) + "\n", false));
  return Outcome();
}

// The file goes first, while the folder is still held, so that no later run
// reads a number that is not its holder's.
void FolderLock::release() {
  if (fd_ < 0) return;
  disk_->unlink(path_);
  disk_->close(fd_);
  fd_ = -1;
}

}  // namespace vexul

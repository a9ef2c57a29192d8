// One run per job folder: a lock on the folder, held for the whole run and
// let go by the system however the process ends; vexul.lock beside names
// the process that holds it.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul {

// The lock file of a job folder, beside the folder's lock.
constexpr const char* kFolderLockFile = "vexul.lock";

// The process a lock file names, 0 when none (no file, no number).
pid_t lock_file_holder(Disk& disk, const std::string& path);

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of the folder that holds path, the lock file, and writes
  // this process's number into it where the folder takes the file. Fails
  // when another process holds the folder, the report naming that process,
  // or when the folder cannot be opened, with the system's reason. The lock
  // file is read, written and removed through disk, which outlives the lock.
  Outcome take(Disk& disk, const std::string& path);
  // Lets the lock go and removes the lock file.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  Disk* disk_ = nullptr;  // from take
  int fd_ = -1;
  std::string path_;
};

}  // namespace vexul

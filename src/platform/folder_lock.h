// One run per job folder: a lock on vexul.lock in the folder, held for the
// whole run and let go by the system however the process ends.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/outcome.h"

namespace vexul {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of the folder that holds path (the lock file itself, made
  // when missing, its content the holder's process number). Fails when
  // another process holds it, the report naming that process, or when the
  // lock file cannot be had, with the system's reason.
  Outcome take(const std::string& path);
  // Lets the lock go and removes the lock file.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The process whose number the held lock file at path names, or 0 when no
// run holds it.
pid_t lock_holder(const std::string& path);

}  // namespace vexul

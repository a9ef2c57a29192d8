// Opening files without blocking, reading a whole file or pipe with the stop
// signal seen, and writing files beside their final names.
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/report.h"
#include "platform/stop.h"

namespace vexul {
namespace {

constexpr int kPollMs = 100;  // a stop is seen within this while a pipe is silent
constexpr size_t kChunk = 65536;

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

// An unnamed pipe has no name in any file system: its descriptor's link in
// /proc reads "pipe:[inode]", where a named FIFO's reads its path.
bool is_unnamed_pipe(int fd) {
  char link[64], target[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n < 5) return false;
  return std::string(target, 5) == "pipe:";
}

}  // namespace

namespace {

Opened refused_as(const std::string& path, const char* kind) {
  Opened opened;
  opened.kind = kind;
  opened.failure = Outcome::refusal(not_regular_message(path, kind));
  return opened;
}

Opened failed_open(const std::string& path, int errnum) {
  Opened opened;
  opened.failure = Outcome::system_error(visible(path), errnum);
  return opened;
}

}  // namespace

Outcome Opened::under(const std::string& prefix) const {
  if (kind.empty()) return Outcome::system_error(prefix, failure.errnum());
  return Outcome::refusal(prefix + ": " + failure.report());
}

Opened open_regular(Disk& disk, const std::string& path, int flags, bool pipe_ok) {
  // A FIFO opened for writing with no reader fails (ENXIO) rather than
  // blocking; stat first, so that it is named for what it is.
  struct stat st;
  if (disk.stat(path, st) == 0 && !S_ISREG(st.st_mode) && !(pipe_ok && S_ISFIFO(st.st_mode)))
    return refused_as(path, kind_of(st.st_mode));
  int fd;
  do {
    fd = disk.open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EINTR) check_stop();
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed_open(path, errno);
  // What was opened, which may not be what stat saw a moment before.
  if (disk.fstat(fd, st) != 0) {
    const int err = errno;
    disk.close(fd);
    return failed_open(path, err);
  }
  Opened opened;
  if (S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    opened.fd = fd;
    return opened;
  }
  if (pipe_ok && S_ISFIFO(st.st_mode) && is_unnamed_pipe(fd)) {
    opened.fd = fd;
    return opened;
  }
  disk.close(fd);
  return refused_as(path, kind_of(st.st_mode));
}

std::string kind_at(Disk& disk, const std::string& path) {
  struct stat st;
  if (disk.lstat(path, st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return "";
  return kind_of(st.st_mode);
}

std::string not_regular_message(const std::string& path, const std::string& refused) {
  return visible(path) + ": is " + refused + ", not a regular file";
}

int Disk::open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
int Disk::close(int fd) { return ::close(fd); }
ssize_t Disk::read(int fd, void* data, size_t length) { return ::read(fd, data, length); }
ssize_t Disk::write(int fd, const void* data, size_t length) { return ::write(fd, data, length); }
ssize_t Disk::pread(int fd, void* data, size_t length, off_t offset) { return ::pread(fd, data, length, offset); }
int Disk::truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
off_t Disk::seek(int fd, off_t offset) { return ::lseek(fd, offset, SEEK_SET); }
int Disk::stat(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st); }
int Disk::lstat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st); }
int Disk::fstat(int fd, struct stat& st) { return ::fstat(fd, &st); }
int Disk::unlink(const std::string& path) { return ::unlink(path.c_str()); }
int Disk::make_folders(const std::string& path) {
  std::error_code made;
  std::filesystem::create_directories(path, made);
  errno = made.value();
  return made ? -1 : 0;
}
int Disk::list_folder(const std::string& path, std::vector<std::string>& names) {
  std::error_code failed;
  for (std::filesystem::directory_iterator it(path, failed), end; !failed && it != end; it.increment(failed))
    names.push_back(it->path().filename().string());
  errno = failed.value();
  return failed ? -1 : 0;
}
int Disk::rename(const std::string& from, const std::string& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}
bool Disk::sync_file(int fd) { return ::fsync(fd) == 0; }

void Disk::sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool write_all(int fd, const void* data, size_t length, Disk& disk) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = disk.write(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, size_t limit, std::string& bytes, Disk& disk) {
  bytes.clear();
  char buf[kChunk];
  while (bytes.size() <= limit) {
    check_stop();
    const ssize_t n = disk.read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, std::min(static_cast<size_t>(n), limit + 1 - bytes.size()));
    } else if (n == 0) {
      return true;
    } else if (errno == EAGAIN) {
      struct pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, kPollMs);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string WholeFile::reason(size_t limit) const {
  if (!refused.empty()) return "is " + refused + ", not a regular file";
  if (too_large) return "more than " + std::to_string(limit) + " bytes";
  return std::strerror(errnum);
}

WholeFile read_whole_file(Disk& disk, const std::string& path, size_t limit, bool pipe_ok) {
  WholeFile file;
  const Opened opened = open_regular(disk, path, O_RDONLY, pipe_ok);
  const int fd = opened.fd;
  if (fd < 0) {
    file.refused = opened.kind;
    file.errnum = opened.failure.errnum();
    // A directory is named by the system's own text, "Is a directory".
    if (file.refused == "a directory") file.errnum = EISDIR, file.refused.clear();
    return file;
  }
  bool ok;
  try {
    ok = read_all(fd, limit, file.bytes, disk);
  } catch (...) {
    disk.close(fd);
    throw;
  }
  if (!ok) file.errnum = errno != 0 ? errno : EIO;
  disk.close(fd);
  if (ok && file.bytes.size() > limit) {
    file.too_large = true;
    file.bytes.clear();
  }
  return file;
}

std::string folder_prefix_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// Eight hex digits that no other writer in the folder is likely to pick; the
// exclusive create settles the rest.
std::string unique_part() {
  uint32_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    r = static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(std::time(nullptr)) ^
        static_cast<uint32_t>(now.tv_nsec);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", r);
  return text;
}

}  // namespace

FileBeside::~FileBeside() { discard(); }

FileBeside::FileBeside(FileBeside&& other) noexcept
    : disk_(other.disk_), fd_(other.fd_), path_(std::move(other.path_)), final_path_(std::move(other.final_path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

FileBeside& FileBeside::operator=(FileBeside&& other) noexcept {
  if (this != &other) {
    discard();
    disk_ = other.disk_;
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    final_path_ = std::move(other.final_path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

bool FileBeside::create(const std::string& final_path, mode_t mode) {
  discard();
  constexpr int kTries = 32;  // each a fresh name after one that was taken
  for (int i = 0; i < kTries; ++i) {
    const std::string path = final_path + "." + unique_part() + ".tmp";
    const int fd = disk_->open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = fd;
      path_ = path;
      final_path_ = final_path;
      return true;
    }
    if (errno == EINTR) check_stop();
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

bool FileBeside::write(const std::string& bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return write_all(fd_, bytes.data(), bytes.size(), *disk_);
}

bool FileBeside::finish(bool durable) {
  if (fd_ < 0) return !path_.empty();
  bool ok = !durable || disk_->sync_file(fd_);
  int err = errno;
  if (disk_->close(fd_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  fd_ = -1;
  errno = err;
  return ok;
}

bool FileBeside::put_in_place(bool durable) {
  int err = 0;
  if (!finish(durable)) err = errno;
  else if (disk_->rename(path_, final_path_) != 0) err = errno;
  if (err != 0) {
    discard();
    errno = err;
    return false;
  }
  path_.clear();
  if (durable) disk_->sync_directory(folder_of(final_path_));
  return true;
}

void FileBeside::discard() {
  if (fd_ >= 0) disk_->close(fd_);
  fd_ = -1;
  if (!path_.empty()) disk_->unlink(path_);
  path_.clear();
}

Outcome write_whole_file(Disk& disk, const std::string& path, const std::string& bytes, bool durable) {
  FileBeside file(disk);
  if (!file.create(path) || !file.write(bytes) || !file.put_in_place(durable))
    return Outcome::system_error(path, errno);
  return Outcome();
}

}  // namespace vexul

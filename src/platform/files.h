// The program's own files opened so that a FIFO or a device in their place
// can neither block the run nor be taken for a file, and files written beside
// their final name so that a link or a FIFO planted there can do no harm.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/outcome.h"

namespace vexul {

// The disk: every file a program reads or writes is opened, read, written,
// synced, renamed, removed and its folder listed through one, as a file that must outlive a
// power cut reaches it. This one is the system's, each call the system call
// of its name (-1 with errno set when it fails); each program makes one and
// passes it in, and tests stand a full disk, a recorder or a file that
// changes under its reader in its place.
class Disk {
 public:
  virtual ~Disk() = default;
  virtual int open(const std::string& path, int flags, mode_t mode = 0666);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* data, size_t length);
  virtual ssize_t write(int fd, const void* data, size_t length);
  virtual ssize_t pread(int fd, void* data, size_t length, off_t offset);
  virtual int truncate(int fd, off_t length);  // ftruncate
  virtual off_t seek(int fd, off_t offset);     // lseek from the start
  virtual int stat(const std::string& path, struct stat& st);  // through a link
  virtual int lstat(const std::string& path, struct stat& st);
  virtual int fstat(int fd, struct stat& st);
  virtual int unlink(const std::string& path);
  // The folder and every folder above it that is not there yet, as
  // mkdir -p makes them.
  virtual int make_folders(const std::string& path);
  // The names of the entries of a folder, in no order ("." and ".." left
  // out); -1 with errno when it cannot be read.
  virtual int list_folder(const std::string& path, std::vector<std::string>& names);
  // renameat2 with its flags: 0, RENAME_NOREPLACE or RENAME_EXCHANGE.
  virtual int rename(const std::string& from, const std::string& to, unsigned flags = 0);
  // fsync of the file; false when it failed.
  virtual bool sync_file(int fd);
  // fsync of the directory, opened for it: a rename reaches the disk only
  // with the directory's own entry.
  virtual void sync_directory(const std::string& dir);
};

// A file opened by open_regular: its descriptor, or why there is none.
struct Opened {
  int fd = -1;
  // "<path>: <the system's text>", or "<path>: is a FIFO, not a regular file".
  Outcome failure;
  // What stands at the path when it was refused for it ("a FIFO", "a
  // directory", ...); empty when the system refused the open.
  std::string kind;
  bool ok() const { return fd >= 0; }
  // The failure under a program's own failure text: "prefix: <the system's
  // text>", or "prefix: <path>: is a FIFO, not a regular file".
  Outcome under(const std::string& prefix) const;
};

// Opens path with flags (O_RDONLY, O_RDWR | O_CREAT, ...) without ever
// blocking, and keeps it only when it is a regular file; with pipe_ok an
// unnamed pipe (a process substitution such as /dev/fd/63) is kept too, and
// its descriptor stays non-blocking.
Opened open_regular(Disk& disk, const std::string& path, int flags, bool pipe_ok = false);

// What stands at path when it is neither a regular file nor a symbolic link
// ("a FIFO", "a directory", ...); empty when it is one, or when nothing does.
std::string kind_at(Disk& disk, const std::string& path);

// "<path>: is a FIFO, not a regular file", with the path made visible.
std::string not_regular_message(const std::string& path, const std::string& refused);


// Writes all length bytes of data to fd through the disk, again after an
// interrupted call and on from a short one. Returns false, errno set, when a
// write fails; a write that takes nothing is a full disk (ENOSPC).
bool write_all(int fd, const void* data, size_t length, Disk& disk);

// Reads what fd holds up to its end, at most limit + 1 bytes, into bytes,
// through the disk; waits on a pipe in short polls and throws Stop when a
// signal arrives. Returns false, errno set, when a read fails.
bool read_all(int fd, size_t limit, std::string& bytes, Disk& disk);

// A whole file read as the hole file is: a regular file (or, with pipe_ok, an
// unnamed pipe) of at most a limit of bytes, never waited on. A stop during
// the open or a read throws Stop.
struct WholeFile {
  std::string bytes;
  int errnum = 0;          // the system's reason when the open or a read failed
  std::string refused;     // what stands at the path when it is no regular file nor a directory
  bool too_large = false;  // more than the limit
  bool ok() const { return errnum == 0 && refused.empty() && !too_large; }
  // "is a FIFO, not a regular file", the system's text, or "more than N bytes".
  std::string reason(size_t limit) const;
};
WholeFile read_whole_file(Disk& disk, const std::string& path, size_t limit, bool pipe_ok = false);

// A file written beside its final name: created new, exclusively and without
// following a link, under a name of its own in the final name's folder, and
// renamed over the final name once whole. Whatever stood at the final name is
// never opened, so a link there is replaced, not written through. Until it is
// put in place the file is removed with this object. Every call goes through
// the disk it is given, which outlives it.
class FileBeside {
 public:
  explicit FileBeside(Disk& disk) : disk_(&disk) {}
  ~FileBeside();
  FileBeside(FileBeside&& other) noexcept;
  FileBeside& operator=(FileBeside&& other) noexcept;
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;

  // Creates the file for final_path ("<final>.<unique>.tmp"). False, errno
  // set, when the folder takes no new file.
  bool create(const std::string& final_path, mode_t mode = 0666);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& final_path() const { return final_path_; }

  bool write(const std::string& bytes);
  // Closes the file; durable: its data reaches the disk first. False, errno set.
  bool finish(bool durable);
  // Finishes it and renames it over the final name; durable: the folder's
  // entry reaches the disk too. False, errno set, with nothing left behind.
  bool put_in_place(bool durable);
  // Closes and removes it, unless it was put in place.
  void discard();
  // The file was renamed over its final name by someone else (a set).
  void release() { path_.clear(); }

 private:
  Disk* disk_;
  int fd_ = -1;
  std::string path_;
  std::string final_path_;
};

// Writes bytes to path whole, through a FileBeside. Fails with "<file>: <the
// system's reason>".
Outcome write_whole_file(Disk& disk, const std::string& path, const std::string& bytes, bool durable);

// The folder that holds path, "." for a bare name: a folder to open.
std::string folder_of(const std::string& path);
// What a name beside path is joined to: path up to its last slash, the slash
// kept; "" for a bare name.
std::string folder_prefix_of(const std::string& path);

}  // namespace vexul

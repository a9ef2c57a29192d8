// Text read as DOS text mode reads it: a carriage return right before a line
// feed is dropped, a lone one stays a character, Ctrl-Z ends the data. The
// hole file and the configuration (from memory) and the job file (from the
// disk, as the job goes) are read so.
#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/stop.h"

namespace vexul {

// The end of the file as the line readers store it in a line: EOF as a char.
constexpr char kEndOfFile = static_cast<char>(0xFF);

// The end-of-file indicator is set only by a read that finds no more data,
// and every read after it finds none again. Every read sees a stop signal.
class DosText {
 public:
  // An open file read through the disk in blocks of the file's own size, as
  // the C library's streams read it: a change to the file shows from the
  // next block on. The caller closes fd.
  DosText(Disk& disk, int fd) : disk_(&disk), fd_(fd) {
    struct stat st {};
    const bool sized = disk.fstat(fd, st) == 0 && st.st_blksize > 0;
    block_.resize(sized ? static_cast<size_t>(st.st_blksize) : kDefaultBlock);
  }
  DosText(const char* data, size_t size) : data_(data), size_(size) {}
  int get() {
    check_stop();
    if (eof_) return EOF;
    int c = raw();
    if (c == '\r') {
      const int next = raw();
      if (next == '\n') {
        c = '\n';
      } else {
        unread(next);
      }
    }
    if (c == EOF || c == kCtrlZ) {
      eof_ = true;
      return EOF;
    }
    return c;
  }
  bool eof() const { return eof_; }

 private:
  static constexpr int kCtrlZ = 26;
  static constexpr size_t kDefaultBlock = 4096;
  int raw() {
    if (pos_ == size_ && disk_ != nullptr && !ended_) refill();
    return pos_ < size_ ? static_cast<unsigned char>(data_[pos_++]) : EOF;
  }
  // The end of the file, or a read that fails, ends the data for good, as
  // it ends a stream's.
  void refill() {
    ssize_t n;
    do n = disk_->read(fd_, block_.data(), block_.size());
    while (n < 0 && errno == EINTR && (check_stop(), true));
    data_ = block_.data();
    size_ = n > 0 ? static_cast<size_t>(n) : 0;
    pos_ = 0;
    ended_ = n <= 0;
  }
  // Only ever the character just read, which stands in the block still.
  void unread(int c) {
    if (c != EOF) --pos_;
  }
  Disk* disk_ = nullptr;
  int fd_ = -1;
  std::vector<char> block_;
  bool ended_ = false;
  const char* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  bool eof_ = false;
};

}  // namespace vexul

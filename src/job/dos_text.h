// Text read as DOS text mode reads it: a carriage return right before a line
// feed is dropped, a lone one stays a character, Ctrl-Z ends the data. The
// hole file (from memory), the job file and the configuration are read so.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/stop.h"

namespace vexul {

// The end-of-file indicator is set only by a read that finds no more data,
// and every read after it finds none again. Every read sees a stop signal.
class DosText {
 public:
  explicit DosText(std::FILE* f) : f_(f) {}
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
  int raw() {
    if (f_ != nullptr) return std::fgetc(f_);
    return pos_ < size_ ? static_cast<unsigned char>(data_[pos_++]) : EOF;
  }
  void unread(int c) {
    if (c == EOF) return;
    if (f_ != nullptr) {
      std::ungetc(c, f_);
    } else {
      --pos_;
    }
  }
  std::FILE* f_ = nullptr;
  const char* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  bool eof_ = false;
};

}  // namespace vexul

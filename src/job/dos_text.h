// Text files read as DOS text mode reads them: carriage returns dropped,
// Ctrl-Z ends the data. The hole file and the job file are read this way.
#pragma once
#include <cstdio>

namespace vexul {

// The end-of-file indicator is set only by a read that finds no more data,
// and every read after it finds none again.
class DosText {
 public:
  explicit DosText(std::FILE* f) : f_(f) {}
  int get() {
    if (eof_) return EOF;
    int c;
    do c = std::fgetc(f_);
    while (c == '\r');
    if (c == EOF || c == kCtrlZ) {
      eof_ = true;
      return EOF;
    }
    return c;
  }
  bool eof() const { return eof_; }

 private:
  static constexpr int kCtrlZ = 26;
  std::FILE* f_;
  bool eof_ = false;
};

}  // namespace vexul

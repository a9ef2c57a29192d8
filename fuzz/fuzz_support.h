// What every fuzz target shares: the check that stops a run on a broken
// promise, an input as an open file, a terminal that shows nothing, and the
// hole reader's state made new.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "console/layout.h"
#include "console/screen.h"
#include "job/holes.h"

#include "platform/platform.h"
#include "platform/terminal.h"

// Stops the run, so the fuzzer keeps the input that broke what must hold.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: does not hold: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace vexul::fuzz {

// The input as a seekable stream in memory; the caller closes it. fmemopen
// takes no buffer of 0 bytes, so an empty input is an empty file.
inline std::FILE* open_input(const uint8_t* data, size_t size) {
  std::FILE* f = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  FUZZ_CHECK(f != nullptr);
  return f;
}

// Takes what the screen draws and gives no keys: the readers echo lines.
class QuietTerminal : public Terminal {
 public:
  void clear_terminal() override {}
  void draw(const ScreenImage&) override {}
  bool kbhit() override { return false; }
  int getch() override { std::abort(); }
  void restore() override {}
};

inline void install_quiet_terminal() {
  static bool done = false;
  if (done) return;
  install_terminal(std::make_unique<QuietTerminal>());
  done = true;
}

// The screen the hole reader echoes on, as a new run finds it.
inline void fresh_hole_reader() {
  install_quiet_terminal();
  reset_screen();
}

}  // namespace vexul::fuzz

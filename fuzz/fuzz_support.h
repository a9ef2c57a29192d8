// What every fuzz target shares: the check that stops a run on a broken
// promise, and an input as an open file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

}  // namespace vexul::fuzz

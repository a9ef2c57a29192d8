// Fuzzing the system lines of the PC check: whatever the kernel's files hold,
// there are five lines, each under its own label, each one line of visible
// text, and a line not in the PC's favour says what to do.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "latency/system.h"

namespace vexul::fuzz {
namespace {

// The input, split at NUL bytes, gives the files in this order; the rest are
// the governors of the CPUs, in turn.
const char* const kPaths[] = {
    "/sys/kernel/realtime", "/proc/sys/kernel/version", "/proc/cmdline", "/proc/sys/kernel/osrelease",
    "/boot/config-",        "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/isolated",
};

class InputFiles : public SystemFiles {
 public:
  InputFiles(const uint8_t* data, size_t size) {
    std::string part;
    for (size_t i = 0; i <= size; ++i) {
      if (i == size || data[i] == 0) {
        parts_.push_back(part);
        part.clear();
      } else {
        part += static_cast<char>(data[i]);
      }
    }
  }
  bool read(const std::string& path, std::string& text) override {
    for (size_t k = 0; k < std::size(kPaths); ++k)
      if (path.rfind(kPaths[k], 0) == 0 && (k != 4 || path.size() > 13)) return part(k, text);
    if (path.rfind("/sys/devices/system/cpu/cpu", 0) == 0) return part(std::size(kPaths) + governors_++, text);
    return false;
  }

 private:
  bool part(size_t k, std::string& text) {
    if (k >= parts_.size()) return false;
    text = parts_[k];
    return true;
  }
  std::vector<std::string> parts_;
  size_t governors_ = 0;
};

}  // namespace
}  // namespace vexul::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexul;
  const char* const labels[] = {"kernel: ", "real-time: ", "CPU governor: ", "isolated CPUs: ", "CPU latency: "};
  RealtimeGrant grants[3];
  grants[1].asked = true;
  grants[1].cpu_latency_refusal = "/dev/cpu_dma_latency: Permission denied";
  grants[2] = {true, true, 50, true, ""};
  for (const RealtimeGrant& g : grants) {
    fuzz::InputFiles files(data, size);
    const std::vector<SystemLine> lines = system_lines(files, g);
    FUZZ_CHECK(lines.size() == 5);
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string& t = lines[k].text;
      FUZZ_CHECK(t.rfind(labels[k], 0) == 0);
      for (unsigned char c : t) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
      if (!lines[k].favourable) FUZZ_CHECK(t.find(": ", std::string(labels[k]).size()) != std::string::npos);
    }
  }
  return 0;
}

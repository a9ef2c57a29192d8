// A kernel for the ppdev backend that records every system call and hands
// the register accesses to a machine, and fails the call of one name at its
// n-th time.
#pragma once
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/ppdev_port.h"

namespace vexul::test {

inline constexpr const char* kDevice = "/dev/parport0";
inline constexpr int kFd = 7;

// What the fake names each call: the open, the ioctls by their request name.
inline std::string request_name(unsigned long request) {
  switch (request) {
    case PPEXCL: return "PPEXCL";
    case PPCLAIM: return "PPCLAIM";
    case PPRELEASE: return "PPRELEASE";
    case PPWDATA: return "PPWDATA";
    case PPRSTATUS: return "PPRSTATUS";
    case PPRCONTROL: return "PPRCONTROL";
    case PPWCONTROL: return "PPWCONTROL";
    default: return "ioctl " + std::to_string(request);
  }
}

// A call the backend made: its name (the open with its path, an ioctl by its
// request), the descriptor and the open's flags.
struct Call {
  std::string name;
  int fd;
  int flags;
};

// The kernel as the backend sees it: records every call in a log that
// outlives the backend, hands the register accesses to a machine, and fails
// the call of one name at its n-th time with an errno.
class FakePpdev : public PpdevSystem {
 public:
  FakePpdev(PortBackend& machine, std::vector<Call>& log) : machine_(machine), log_(log) {}

  void fail(const std::string& name, int nth, int errnum) {
    fail_name_ = name;
    fail_nth_ = nth;
    fail_errno_ = errnum;
  }

  int open(const char* path, int flags) override {
    if (record({std::string("open ") + path, -1, flags})) return -1;
    return kFd;
  }
  int close(int fd) override { return record({"close", fd, 0}) ? -1 : 0; }
  int ioctl(int fd, unsigned long request, void* argument) override {
    if (record({request_name(request), fd, 0})) return -1;
    auto* byte = static_cast<unsigned char*>(argument);
    switch (request) {
      case PPWDATA: machine_.write_data(*byte); break;
      case PPRSTATUS: *byte = machine_.read_status(); break;
      case PPRCONTROL: *byte = machine_.read_control(); break;
      case PPWCONTROL: machine_.write_control(*byte); break;
      default: break;
    }
    return 0;
  }

 private:
  // Records the call; true when it is the one to fail (errno set).
  bool record(const Call& call) {
    log_.push_back(call);
    if (call.name != fail_name_ || ++seen_ != fail_nth_) return false;
    errno = fail_errno_;
    return true;
  }

  PortBackend& machine_;
  std::vector<Call>& log_;
  std::string fail_name_;
  int fail_nth_ = 0, seen_ = 0, fail_errno_ = 0;
};

inline std::vector<std::string> names(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.name);
  return out;
}

// A backend on a fake over machine, the calls going to log; fail_name, when
// given, fails at its nth call.
inline std::unique_ptr<PpdevPort> fake_backend(PortBackend& machine, std::vector<Call>& log, const std::string& fail_name = "",
                                        int nth = 1, int errnum = EIO) {
  auto sys = std::make_unique<FakePpdev>(machine, log);
  if (!fail_name.empty()) sys->fail(fail_name, nth, errnum);
  return std::make_unique<PpdevPort>(kDevice, std::move(sys));
}

}  // namespace vexul::test

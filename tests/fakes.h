// Recording fakes of the platform for unit tests, and a fixture that installs
// them with the virtual clock.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/delay.h"
#include "console/screen.h"
#include "job/resume.h"
#include "platform/platform.h"
#include "platform/stop.h"

namespace vexul::test {

// A port that records every operation. The status byte it answers comes from
// `status_fn` when set (it sees the number of data writes so far), else from
// `status`.
class RecordingPort : public PortBackend {
 public:
  struct Op {
    char kind;  // 'D' data write, 'S' status read, 'C' control read, 'W' control write
    uint8_t value;
    int64_t at_ns;  // virtual time of the operation
  };
  void write_data(uint8_t v) override { record('D', v); }
  uint8_t read_status() override {
    uint8_t v = status_fn ? status_fn(data_writes()) : status;
    record('S', v);
    return v;
  }
  uint8_t read_control() override {
    record('C', control);
    return control;
  }
  void write_control(uint8_t v) override {
    control = v;
    record('W', v);
  }

  std::vector<uint8_t> data() const { return only('D'); }
  std::vector<uint8_t> control_writes() const { return only('W'); }
  size_t data_writes() const { return only('D').size(); }

  uint8_t status = 0xF0;  // every switch away from home, sensor not reached
  uint8_t control = 0x0C;
  std::function<uint8_t(size_t)> status_fn;
  std::vector<Op> ops;

 private:
  void record(char kind, uint8_t v) { ops.push_back({kind, v, clock().monotonic_ns()}); }
  std::vector<uint8_t> only(char kind) const {
    std::vector<uint8_t> out;
    for (const Op& op : ops)
      if (op.kind == kind) out.push_back(op.value);
    return out;
  }
};

// A terminal that draws nothing and answers getch from a script of keys.
class ScriptedTerminal : public Terminal {
 public:
  void clear_terminal() override { ++clears; }
  void draw(const ScreenImage&) override { ++draws; }
  bool kbhit() override { return !keys.empty(); }
  int getch() override {
    if (keys.empty()) throw InputEnded{};
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  void restore() override { ++restores; }

  std::deque<int> keys;
  int clears = 0, draws = 0, restores = 0;
};

// A disk that takes no more: while it stands, every write that would make a
// regular file longer than `bytes` fails with EFBIG (the signal it would
// raise is ignored), as a write to a full disk fails with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// A directory that takes no new file while this stands: made read-only, or,
// for root, whom permissions do not stop, immutable. Skips when neither
// holds.
class DirectoryWithoutNewFiles {
 public:
  explicit DirectoryWithoutNewFiles(const std::string& dir) : dir_(dir) {
    ::chmod(dir_.c_str(), 0555);
    if (refuses_new_files()) return;
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~DirectoryWithoutNewFiles() {
    if (immutable_) {
      const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd);
    }
    ::chmod(dir_.c_str(), 0755);
  }
  bool refuses_new_files() const {
    const std::string probe = dir_ + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  std::string dir_;
  bool immutable_ = false;
};

// A disk that fills up: while this stands, every write of the resume file
// after the first `writes_left` fails with ENOSPC.
class FillingDisk {
 public:
  explicit FillingDisk(int writes_left) {
    left() = writes_left;
    resume_write = write_while_room;
  }
  ~FillingDisk() { resume_write = ::write; }
  FillingDisk(const FillingDisk&) = delete;
  FillingDisk& operator=(const FillingDisk&) = delete;

 private:
  static int& left() {
    static int n = 0;
    return n;
  }
  static ssize_t write_while_room(int fd, const void* data, size_t length) {
    if (left()-- > 0) return ::write(fd, data, length);
    errno = ENOSPC;
    return -1;
  }
};

// Installs a recording port, a scripted terminal and a virtual clock, with
// cycle3 = 1 (one delay unit is one millisecond) and a fresh screen.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = std::make_unique<RecordingPort>();
    auto t = std::make_unique<ScriptedTerminal>();
    port = p.get();
    term = t.get();
    install_port(std::move(p));
    install_terminal(std::move(t));
    install_clock(make_virtual_clock(1700000000));
    cycle3 = 1.0;
    stop_signal = 0;
    reset_screen();
  }
  void TearDown() override { uninstall_platform(); }

  RecordingPort* port = nullptr;
  ScriptedTerminal* term = nullptr;
};

}  // namespace vexul::test

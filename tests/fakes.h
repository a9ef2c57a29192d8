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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/delay.h"
#include "console/layout.h"
#include "console/screen.h"
#include "job/holes.h"
#include "job/resume.h"
#include "motion/settings.h"
#include "pc/pc.h"
#include "platform/files.h"
#include "platform/stop.h"

namespace vexul::test {

// A port that records every operation. The status byte it answers comes from
// `status_fn` when set (it sees the number of data writes so far), else from
// `status`.
class RecordingPort : public PortBackend {
 public:
  // Each operation is stamped with clock's time.
  explicit RecordingPort(Clock& clock) : clock_(clock) {}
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
  void record(char kind, uint8_t v) { ops.push_back({kind, v, clock_.monotonic_ns()}); }
  std::vector<uint8_t> only(char kind) const {
    std::vector<uint8_t> out;
    for (const Op& op : ops)
      if (op.kind == kind) out.push_back(op.value);
    return out;
  }
  Clock& clock_;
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

// A disk that fills up: every write after the first `writes_left` fails
// with ENOSPC, until `room` is made again.
class FillingDisk : public Disk {
 public:
  explicit FillingDisk(int writes_left) : left(writes_left) {}
  ssize_t write(int fd, const void* data, size_t length) override {
    if (room || left-- > 0) return ::write(fd, data, length);
    errno = ENOSPC;
    return -1;
  }
  int left;
  bool room = false;
};

// The path an open descriptor names, as /proc keeps it; "" when it cannot
// be told.
inline std::string path_of_fd(int fd) {
  char name[512] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
  return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

// The disk a test watches, as Ninja's VirtualFileSystem records what was
// read, made and removed: every call goes to the system's, and each open,
// read, write, sync, rename and removal is noted in order by the file's name
// (its last part; the unique part of a file written beside its final name
// shown as XXXXXXXX). With refuse_new_files, a new file cannot be made, as in
// a folder that takes none.
class RecordingDisk : public Disk {
 public:
  bool refuse_new_files = false;
  std::vector<std::string> seen;

  int open(const std::string& path, int flags, mode_t mode) override {
    if (refuse_new_files && (flags & O_CREAT) && (flags & O_EXCL)) {
      seen.push_back("open " + name_of(path) + " refused");
      errno = EACCES;
      return -1;
    }
    const int fd = Disk::open(path, flags, mode);
    if (fd >= 0) names_[fd] = name_of(path);
    if (fd >= 0) seen.push_back("open " + names_[fd]);
    return fd;
  }
  int close(int fd) override {
    seen.push_back("close " + names_[fd]);
    return Disk::close(fd);
  }
  ssize_t read(int fd, void* data, size_t length) override {
    seen.push_back("read " + names_[fd]);
    return Disk::read(fd, data, length);
  }
  ssize_t write(int fd, const void* data, size_t length) override {
    seen.push_back("write " + names_[fd]);
    return Disk::write(fd, data, length);
  }
  int truncate(int fd, off_t length) override {
    seen.push_back("truncate " + names_[fd]);
    return Disk::truncate(fd, length);
  }
  bool sync_file(int fd) override {
    seen.push_back("sync " + names_[fd]);
    return Disk::sync_file(fd);
  }
  void sync_directory(const std::string& dir) override {
    seen.push_back("sync the folder");
    Disk::sync_directory(dir);
  }
  int rename(const std::string& from, const std::string& to, unsigned flags) override {
    seen.push_back("rename " + name_of(from) + " to " + name_of(to));
    return Disk::rename(from, to, flags);
  }
  int list_folder(const std::string& path, std::vector<std::string>& names) override {
    seen.push_back("list the folder");
    return Disk::list_folder(path, names);
  }
  int unlink(const std::string& path) override {
    seen.push_back("unlink " + name_of(path));
    return Disk::unlink(path);
  }

  // The calls noted of one file, by its name.
  std::vector<std::string> of(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& s : seen)
      if (s.size() > name.size() && s.compare(s.size() - name.size(), name.size(), name) == 0 &&
          s[s.size() - name.size() - 1] == ' ')
        out.push_back(s);
    return out;
  }

 private:
  static std::string name_of(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t tmp = name.size() >= 13 ? name.size() - 13 : std::string::npos;
    if (tmp != std::string::npos && name[tmp] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
        name.find_first_not_of("0123456789abcdef", tmp + 1) == name.size() - 4)
      name.replace(tmp + 1, 8, "XXXXXXXX");
    return name;
  }
  std::map<int, std::string> names_;
};

// A PC built from a recording port on a virtual clock, a scripted terminal
// (or the terminal given) and the system's disk; port and term point into it.
struct FakePc {
  explicit FakePc(std::unique_ptr<Clock> clock = make_virtual_clock(1700000000),
                  std::unique_ptr<Terminal> terminal = nullptr) {
    auto p = std::make_unique<RecordingPort>(*clock);
    port = p.get();
    PcParts parts;
    if (terminal) {
      parts.terminal = std::move(terminal);
    } else {
      auto t = std::make_unique<ScriptedTerminal>();
      term = t.get();
      parts.terminal = std::move(t);
    }
    parts.clock = std::move(clock);
    parts.port = std::move(p);
    pc = std::make_unique<Pc>(std::move(parts));
  }
  std::unique_ptr<Pc> pc;
  RecordingPort* port = nullptr;
  ScriptedTerminal* term = nullptr;
};

// A PC of a recording port, a scripted terminal and a virtual clock, with a
// fresh screen and no stop pending; ms holds cycle3 = 1 (one delay unit is
// one millisecond) and no ramp settings.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_pc(); }
  void TearDown() override { fake_.pc.reset(); }

  // A new PC in place of the one before, on clock and with terminal when
  // given; a table of cases calls it before each case.
  void fresh_pc(std::unique_ptr<Clock> clock = nullptr, std::unique_ptr<Terminal> terminal = nullptr) {
    fake_.pc.reset();
    fake_ = FakePc(clock ? std::move(clock) : make_virtual_clock(1700000000), std::move(terminal));
    port = fake_.port;
    term = fake_.term;
    request_stop(0);
  }
  Pc& pc() { return *fake_.pc; }
  Screen& screen() { return fake_.pc->screen(); }
  Clock& clock() { return fake_.pc->clock(); }
  Motors motors() { return fake_.pc->motors(); }

  RecordingPort* port = nullptr;
  ScriptedTerminal* term = nullptr;
  MotionSettings ms = [] {
    MotionSettings m;
    m.cycle3 = 1.0;
    return m;
  }();

 private:
  FakePc fake_;
};

// What an execution loop starts on besides its job: the windows of a fresh
// screen (the echo row at 0) and no stop pending. The job itself is built
// fresh, with the delay's scale it is to step with.
inline void fresh_loop_state(Screen& screen) {
  request_stop(0);
  screen.reset();
  screen_setup(screen);
}

// The prompt window's rows, each without its trailing blanks, joined by a
// blank; no row may be wider than the window's 60 columns of text.
inline std::string prompt_text(const Screen& screen) {
  std::string text;
  for (int row = 10; row < 25; ++row) {
    std::string r;
    for (int col = 19; col < 80; ++col) r += static_cast<char>(screen.image().cells[row][col].ch);
    r.erase(r.find_last_not_of(' ') + 1);
    if (r.empty()) continue;
    EXPECT_LE(r.size(), 60u);
    text += (text.empty() ? "" : " ") + r;
  }
  return text;
}

}  // namespace vexul::test

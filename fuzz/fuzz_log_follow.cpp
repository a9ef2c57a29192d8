// Fuzzing the live page's following of a run log as it grows: the input is
// a script of what happens to the log between the follower's looks (bytes
// appended, the file cut shorter, put in its place by another, removed).
// What must hold: the lines the looks gave since the follower last read
// from the start are those one look at the whole log gives now, whatever
// the pieces the bytes came in; a log cut below what was read, or put in
// its place, is read again from its start and said to be; a log that is not
// there is said to be missing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "view/log_follow.h"

namespace {

using namespace vexul;

// One log file in memory, at the one path the follower reads.
class LogDisk : public Disk {
 public:
  bool exists = false;
  std::string bytes;
  ino_t ino = 1;

  int open(const std::string&, int, mode_t) override {
    if (!exists) return errno = ENOENT, -1;
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // a descriptor of its own, never another file's
  }
  int close(int fd) override { return ::close(fd); }
  int stat(const std::string&, struct stat& st) override { return look(st); }
  int lstat(const std::string&, struct stat& st) override { return look(st); }
  int fstat(int, struct stat& st) override { return look(st); }
  ssize_t pread(int, void* data, size_t length, off_t offset) override {
    if (static_cast<size_t>(offset) >= bytes.size()) return 0;
    const size_t n = std::min(length, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(data, bytes.data() + offset, n);
    return static_cast<ssize_t>(n);
  }

 private:
  int look(struct stat& st) {
    if (!exists) return errno = ENOENT, -1;
    st = {};
    st.st_mode = S_IFREG | 0644;
    st.st_size = static_cast<off_t>(bytes.size());
    st.st_dev = 1;
    st.st_ino = ino;
    return 0;
  }
};

// What the looks gave since the last read from the start.
struct Taken {
  std::vector<std::string> events;  // "line N: <event>"
  std::vector<std::string> refused;
  size_t cut_lines = 0;

  void add(const view::LogNews& news) {
    for (const RunLogLine& l : news.lines)
      events.push_back(std::to_string(l.line) + ": " +
                       l.event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    refused.insert(refused.end(), news.refused.begin(), news.refused.end());
    cut_lines += news.cut_lines;
  }
};

// The same taken in one look at the whole log; the refusals in any order,
// since each look names its lines' refusals before its plunges'.
void check_same_as_whole(LogDisk& disk, Taken taken) {
  view::LogFollower whole(disk, "vexul.log");
  Taken once;
  once.add(whole.look());
  std::sort(taken.refused.begin(), taken.refused.end());
  std::sort(once.refused.begin(), once.refused.end());
  FUZZ_CHECK(taken.events == once.events && taken.refused == once.refused && taken.cut_lines == once.cut_lines);
}

// The end of the last whole line in bytes: where a follower that read them
// stands.
size_t read_up_to(const std::string& bytes) {
  const size_t end = bytes.rfind('\n');
  return end == std::string::npos ? 0 : end + 1;
}

}  // namespace

// The script: each record's first byte says what it is.
//   0nnnnnnn  n + 1 bytes appended (the file made when it is not there)
//   10xxxxxx  a look
//   110nnnnn  the file cut to n 32nds of its size, then a look
//   1110xxxx  the file put in its place by one of the same bytes
//   1111xxxx  the file removed, then a look
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogDisk disk;
  view::LogFollower follower(disk, "vexul.log");
  Taken taken;
  bool known = false;    // the follower has seen this file
  bool renewed = false;  // put in its place since the last look
  size_t read = 0;       // where the follower stands in it
  const auto look = [&]() {
    const view::LogNews news = follower.look();
    if (!disk.exists) {
      FUZZ_CHECK(!news.missing.empty() && news.restarted == known && news.lines.empty());
      known = false;
      taken = Taken();
      return;
    }
    FUZZ_CHECK(news.missing.empty() && news.restarted == (known && renewed));
    if (news.restarted) taken = Taken();
    taken.add(news);
    known = true;
    renewed = false;
    read = read_up_to(disk.bytes);
    check_same_as_whole(disk, taken);
  };
  for (size_t i = 0; i < size;) {
    const uint8_t op = data[i++];
    if (op < 0x80) {
      if (!disk.exists) {
        disk.exists = true;
        disk.bytes.clear();
        ++disk.ino;
      }
      const size_t n = std::min<size_t>(size - i, size_t{op} + 1);
      disk.bytes.append(reinterpret_cast<const char*>(data + i), n);
      i += n;
    } else if (op < 0xC0) {
      look();
    } else if (op < 0xE0) {
      if (!disk.exists) continue;
      disk.bytes.resize(disk.bytes.size() * (op & 0x1F) / 32);
      renewed |= disk.bytes.size() < read;
      look();
    } else if (op < 0xF0) {
      if (!disk.exists) continue;
      ++disk.ino;
      renewed = true;
    } else {
      disk.exists = false;
      look();
    }
  }
  look();
  return 0;
}

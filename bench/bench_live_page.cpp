// Measures how soon the live page hears of a line of the run log: a board
// of 100 holes is planned in a temporary folder, vexul-view --serve follows
// it, and plunge lines are appended one at a time while a client reads the
// server's event stream; each delay runs from the append to the event that
// counts the hole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/sha256.h"

namespace {

constexpr int kHoles = 100;
using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server, its first line (the page's address) read from a pipe.
pid_t start_server(const std::string& dir, int& port) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::execl(VEXUL_BUILD_DIR "/vexul-view", "vexul-view", "--serve", "0", "board.plan.json", nullptr);
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  port = std::atoi(line.c_str() + line.rfind(':') + 1);
  return pid;
}

int open_events(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  return fd;
}

// Reads the stream until an event says "bored":n; false after five seconds.
bool wait_for_bored(int fd, int n, std::string& buffer) {
  const std::string wanted = "\"bored\":" + std::to_string(n) + ",";
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    const size_t at = buffer.find(wanted);
    if (at != std::string::npos) {
      buffer.erase(0, at + wanted.size());
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[65536];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  return false;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vexul-bench-page-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::string drl = "M48\nMETRIC\nT1C0.8\n%\nT1\n";
  for (int i = 0; i < kHoles; ++i)
    drl += "X" + std::to_string(5 + (i % 20) * 3) + ".0Y" + std::to_string(5 + (i / 20) * 3) + ".0\n";
  std::ofstream(dir + "/board.drl") << drl << "M30\n";
  std::ofstream(dir + "/vexul.cfg") << "1 20 20 0.02 0.02\n80 4 30 4 6\n10 4 4\n";
  const std::string plan = "cd " + dir + " && " VEXUL_BUILD_DIR "/vexul-plan board.drl >/dev/null 2>&1";
  if (std::system(plan.c_str()) != 0) return std::fprintf(stderr, "vexul-plan failed in %s\n", dir.c_str()), 1;
  const std::string sha = vexul::sha256_hex(read_text(dir + "/board.plan.json"));

  int port = 0;
  const pid_t server = start_server(dir, port);
  const int events = open_events(port);
  std::string buffer;
  std::ofstream log(dir + "/vexul.log", std::ios::app);
  log << R"({"event":"start","time":"2023-11-14T22:13:00.000Z","argument":"board.plan.json","kind":"board","sha256":")"
      << sha << "\"}\n" << std::flush;
  std::vector<double> delays_ms;
  for (int h = 1; h <= kHoles && events >= 0; ++h) {
    const auto appended = Clock::now();
    log << R"({"event":"plunge","time":"2023-11-14T22:13:01.000Z","job":1,"file":"board-0.80mm.txt","hole":)" << h
        << R"(,"x":1,"y":1})" << "\n" << std::flush;
    if (!wait_for_bored(events, h, buffer)) break;
    delays_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - appended).count());
    // The next line at another point of the server's tenth of a second
    // between looks, as a machine's plunges fall.
    std::this_thread::sleep_for(std::chrono::milliseconds((h * 37) % 100));
  }
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  std::filesystem::remove_all(dir);
  if (delays_ms.size() != static_cast<size_t>(kHoles))
    return std::fprintf(stderr, "only %zu of %d lines were heard of\n", delays_ms.size(), kHoles), 1;
  std::sort(delays_ms.begin(), delays_ms.end());
  std::printf("live page, %d plunge lines: from the append to the event, median %.1f ms, 99th %.1f ms, most %.1f ms;"
              " the server ended with %d\n",
              kHoles, delays_ms[delays_ms.size() / 2], delays_ms[delays_ms.size() * 99 / 100], delays_ms.back(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

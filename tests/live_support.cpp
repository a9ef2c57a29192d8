// Programs kept running, a browser over its DevTools pipe, raw HTTP.
#include "live_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vexul::test {

namespace {

// A deadline already past gives 0 and not a negative number, because poll takes a negative timeout
// as waiting forever. With 0, poll still reports bytes that have already arrived. Fractions are
// cut off, so 0.9 ms left also gives 0.
int ms_until(Deadline until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Bytes from fd as they come, until the deadline; false when it closed or
// nothing came in time.
bool read_some(int fd, Deadline until, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms_until(until)) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  into.append(chunk, static_cast<size_t>(n));
  return true;
}

void write_all_to(int fd, const std::string& bytes) {
  // A pipe may take only part of the bytes, so each write resumes at `at`. An interrupted write is
  // retried; any other failure drops the rest without a report, and Browser::call then notices
  // through the answer that does not come.
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The pointers lead into the strings of texts, so texts must outlive the exec call and stay
// unchanged until then. The closing null is how execv and execvp find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Each character adds six bits to value, and a byte is taken from the top whenever eight or more
// are waiting. For "TQ==", T is 19 and Q is 16, so value is 19 * 64 + 16 = 1232 with 12 bits;
// shifted right by 4 that is 77, "M". The 4 bits left over are dropped.
std::string base64_decoded(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(table, c);
    // strchr also finds the table's own terminating NUL, so a NUL character has to be ruled out by
    // itself or it would count as index 64.
    if (c == '=' || c == '\0' || at == nullptr) continue;
    value = (value << 6) | static_cast<unsigned>(at - table);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// An answer with its head and all the body its Content-Length names: the
// server may keep the connection open for the next request.
bool whole_answer(const std::string& answer) {
  // The 4 is the blank line that ends the head and the 16 is the length of "Content-Length: ".
  // With the head ending at 40 and a length of 5, the answer is whole at 49 bytes. Without that
  // header, or with it found only in the body, the answer never counts as whole and the caller
  // reads on until close or deadline.
  const size_t head = answer.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  const size_t length = answer.find("Content-Length: ");
  if (length == std::string::npos || length > head) return false;
  return answer.size() >= head + 4 + std::strtoul(answer.c_str() + length + 16, nullptr, 10);
}

// The exit status of a child (128 + the signal that ended it); -1 when it
// had not ended by the deadline and was killed.
int exit_status(pid_t pid, Deadline until) {
  int ws = 0;
  while (::waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      // The blocking waitpid after the kill collects the child, so no zombie stays behind.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

}  // namespace

Running::Running(const std::string& dir, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  // Close-on-exec covers the original descriptors, while the copies dup2 makes at 0, 1 and 2 stay
  // open. The program therefore does not hold the writing end of its own input, which would keep
  // it from ever seeing the keys end.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  err_path_ = dir + "/.stderr-" + std::to_string(::getpid()) + "-" + std::to_string(in[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> argv = args;
    std::vector<char*> cargs = c_strings(argv);
    ::execv(cargs[0], cargs.data());
    // _exit leaves without running the test process's exit handlers or flushing its copied output
    // buffers a second time.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  keys_ = in[1];
  out_ = out[0];
}

Running::~Running() {
  // A status of -2 means wait has not collected the child yet. Once it has, the pid may belong to
  // another process and must not be signalled.
  if (pid_ > 0 && status_ == -2) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  end_keys();
  if (out_ >= 0) ::close(out_);
  if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

// Text read past the line feed stays in out_text_, so a later call gives the same first line again
// without reading.
std::string Running::first_line(Deadline until) {
  while (out_text_.find('\n') == std::string::npos)
    if (!read_some(out_, until, out_text_)) return "";
  return out_text_.substr(0, out_text_.find('\n'));
}

void Running::keys(const std::string& k) { write_all_to(keys_, k); }

// Closing the pipe is what the program sees as end of input. Setting keys_ to -1 lets the
// destructor call this again without closing a descriptor twice.
void Running::end_keys() {
  if (keys_ >= 0) ::close(keys_);
  keys_ = -1;
}

void Running::signal(int signo) {
  if (pid_ > 0 && status_ == -2) ::kill(pid_, signo);
}

int Running::wait(Deadline until) {
  // The status is kept, so later calls return it at once, even a -1 from a missed deadline.
  if (status_ == -2) status_ = exit_status(pid_, until);
  return status_;
}

// The file is read afresh on each call, so this also works while the program runs; the destructor
// removes the file.
std::string Running::err() const {
  std::ifstream in(err_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The DevTools protocol over --remote-debugging-pipe: the browser reads
// commands from its descriptor 3 and writes answers and events to its
// descriptor 4, each message JSON ended by a NUL.
Browser::Browser(const std::string& profile) {
  // A browser that has gone makes a write to its pipe fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
  log_path_ = profile + ".log";
  pid_ = ::fork();
  if (pid_ == 0) {
    // Out of the way first: a pipe may already stand at 3 or 4, where dup2
    // would leave it to be closed on exec.
    const int commands = ::fcntl(to[0], F_DUPFD_CLOEXEC, 10), answers = ::fcntl(from[1], F_DUPFD_CLOEXEC, 10);
    ::dup2(commands, 3);
    ::dup2(answers, 4);
    const int quiet = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    std::vector<std::string> args = {"chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--remote-debugging-pipe", "--window-size=1000,720",
                                     "--hide-scrollbars", "--user-data-dir=" + profile};
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    std::vector<char*> cargs = c_strings(args);
    ::execvp("chromium", cargs.data());
    _exit(127);
  }
  ::close(to[0]);
  ::close(from[1]);
  to_ = to[1];
  from_ = from[0];
}

Browser::~Browser() {
  // This must come before the wait below, which otherwise would run its full three seconds and end
  // in a kill.
  if (to_ >= 0) ::close(to_);  // the browser ends when its pipe closes
  if (pid_ > 0) exit_status(pid_, within(std::chrono::milliseconds(3000)));
  if (from_ >= 0) ::close(from_);
}

// One read may bring several messages or part of one. What follows the first NUL stays in buffer_
// for the next call, and an unfinished message survives a missed deadline.
bool Browser::receive(Deadline until, std::string& message) {
  size_t end;
  while ((end = buffer_.find('\0')) == std::string::npos)
    if (!read_some(from_, until, buffer_)) return false;
  message = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return true;
}

nlohmann::json Browser::call(const std::string& method, const nlohmann::json& params, bool in_page) {
  nlohmann::json command = {{"id", next_id_++}, {"method", method}, {"params", params}};
  if (in_page && !session_.empty()) command["sessionId"] = session_;
  write_all_to(to_, command.dump() + std::string(1, '\0'));
  const Deadline until = within(std::chrono::milliseconds(20000));
  std::string text;
  while (receive(until, text)) {
    const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    // Events carry no id, and a late answer to an earlier call carries another one; both are
    // passed over. Text that does not parse gives a discarded value, not an exception, and is
    // skipped too.
    if (!answer.is_object() || !answer.contains("id") || answer["id"] != command["id"]) continue;
    if (answer.contains("error")) return {{"error", answer["error"]}};
    return answer.value("result", nlohmann::json::object());
  }
  return {{"error", "no answer from the browser to " + method}};
}

void Browser::open(const std::string& url) {
  // Both calls go to the browser itself, as no session exists for the new page yet. With flatten,
  // the page's messages share the same pipe and are told apart by sessionId.
  const nlohmann::json target = call("Target.createTarget", {{"url", url}}, false);
  const nlohmann::json attached =
      call("Target.attachToTarget", {{"targetId", target.value("targetId", "")}, {"flatten", true}}, false);
  session_ = attached.value("sessionId", "");
}

nlohmann::json Browser::eval(const std::string& expression) {
  const nlohmann::json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  // call has already taken off the protocol's outer result; the one looked up here belongs to
  // Runtime.evaluate and wraps the value. An undefined value has no "value" entry and becomes
  // null.
  if (r.contains("exceptionDetails") || !r.contains("result")) return nullptr;
  return r["result"].value("value", nlohmann::json());
}

bool Browser::wait_until(const std::string& expression, Deadline until) {
  while (std::chrono::steady_clock::now() < until) {
    // Only a JSON true counts, so an expression giving 1 or a string keeps the loop going. The
    // deadline is checked between evaluations, not during one.
    if (eval(expression) == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Browser::screenshot() {
  const nlohmann::json shot = call("Page.captureScreenshot", {{"format", "png"}});
  return base64_decoded(shot.value("data", ""));
}

void Browser::phone(int width) {
  // A width of 390 gives a page of 390 by 780 CSS pixels, drawn at two device pixels to each.
  call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", 2 * width}, {"deviceScaleFactor", 2}, {"mobile", true}});
}

std::string Browser::log_tail() const {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  const std::string all = s.str();
  return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

namespace {

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The connection is returned even when the head is incomplete, so the caller has to look at head
// too. The last chunk may also carry the first events after the header.
int open_event_stream(int port, Deadline until, std::string& head) {
  head.clear();
  const int fd = connect_loopback(port);
  if (fd < 0) return -1;
  const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_until(until)) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    head.append(chunk, static_cast<size_t>(n));
  }
  return fd;
}

std::string http_exchange(int port, const std::string& request, Deadline until, bool* closed) {
  if (closed != nullptr) *closed = false;
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  // The server may answer and close before a long request is all sent.
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_until(until)) <= 0) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // Set only when the end is actually read: an answer complete by its Content-Length leaves
      // the loop first, and closed stays false.
      if (closed != nullptr) *closed = true;
      break;
    }
    answer.append(chunk, static_cast<size_t>(n));
    if (whole_answer(answer)) break;
  }
  ::close(fd);
  return answer;
}

int port_of(const std::string& url) {
  const size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

}  // namespace vexul::test

// What the live page's tests drive: a program kept running while the test
// goes on (its keys fed a few at a time, its first line read), a headless
// Chromium spoken to over its DevTools pipe, and raw HTTP exchanges.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexul::test {

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline within(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// A program running in a folder, its standard input a pipe the test writes
// keys into, its standard output a pipe, its standard error a file.
class Running {
 public:
  Running(const std::string& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The first line on standard output, without its line feed; empty when
  // none came by the deadline.
  std::string first_line(Deadline until);
  void keys(const std::string& k);
  void end_keys();  // the keys have run out
  void signal(int signo);
  // The exit status (128 + the signal when one ended it), -1 when it has not
  // ended by the deadline (it is then killed).
  int wait(Deadline until);
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int keys_ = -1, out_ = -1;
  std::string err_path_, out_text_;
  int status_ = -2;
};

// A headless Chromium with a fresh profile, and one page open in it.
class Browser {
 public:
  // profile: a folder of its own for the browser's profile.
  explicit Browser(const std::string& profile);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  bool started() const { return pid_ > 0; }

  // Opens url in a new page, which every call below then speaks to.
  void open(const std::string& url);
  // The value of a JavaScript expression in the page, a promise's once it
  // settles (null when it threw).
  nlohmann::json eval(const std::string& expression);
  // Polls the expression until it is true or the deadline passes; false then.
  bool wait_until(const std::string& expression, Deadline until);
  // A PNG of the page as it stands.
  std::string screenshot();
  // The page as a phone of this width in CSS pixels shows it.
  void phone(int width);
  // The end of what the browser wrote on its standard error, for a failure.
  std::string log_tail() const;

 private:
  nlohmann::json call(const std::string& method, const nlohmann::json& params, bool in_page = true);
  bool receive(Deadline until, std::string& message);

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string log_path_, buffer_, session_;
  int next_id_ = 1;
};

// Sends bytes to 127.0.0.1:port and reads until a whole answer has come,
// the server closes or the deadline passes; whatever came back. closed tells
// whether the server closed the connection.
std::string http_exchange(int port, const std::string& request, Deadline until, bool* closed = nullptr);

// A GET of the page's event stream on 127.0.0.1:port, left open: the
// connection, -1 if none, and in head what came back up to the end of the
// answer's header (a refusal's body too), read until the deadline at most.
// The caller closes it.
int open_event_stream(int port, Deadline until, std::string& head);

// The port of an address such as "http://127.0.0.1:8080/"; 0 for none.
int port_of(const std::string& url);

}  // namespace vexul::test

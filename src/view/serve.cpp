// The live page's server: cpp-httplib's, answering GET only, with a watch
// that reads the run log and the resume record every tenth of a second and
// hands each new state to the pages through server-sent events.
#include "view/serve.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "board/board_plan.h"
#include "job/board_places.h"
#include "platform/files.h"
#include "platform/stop.h"
#include "platform/folder_lock.h"
#include "view/live_board.h"
#include "view/log_follow.h"
#include "view/page/page_files.h"

namespace vexul::view {

namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(100);
// A page's event stream is closed after this long and the browser opens it
// again, so that a page left open for days holds no worker for good.
constexpr auto kLongestStream = std::chrono::minutes(10);
// A comment line on a quiet stream, so that a page gone away is noticed.
constexpr auto kQuietStream = std::chrono::seconds(10);
// Workers: each open page holds one for its event stream.
constexpr size_t kWorkers = 64;
// Event streams beyond this are turned away (503), so that workers stay
// free for the page, its board and its state whatever number of pages
// stand open; a page turned away tries again a few seconds later.
constexpr int kMostStreams = 48;
// Pending connections the system keeps before the server takes them.
constexpr int kBacklog = 128;

// The state of the board and of the folder, looked at again and again.
class BoardWatch {
 public:
  BoardWatch(Disk& disk, const std::string& plan, const std::string& folder, const std::string& sha256,
             std::vector<LiveJob> jobs)
      : disk_(disk), board_(plan, sha256, std::move(jobs)), log_(disk, folder + kRunLogFile), folder_(folder),
        sha256_(sha256) {}

  // True when anything the page shows has changed since the last look.
  bool look() {
    LogNews news = log_.look();
    if (news.restarted) board_.forget();
    for (const RunLogLine& l : news.lines) board_.take(l);
    for (const std::string& why : news.refused) board_.refused(kRunLogFile + std::string(": ") + why);
    for (size_t i = 0; i < news.cut_lines; ++i) board_.cut_line();
    if (board_.run_under_way() && run_process_gone()) board_.run_gone();
    nlohmann::ordered_json state = board_.state_json();
    // Named as the folder names it: the page shows no path of the PC.
    state["log_missing"] = news.missing.empty() ? "" : kRunLogFile + (": " + news.missing);
    const WholeFile places = read_whole_file(disk_, folder_ + kBoardPlacesFile, kMostBoardPlacesBytes);
    state["resume"] = resume_record_json(places.ok(), places.bytes, sha256_);
    std::string text = state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (text == state_) return false;
    state_ = std::move(text);
    return true;
  }
  const std::string& state() const { return state_; }

  // The lock file that a run's vexul left behind names a process that is no
  // more. A run that ends removes the file; one killed leaves it. The lock
  // itself is never tried: that would hold up a run starting.
  bool run_process_gone() const {
    const pid_t holder = lock_file_holder(disk_, folder_ + kFolderLockFile);
    return holder > 0 && ::kill(holder, 0) != 0 && errno == ESRCH;
  }
  std::string board() const {
    return board_.board_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

 private:
  Disk& disk_;
  LiveBoard board_;
  LogFollower log_;
  std::string folder_, sha256_, state_;
};

// What the watch hands the workers: the latest state and its number.
struct Published {
  std::mutex mutex;
  std::condition_variable changed;
  std::string state;
  uint64_t version = 0;
  bool stopping = false;
  int streams = 0;  // event streams open now

  bool open_stream() {
    std::lock_guard<std::mutex> lock(mutex);
    if (streams >= kMostStreams) return false;
    ++streams;
    return true;
  }
  void close_stream() {
    std::lock_guard<std::mutex> lock(mutex);
    --streams;
  }

  void publish(const std::string& s) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      state = s;
      ++version;
    }
    changed.notify_all();
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
  }
  std::string latest() {
    std::lock_guard<std::mutex> lock(mutex);
    return state;
  }
};

// The backlog cpp-httplib listens with is five, too few for a room of
// phones opening the page at once; the listening socket is its own.
class PageServer : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, kBacklog); }
};

// One call of the stream's provider: the next state as an event once there
// is one, a comment when the stream has been quiet too long; false once the
// server stops or the page has gone.
class EventStream {
 public:
  explicit EventStream(Published& published)
      : published_(published), opened_(std::chrono::steady_clock::now()) {}
  bool operator()(size_t, httplib::DataSink& sink) {
    std::string text = first_ ? "retry: 1000\n\n" : "";
    first_ = false;
    {
      std::unique_lock<std::mutex> lock(published_.mutex);
      published_.changed.wait_for(lock, kQuietStream,
                                  [&] { return published_.stopping || published_.version != seen_; });
      if (published_.stopping) return false;
      if (published_.version != seen_) {
        text += "data: " + published_.state + "\n\n";
        seen_ = published_.version;
      } else {
        text += ": quiet\n\n";
      }
    }
    if (!sink.write(text.data(), text.size())) return false;
    if (std::chrono::steady_clock::now() - opened_ > kLongestStream) sink.done();
    return true;
  }

 private:
  Published& published_;
  std::chrono::steady_clock::time_point opened_;
  uint64_t seen_ = 0;
  bool first_ = true;
};

void set_routes(PageServer& server, Published& published, const std::string& board) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET");
    res.set_header("Connection", "close");
    res.set_content("only GET is answered here\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("500\n", "text/plain");
  });
  const std::string page = page_document();
  server.Get("/", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/board", [board](const httplib::Request&, httplib::Response& res) {
    res.set_content(board, "application/json");
  });
  server.Get("/state", [&published](const httplib::Request&, httplib::Response& res) {
    res.set_content(published.latest(), "application/json");
  });
  server.Get("/events", [&published](const httplib::Request&, httplib::Response& res) {
    if (!published.open_stream()) {
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_header("Connection", "close");
      res.set_content("too many pages are open; try again in a few seconds\n", "text/plain");
      return;
    }
    res.set_chunked_content_provider("text/event-stream", EventStream(published),
                                     [&published](bool) { published.close_stream(); });
  });
}

void configure(PageServer& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // cpp-httplib's own options add SO_REUSEPORT, with which a second server
  // on a port in use shares it silently; a port that is taken is refused.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                               "connect-src 'self'; img-src data:"}});
  server.set_read_timeout(3, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
}

// Looks at the folder until a stop is asked, then stops the server, again
// and again until it has stopped: a stop asked before it began to listen
// would otherwise be missed.
void watch(BoardWatch& board, Published& published, PageServer& server, const std::atomic<bool>& listened) {
  while (stop_requested() == 0) {
    try {
      if (board.look()) published.publish(board.state());
    } catch (const Stop&) {
      break;
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  published.stop();
  while (!listened) {
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Outcome load(Disk& disk, const std::string& plan, std::vector<LiveJob>& jobs, std::string& sha256) {
  Board board;
  if (Outcome loaded = load_board(disk, plan, board); !loaded.ok()) return loaded;
  sha256 = board.sha256;
  return live_jobs(board, jobs);
}

}  // namespace

Outcome parse_serve_address(const std::string& text, ServeAddress& address) {
  std::string port = text;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return Outcome::refusal("--serve " + text + ": no address before the port");
    address.host = host;
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(port.c_str()) > 65535)
    return Outcome::refusal("--serve takes [ADDRESS:]PORT, a port from 0 to 65535, not " + text);
  address.port = std::atoi(port.c_str());
  return Outcome();
}

std::string page_address(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

std::string page_document() {
  std::string html(reinterpret_cast<const char*>(page::kHtml), page::kHtmlSize);
  const std::string script(reinterpret_cast<const char*>(page::kScript), page::kScriptSize);
  const std::string marker = "<script src=\"page.js\"></script>";
  const size_t at = html.find(marker);
  if (at != std::string::npos) html.replace(at, marker.size(), "<script>\n" + script + "</script>");
  return html;
}

Outcome serve_board(Disk& disk, const ServeAddress& address, const std::string& plan, std::FILE* out) {
  std::vector<LiveJob> jobs;
  std::string sha256;
  if (Outcome loaded = load(disk, plan, jobs, sha256); !loaded.ok()) return loaded;
  const std::string folder = folder_prefix_of(plan);
  BoardWatch board(disk, plan.substr(folder.size()), folder, sha256, std::move(jobs));
  board.look();
  Published published;
  published.publish(board.state());

  // A page gone while it is written to is an error of that write, not a
  // signal that ends the server.
  std::signal(SIGPIPE, SIG_IGN);
  PageServer server;
  configure(server);
  set_routes(server, published, board.board());
  int port = address.port;
  const bool bound = port == 0 ? (port = server.bind_to_any_port(address.host)) > 0
                               : server.bind_to_port(address.host, port);
  if (!bound) {
    const int err = errno;
    return Outcome::refusal("cannot listen on " + page_address(address.host, address.port) +
                            (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
  server.widen_backlog();
  std::fprintf(out, "%s\n", page_address(address.host, port).c_str());
  std::fflush(out);

  std::atomic<bool> listened{false};
  std::thread watcher([&] { watch(board, published, server, listened); });
  server.listen_after_bind();
  listened = true;
  request_stop(stop_requested() != 0 ? stop_requested() : SIGTERM);
  watcher.join();
  return Outcome();
}

}  // namespace vexul::view

// The live page: cpp-httplib serves the drawing and takes actions as JSON
// (nlohmann/json); the server's main thread hands them one at a time to the
// child that holds the host.
#include "page/page_server.h"

#include <ostream>

#if !defined(TOVARIN_HAVE_PAGE_SERVER)

namespace cli {

int ServePage(const std::vector<std::string>&, const PageViews&, std::ostream&, std::ostream& err) {
  err << "xsisim: --serve is not available in this build: the live page needs cpp-httplib's "
         "library, which the 32-bit Windows cross build does not have. --html writes the "
         "drawing for a browser.\n";
  return 1;
}

int ServeLink(int, PageLink&, std::ostream& out, std::ostream& err) {
  return ServePage({}, PageViews{}, out, err);
}

}  // namespace cli

#else

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "child/supervised.h"
#include "child/supervisor.h"
#include "text/text.h"

namespace cli {

namespace {

using cli::JsonLine;

using nlohmann::json;

constexpr size_t kMaxBody = 64 * 1024;
const char kTokenHeader[] = "X-Tovarin-Token";

// ---- The token ----------------------------------------------------------------

// 128 bits from the system's random source, as hex.
std::string MakeToken() {
  std::random_device random("/dev/urandom");
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = random();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) token += hex[bits & 15];
  }
  return token;
}

// Looks at every byte of the token whatever differs first, so the time a
// refusal takes tells nothing about how much of a guess was right.
bool SameToken(const std::string& given, const std::string& token) {
  unsigned char differs = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i)
    differs |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
  return differs == 0;
}

// ---- Connections with a deadline ----------------------------------------------------

using Clock = std::chrono::steady_clock;

// How long a request has to arrive (its line, headers and body) from its
// first byte, and its answer to leave; how long a connection may wait idle
// for its next request.
constexpr std::chrono::seconds kRequestTime(5);
constexpr std::chrono::seconds kAnswerTime(5);
constexpr std::chrono::seconds kIdleTime(1);

// A connection's socket as cpp-httplib reads and writes it, under the
// deadlines above: its own timeouts are per read, which a client sending a
// byte now and then never meets.
class DeadlineStream : public httplib::Stream {
 public:
  // already: what of the connection was read before it came here (by the
  // gate, below), read first.
  DeadlineStream(int sock, std::string already) : sock_(sock), already_(std::move(already)) {}

  // A new request: its time runs from now.
  void Begin() {
    readBy_ = Clock::now() + kRequestTime;
    writing_ = false;
    late_ = false;
  }
  bool Late() const { return late_; }
  bool Buffered() const { return !already_.empty() || begin_ < end_; }
  // What was read and not yet taken: the start of the next request.
  std::string Leftover() const { return already_ + std::string(buffer_ + begin_, buffer_ + end_); }

  bool is_readable() const override { return Buffered() || Wait(POLLIN, readBy_); }
  bool is_writable() const override {
    return Wait(POLLOUT, writing_ ? writeBy_ : Clock::now() + kAnswerTime);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!already_.empty()) {
      const size_t n = std::min(size, already_.size());
      std::copy(already_.data(), already_.data() + n, ptr);
      already_.erase(0, n);
      writing_ = false;
      return static_cast<ssize_t>(n);
    }
    if (!Buffered()) {
      if (!Wait(POLLIN, readBy_)) return -1;
      ssize_t got;
      do got = ::recv(sock_, buffer_, sizeof buffer_, 0);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::copy(buffer_ + begin_, buffer_ + begin_ + n, ptr);
    begin_ += n;
    writing_ = false;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // An answer's time runs from its first byte, after what was read: the
    // host's work in between does not count.
    if (!writing_) {
      writing_ = true;
      writeBy_ = Clock::now() + kAnswerTime;
    }
    if (!Wait(POLLOUT, writeBy_)) return -1;
    ssize_t sent;
    do sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Name(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Name(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for the socket until the deadline; a deadline passed marks the
  // request late, which ends its connection.
  bool Wait(short events, Clock::time_point by) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now());
      if (left.count() <= 0) {
        late_ = true;
        return false;
      }
      pollfd fd = {sock_, events, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  template <typename Get>
  void Name(Get get, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (get(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host;
    port = std::atoi(service);
  }

  int sock_;
  std::string already_;
  char buffer_[4096];
  size_t begin_ = 0, end_ = 0;
  Clock::time_point readBy_ = Clock::now() + kRequestTime, writeBy_;
  bool writing_ = false;
  mutable bool late_ = false;
};

// A request's head is complete once its blank line has come.
bool HeadComplete(const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; }

// cpp-httplib's server with its connections read through DeadlineStream,
// and a gate before its workers: one thread polls every connection until a
// request's whole head has come (within kRequestTime of its first byte) or
// an idle one's time is up (kIdleTime), and only then hands it to a worker.
// A slow or idle client, with a token or without, then holds no worker: the
// workers serve whole heads, each a moment. The gate holds kMostWaiting
// connections at most, each head kLongestHead bytes at most; past them a
// connection is closed.
class DeadlineServer : public httplib::Server {
 public:
  DeadlineServer() {
    new_task_queue = [this] {
      gate_ = new Gate(*this);
      return gate_;
    };
  }

 private:
  static constexpr size_t kWorkers = 8;
  static constexpr size_t kMostWaiting = 512;
  static constexpr size_t kLongestHead = 16 * 1024;

  // A connection at the gate: what it sent so far, and until when it may.
  struct Waiting {
    int sock;
    std::string bytes;
    Clock::time_point by;
    bool begun;  // a byte of its next request has come
  };

  // The task queue cpp-httplib hands each accepted connection to: taken at
  // once (on the accepting thread) into the gate's list. Its shutdown, as
  // the server stops, ends the gate and waits for the workers.
  class Gate : public httplib::TaskQueue {
   public:
    explicit Gate(DeadlineServer& server) : server_(server), workers_(kWorkers) {
      if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
      thread_ = std::thread([this] { Run(); });
    }
    ~Gate() override {
      for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    }
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      Wake();
      if (thread_.joinable()) thread_.join();
      workers_.shutdown();
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Waiting& w : waiting_) Close(w.sock);
      for (const Waiting& w : arriving_) Close(w.sock);
      waiting_.clear();
      arriving_.clear();
    }

    // A connection, new or back from a worker after an answer.
    void Add(int sock, std::string bytes, bool fresh) {
      const Clock::time_point now = Clock::now();
      Waiting w{sock, std::move(bytes), now + (fresh ? kRequestTime : kIdleTime), fresh};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || waiting_.size() + arriving_.size() >= kMostWaiting) {
          Close(sock);
          return;
        }
        arriving_.push_back(std::move(w));
      }
      Wake();
    }

   private:
    static void Close(int sock) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
    void Wake() {
      const char byte = 0;
      if (wake_[1] >= 0 && ::write(wake_[1], &byte, 1) < 0) {
        // The gate looks again within its poll's time anyway.
      }
    }
    void Serve(Waiting w) {
      workers_.enqueue([this, sock = w.sock, bytes = std::move(w.bytes)]() mutable {
        std::string leftover;
        if (server_.Serve(sock, std::move(bytes), leftover))
          Add(sock, std::move(leftover), false);
        else
          Close(sock);
      });
    }
    void Run() {
      std::vector<pollfd> polled;
      char buffer[4096];
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_) return;
          for (Waiting& w : arriving_) waiting_.push_back(std::move(w));
          arriving_.clear();
        }
        // Those whose head came whole with what a worker left.
        for (size_t i = 0; i < waiting_.size();) {
          if (HeadComplete(waiting_[i].bytes)) {
            Serve(std::move(waiting_[i]));
            waiting_[i] = std::move(waiting_.back());
            waiting_.pop_back();
          } else {
            ++i;
          }
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::milliseconds(200);
        polled.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const Waiting& w : waiting_) {
          polled.push_back({w.sock, POLLIN, 0});
          next = std::min(next, w.by);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        const int ready = ::poll(polled.data(), polled.size(),
                                 static_cast<int>(std::max<long long>(wait.count(), 0)) + 1);
        if (ready < 0 && errno != EINTR) continue;
        if (polled[0].revents & POLLIN) {
          while (::read(wake_[0], buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
          }
        }
        const Clock::time_point after = Clock::now();
        std::vector<Waiting> kept;
        kept.reserve(waiting_.size());
        for (size_t i = 0; i < waiting_.size(); ++i) {
          Waiting& w = waiting_[i];
          const short events = polled[i + 1].revents;
          if (events & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(w.sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
              Close(w.sock);  // gone
              continue;
            }
            if (got > 0) {
              w.bytes.append(buffer, static_cast<size_t>(got));
              // An idle connection's request has its own time from its first byte.
              if (!w.begun) {
                w.begun = true;
                w.by = after + kRequestTime;
              }
            }
          }
          if (HeadComplete(w.bytes)) {
            Serve(std::move(w));
          } else if (w.bytes.size() > kLongestHead || after >= w.by) {
            Close(w.sock);  // too long a head, too slow, or idle too long
          } else {
            kept.push_back(std::move(w));
          }
        }
        waiting_ = std::move(kept);
      }
    }

    DeadlineServer& server_;
    httplib::ThreadPool workers_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<Waiting> arriving_;  // handed in, not yet polled
    std::vector<Waiting> waiting_;   // the gate thread's own
  };

  bool process_and_close_socket(socket_t sock) override {
    // An answer goes out in several writes (its head, its body): without
    // this, the small-packet delay waits for the browser's delayed
    // acknowledgement, some 40 ms an answer.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    gate_->Add(sock, std::string(), true);
    return true;
  }

  // Serves the requests whose heads have come, one after another: true,
  // with what was read past them, when the connection stays open for more.
  bool Serve(int sock, std::string bytes, std::string& leftover) {
    DeadlineStream stream(sock, std::move(bytes));
    do {
      stream.Begin();
      bool closed = false;
      // Every request may keep its connection: the gate bounds how long one
      // stays idle.
      const bool ok = process_request(stream, false, closed, nullptr);
      if (!ok || closed || stream.Late() || svr_sock_ == INVALID_SOCKET) return false;
    } while (HeadComplete(stream.Leftover()));
    leftover = stream.Leftover();
    return true;
  }

  friend class Gate;
  Gate* gate_ = nullptr;
};

// ---- The host's files ----------------------------------------------------------------

constexpr size_t kMaxEntries = 10000;

#if defined(_WIN32)
const char kPluginExtension[] = ".dll";
#else
const char kPluginExtension[] = ".so";
#endif

bool IsPluginFile(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
#if defined(_WIN32)
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return extension == kPluginExtension;
}

// A name that a JSON text (UTF-8) carries as it is.
bool IsUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

// A folder's sub-folders and plug-in files for the browse button's picker:
// {"dir", "parent" (null at the top), "entries": [{"name", "kind": "folder"
// or "file", "path"}...], "truncated"}; folders first, each kind by name.
// The status and a message when dir is not a folder that can be read.
int ListFolder(const std::string& given, std::string& body) {
  namespace fs = std::filesystem;
  // The system would list the name up to the NUL, another folder.
  if (given.find('\0') != std::string::npos) {
    body = "a folder's name that holds a NUL is no folder's";
    return 400;
  }
  std::error_code error;
  fs::path dir = fs::absolute(given.empty() ? fs::path(".") : fs::path(given), error);
  if (error) {
    body = "cannot list " + given + ": " + error.message();
    return 400;
  }
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  const fs::file_status status = fs::status(dir, error);
  if (!fs::exists(status)) {
    body = "no such folder: " + dir.string();
    return 404;
  }
  if (!fs::is_directory(status)) {
    body = "not a folder: " + dir.string();
    return 400;
  }
  fs::directory_iterator it(dir, error);
  if (error) {
    body = "cannot list " + dir.string() + ": " + error.message();
    return 400;
  }
  std::vector<std::pair<bool, std::string> > found;  // (is a file, name)
  bool truncated = false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!IsUtf8(name)) continue;  // a page's text could not name it
    std::error_code statError;
    const fs::file_status entry = it->status(statError);
    const bool folder = !statError && fs::is_directory(entry);
    if (!folder && !(!statError && fs::is_regular_file(entry) && IsPluginFile(name))) continue;
    if (found.size() == kMaxEntries) {
      truncated = true;
      break;
    }
    found.emplace_back(!folder, name);
  }
  std::sort(found.begin(), found.end());
  json entries = json::array();
  for (const auto& [file, name] : found)
    entries.push_back(
        {{"name", name}, {"kind", file ? "file" : "folder"}, {"path", (dir / name).string()}});
  body = json({{"dir", dir.string()},
               {"parent", dir.has_relative_path() ? json(dir.parent_path().string()) : json()},
               {"entries", entries},
               {"truncated", truncated}})
             .dump(-1, ' ', false, json::error_handler_t::replace);
  return 200;
}

// ---- The server's main thread -------------------------------------------------------

// Hands work from the HTTP threads to the thread that talks to the host's
// child (and starts a fresh one), one job at a time, and the result back.
class HostThread {
 public:
  // Runs fn on the host's thread and waits for it; nothing once stopped.
  std::optional<std::string> Call(std::function<std::string()> fn) {
    std::future<std::string> result;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return std::nullopt;
      jobs_.emplace_back(std::move(fn));
      result = jobs_.back().get_future();
    }
    ready_.notify_one();
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // dropped as the server stopped
    }
  }

  // On the host's thread: takes the work until done() says so, looking at it
  // after each job and at least every tenth of a second.
  void Run(const std::function<bool()>& done) {
    while (!done()) {
      std::packaged_task<std::string()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !jobs_.empty(); });
        if (jobs_.empty()) continue;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  // Takes no more work; what waits is dropped and its callers answered.
  void Stop() {
    std::deque<std::packaged_task<std::string()> > dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      dropped.swap(jobs_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<std::string()> > jobs_;
  bool stopped_ = false;
};

// ---- What the browser gets --------------------------------------------------------

// The live page's own parts, put after the drawing: the log under the page,
// a quit button, and the script that sends the page's changes and presses
// to the host and redraws the page from the answer (live_page.html, made a
// string by the build).
const char kLive[] =
#include "page/live_page.inc"
    ;

// The drawing with the live parts before its end.
std::string LivePage(const std::string& drawing) {
  const size_t end = drawing.rfind("</body>");
  if (end == std::string::npos) return drawing + kLive;
  return drawing.substr(0, end) + kLive + drawing.substr(end);
}

// An action as the browser sends it, checked before it reaches the host.
struct Action {
  std::string kind, name, value;
};

std::optional<Action> ParseAction(const std::string& body, std::string& why) {
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    why = "the body is not a JSON object";
    return std::nullopt;
  }
  const auto text = [&](const char* key, std::string& out) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  Action action;
  if (!text("action", action.kind)) {
    why = "no \"action\"";
    return std::nullopt;
  }
  if (action.kind == "set") {
    const auto value = request.find("value");
    if (!text("name", action.name) || value == request.end() ||
        !(value->is_string() || value->is_boolean())) {
      why = "set wants a \"name\" and a \"value\" (text, or true or false for a check box)";
      return std::nullopt;
    }
    action.value =
        value->is_boolean() ? (value->get<bool>() ? "true" : "false") : value->get<std::string>();
  } else if (action.kind == "press") {
    if (!text("button", action.name)) {
      why = "press wants a \"button\"";
      return std::nullopt;
    }
  } else if (action.kind != "quit") {
    why = "the action is set, press or quit";
    return std::nullopt;
  }
  return action;
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

// The host in its child, as the server's main thread works it: the child
// started and its page open, each request answered, a lost child replaced.
class PageHost : public PageLink {
 public:
  PageHost(const std::vector<std::string>& args, std::ostream& out) : out_(out), host_(args, out) {}

  // Starts a child and waits for its page to open; false, with the reason
  // said, when it ended first (status: the exit status for xsisim).
  bool Open(int& status) override {
    std::string why;
    if (!host_.Start({}, why)) {
      out_ << "xsisim: the host could not start: " << why << "\n" << std::flush;
      status = 1;
      return false;
    }
    json message;
    while (host_.Next(message) == supervisor::Child::Got::kMessage) {
      protocol::PageState state;
      if (protocol::Read(message, state) && state.ready) {
        ready_ = state;
        return true;
      }
    }
    const supervisor::Ending ending = host_.Wait();
    status = ending.status;
    if (ending.Lost()) {
      out_ << "xsisim: the host did not open the page: " << ending.Described() << "\n"
           << std::flush;
      status = 1;
    }
    return false;
  }

  // Sends a request and reads its answer. A child lost on the way is
  // replaced; one that ended by itself (Ctrl-C) leaves the serving to end.
  Reply Ask(const protocol::PageRequest& request) override {
    Reply reply;
    reply.logged = json::array();
    if (!host_.Running()) return reply;
    if (host_.Send(request)) {
      json message;
      while (host_.Next(message) == supervisor::Child::Got::kMessage) {
        protocol::Logged logged;
        if (protocol::Read(message, logged)) {
          reply.logged.push_back(std::move(logged.entry));
          continue;
        }
        // The child's word that its host shuts down (a Ctrl-C, the end of
        // its input): one lost after it is not replaced.
        if (protocol::Is<protocol::ShuttingDown>(message)) continue;
        reply.answer = std::move(message);
        return reply;
      }
    }
    Replace(reply);
    return reply;
  }

  // Between requests: what the child says is relayed, and a child that
  // ended is dealt with as Ask does.
  void BetweenRequests() override {
    if (!host_.Running()) return;
    json message;
    supervisor::Child::Got got;
    while ((got = host_.Next(message, std::chrono::milliseconds(0))) ==
           supervisor::Child::Got::kMessage) {
    }
    if (got != supervisor::Child::Got::kEnded) return;
    Reply unused;
    Replace(unused);
  }

  // After the serving: the child that quits is waited for. xsisim's status.
  int Close(bool failed) override {
    if (host_.Running()) {
      const supervisor::Ending ending = host_.Wait();
      if (ending.Lost()) {
        out_ << "xsisim: " << ending.Described() << " as the host shut down\n" << std::flush;
        status_ = 1;
      } else {
        status_ = ending.status;
      }
    }
    return status_ == 0 && failed ? 1 : status_;
  }

  bool Gone() const override { return !host_.Running(); }
  // The fresh child's first words: the page as it opened.
  const protocol::PageState& Ready() const override { return ready_; }

 private:
  // The child has ended: lost while it served, a fresh one opens the page;
  // by itself, or as it shut down, it is gone with its status.
  void Replace(Reply& reply) {
    const supervisor::Ending ending = host_.Wait();
    if (!ending.Lost()) {
      status_ = ending.status;
      return;
    }
    if (host_.ShuttingDown()) {
      out_ << "xsisim: " << ending.Described() << " as the host shut down\n" << std::flush;
      status_ = 1;
      return;
    }
    reply.crashed = ending.report.empty() ? ending.What() : ending.report;
    out_ << "page: " << ending.Described() << "; " << supervisor::Supervised::kStateLost
         << "; a fresh host opens the page again\n"
         << std::flush;
    int status = 0;
    reply.fresh = Open(status);
    if (!reply.fresh) status_ = 1;
  }

  std::ostream& out_;
  supervisor::Supervised host_;
  protocol::PageState ready_;
  int status_ = 0;
};

}  // namespace

int ServePage(const std::vector<std::string>& args, const PageViews& views, std::ostream& out,
              std::ostream& err) {
  // From the start: a Ctrl-C while the page opens reaches the child too.
  supervisor::ForwardStops();
  PageHost host(args, out);
  return ServeLink(views.port, host, out, err);
}

int ServeLink(int wanted, PageLink& host, std::ostream& out, std::ostream& err) {
  int opened = 0;
  if (!host.Open(opened)) return opened;

  // Its gate keeps slow and idle clients from its workers; the host's work
  // goes to one thread anyway.
  DeadlineServer server;
  server.set_payload_max_length(kMaxBody);
  server.set_tcp_nodelay(true);
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
       "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
       "frame-ancestors 'none'"},
  });

  const std::string address = "127.0.0.1";
  int port = wanted;
  if (port == 0) {
    port = server.bind_to_any_port(address);
  } else if (!server.bind_to_port(address, port)) {
    port = -1;
  }
  if (port <= 0) {
    err << "xsisim: cannot serve the page on " << address << ":" << wanted
        << " (the port is taken or not allowed)\n";
    host.Close(true);
    return 1;
  }
  const std::string token = MakeToken();
  const std::string portText = std::to_string(port);
  const std::string hosts[] = {address + ":" + portText, "localhost:" + portText};
  const std::string origins[] = {"http://" + hosts[0], "http://" + hosts[1]};

  // Whoever does not name this server, come from its page or hold the token
  // gets nothing: no web site open in the same browser can drive the host.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const std::string hostHeader = req.get_header_value("Host");
    if (hostHeader != hosts[0] && hostHeader != hosts[1]) {
      Refuse(res, 403, "forbidden: this server answers only to " + hosts[0]);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != origins[0] && origin != origins[1]) {
        Refuse(res, 403, "forbidden: requests from another origin are refused");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    const std::string given = req.has_header(kTokenHeader) ? req.get_header_value(kTokenHeader)
                                                           : req.get_param_value("token");
    if (!SameToken(given, token)) {
      Refuse(res, 403, "forbidden: a missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.body.size() > kMaxBody) {
      Refuse(res, 413, "the request is too large");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  HostThread hostThread;
  bool quit = false, failed = false;
  auto gone = [](httplib::Response& res) { Refuse(res, 503, "the page has stopped"); };
  // The page's state; from a fresh host's first words when the last one was
  // lost on the way.
  auto state = [&]() -> std::optional<json> {
    protocol::PageRequest request;
    request.action = "state";
    PageLink::Reply reply = host.Ask(request);
    if (!reply.answer.is_null()) return reply.answer;
    if (!reply.fresh) return std::nullopt;
    failed = true;
    protocol::PageState fresh = host.Ready();
    fresh.ready = false;
    return protocol::ToJson(fresh);
  };

  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    const std::optional<std::string> html = hostThread.Call([&] {
      const std::optional<json> now = state();
      return now ? LivePage(now->value("html", std::string())) : std::string();
    });
    if (!html || html->empty()) return gone(res);
    res.set_content(*html, "text/html; charset=utf-8");
  });
  server.Get("/state", [&](const httplib::Request&, httplib::Response& res) {
    const std::optional<std::string> text = hostThread.Call([&] {
      const std::optional<json> now = state();
      return now ? JsonLine(*now) : std::string();
    });
    if (!text || text->empty()) return gone(res);
    res.set_content(*text, "application/json");
  });
  // The browse button's picker: a folder's sub-folders and plug-in files.
  server.Get("/files", [&](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    const int status = ListFolder(req.get_param_value("dir"), body);
    if (status != 200) return Refuse(res, status, body);
    res.set_content(body, "application/json");
  });
  server.Post("/action", [&](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& content) {
    // A page's own script sends JSON; a form of another site cannot.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return Refuse(res, 415, "actions come as application/json");
    // The body read up to its bound, however it is sent (a length, or
    // chunks, which no length announces).
    std::string body;
    bool tooLarge = false;
    const bool read = content([&](const char* data, size_t length) {
      if (body.size() + length > kMaxBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    // A length past the bound is refused before a byte is read.
    if (tooLarge || (!read && std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr,
                                            10) > kMaxBody))
      return Refuse(res, 413, "the request is too large");
    if (!read) return Refuse(res, 400, "the request's body could not be read");
    std::string why;
    const std::optional<Action> action = ParseAction(body, why);
    if (!action) return Refuse(res, 400, why);
    const std::optional<std::string> answer = hostThread.Call([&] {
      protocol::PageRequest request;
      request.action = action->kind;
      if (action->kind == "set") {
        request.name = action->name;
        request.value = action->value;
      } else if (action->kind == "press") {
        request.button = action->name;
      }
      PageLink::Reply reply = host.Ask(request);
      if (!reply.answer.is_null()) {
        if (!reply.answer.value("ok", false)) failed = true;
        if (reply.answer.value("quit", false)) quit = true;
        return JsonLine(reply.answer);
      }
      if (reply.crashed.is_null()) return std::string();  // ended by itself: Ctrl-C
      // Lost on the way: the report, and the fresh host's page.
      failed = true;
      const bool fresh = reply.fresh;
      if (!fresh) quit = true;
      return JsonLine({{"ok", false},
                       {"refused", ""},
                       {"log", reply.logged},
                       {"html", fresh ? host.Ready().html : std::string()},
                       {"quit", !fresh},
                       {"crashed", reply.crashed}});
    });
    if (!answer || answer->empty()) return gone(res);
    res.set_content(*answer, "application/json");
  });

  std::thread serving = supervisor::QuietThread([&] { server.listen_after_bind(); });
  out << "xsisim: the page is live at http://" << hosts[0] << "/?token=" << token << "\n"
      << "xsisim: open it in a browser on this machine; its quit button or Ctrl-C stops it\n"
      << std::flush;
  hostThread.Run([&] {
    if (!quit) host.BetweenRequests();
    return quit || host.Gone() || supervisor::StopRequested();
  });
  hostThread.Stop();
  server.stop();
  serving.join();
  out << "xsisim: the live page has stopped\n" << std::flush;
  // Ended by Ctrl-C or SIGTERM with no child to take it: as xsisim's own.
  if (host.Gone() && supervisor::StopRequested()) return 130;
  return host.Close(failed);
}

}  // namespace cli

#endif

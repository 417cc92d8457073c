// The live page: Boost.Beast over Boost.Asio serves the drawing and takes
// actions as JSON (nlohmann/json), the same server on Linux and Windows; the
// server's main thread hands them one at a time to the child that holds the
// host.
#include "page/page_server.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// windows.h first.
#include <bcrypt.h>
#else
#include <random>
#endif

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
  std::uint32_t words[4];
#if defined(_WIN32)
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(words), sizeof words,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random source failed");
#else
  std::random_device random("/dev/urandom");
  for (std::uint32_t& word : words) word = random();
#endif
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (std::uint32_t bits : words)
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) token += hex[bits & 15];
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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// A request as it came: whole, or with a body past its bound (left unread)
// or one that could not be read.
struct Incoming {
  HttpRequest request;
  bool tooLarge = false;
  bool unreadable = false;
};

// Beast over Asio: one thread does every connection's reading and writing,
// asynchronously, each read and write under the deadlines above (a client
// sending a byte now and then meets them too); only a request that has
// come whole, body included, goes to one of the workers, which answer it
// (and may wait for the host). A slow or idle client, with a token or
// without, then holds no worker. kMostWaiting connections at most wait for
// a request, each head kLongestHead bytes at most; past them a connection
// is closed.
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const Incoming&)>;

  explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
  ~HttpServer() { Stop(); }

  // The port bound on address (port 0: one the system picks), or -1.
  int Bind(const std::string& address, int port) {
    beast::error_code error;
    const tcp::endpoint at(asio::ip::make_address(address, error),
                           static_cast<unsigned short>(port));
    if (error) return -1;
    acceptor_.open(at.protocol(), error);
    // No SO_REUSEADDR: on Windows it would let a second server take a port
    // that one already listens on.
    if (!error) acceptor_.bind(at, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return -1;
    return acceptor_.local_endpoint(error).port();
  }

  // Serves, on threads of its own, until Stop.
  void Start() {
    Accept();
    for (size_t i = 0; i < kWorkers; ++i)
      workers_.push_back(supervisor::QuietThread([this] { work_.run(); }));
    io_thread_ = supervisor::QuietThread([this] { io_.run(); });
  }

  // Takes no more connections, closes those that wait for a request, lets
  // the answers under way leave (each within its deadline) and waits for
  // the threads.
  void Stop() {
    if (!io_thread_.joinable()) return;
    asio::post(io_, [this] {
      // From here no request goes to a worker: they end with what they have.
      stopping_ = true;
      workGuard_.reset();
      beast::error_code ignored;
      acceptor_.close(ignored);
      for (const std::shared_ptr<Connection>& open : Open())
        if (open->Waiting()) open->Close();
    });
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // Its work ends with the last answer's.
    io_thread_.join();
  }

 private:
  static constexpr size_t kWorkers = 8;
  static constexpr size_t kMostWaiting = 512;
  static constexpr std::uint32_t kLongestHead = 16 * 1024;

  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(HttpServer& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {
      std::lock_guard<std::mutex> lock(server_.mutex_);
      server_.connections_.insert(this);
    }
    ~Connection() {
      std::lock_guard<std::mutex> lock(server_.mutex_);
      server_.connections_.erase(this);
    }

    // A new connection: its first request's time runs from now.
    void Begin() {
      if (!Wait()) return Close();
      stream_.expires_after(kRequestTime);
      ReadHead();
    }

    bool Waiting() const { return waiting_; }

    void Close() {
      Unwait();
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.close();
    }

   private:
    // Counts among those that wait for a request; false when too many do.
    bool Wait() {
      if (waiting_) return true;
      if (server_.stopping_ || server_.waiting_ >= kMostWaiting) return false;
      ++server_.waiting_;
      waiting_ = true;
      return true;
    }
    void Unwait() {
      if (!waiting_) return;
      --server_.waiting_;
      waiting_ = false;
    }

    // After an answer: the next request, its time from its first byte, once
    // the connection has waited at most kIdleTime for that byte.
    void Next() {
      if (!Wait()) return Close();
      if (buffer_.size() > 0) {
        stream_.expires_after(kRequestTime);
        return ReadHead();
      }
      stream_.expires_after(kIdleTime);
      stream_.async_read_some(buffer_.prepare(4096),
                              [self = shared_from_this()](beast::error_code error, size_t got) {
                                if (error) return self->Close();  // idle too long, or gone
                                self->buffer_.commit(got);
                                self->stream_.expires_after(kRequestTime);
                                self->ReadHead();
                              });
    }

    void ReadHead() {
      parser_.emplace();
      parser_->header_limit(kLongestHead);
      // The body's bound is looked at once the head has come: a length past
      // it is answered, not taken for a request that is not HTTP. (No limit
      // is not boost::none: Beast 1.74 takes every length to be past that.)
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      http::async_read_header(stream_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code error, size_t) {
                                // Too slow, too long a head, not HTTP, or gone.
                                if (error) return self->Close();
                                self->ReadBody();
                              });
    }

    void ReadBody() {
      incoming_ = Incoming{};
      const boost::optional<std::uint64_t> length = parser_->content_length();
      if (length && *length > kMaxBody) {
        // Refused before a byte of it is read.
        incoming_.tooLarge = true;
        return Dispatch();
      }
      parser_->body_limit(kMaxBody);
      http::async_read(stream_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code error, size_t) {
                         if (error == beast::error::timeout || error == http::error::end_of_stream)
                           return self->Close();  // late, or gone
                         if (error == http::error::body_limit)
                           self->incoming_.tooLarge = true;  // chunks past the bound
                         else if (error)
                           self->incoming_.unreadable = true;
                         self->Dispatch();
                       });
    }

    // A request read as far as it goes: to a worker, and its answer back to
    // this thread.
    void Dispatch() {
      Unwait();
      if (server_.stopping_) return Close();
      stream_.expires_never();
      const bool whole = !incoming_.tooLarge && !incoming_.unreadable;
      incoming_.request = parser_->release();
      parser_.reset();
      // The I/O thread keeps running until the answer is back.
      asio::post(server_.work_, [self = shared_from_this(), whole,
                                 io = asio::make_work_guard(server_.io_)] {
        auto answer = std::make_shared<HttpResponse>(self->server_.handler_(self->incoming_));
        // Every request may keep its connection (the idle wait bounds how
        // long one stays), but one whose body was not read whole.
        answer->keep_alive(whole && self->incoming_.request.keep_alive());
        answer->prepare_payload();
        asio::post(self->server_.io_, [self, answer] { self->Write(answer); });
      });
    }

    void Write(const std::shared_ptr<HttpResponse>& answer) {
      // An answer's time runs from its first byte: the host's work before
      // it does not count.
      stream_.expires_after(kAnswerTime);
      http::async_write(stream_, *answer,
                        [self = shared_from_this(), answer](beast::error_code error, size_t) {
                          if (error || self->server_.stopping_) return self->Close();
                          if (answer->keep_alive()) return self->Next();
                          self->Linger();
                        });
    }

    // The answer has gone and the connection ends: what the client still
    // sends (a body refused unread) is read away for a moment, so that its
    // system does not drop the answer for a reset.
    void Linger() {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.expires_after(kIdleTime);
      buffer_.clear();
      stream_.async_read_some(buffer_.prepare(64 * 1024),
                              [self = shared_from_this()](beast::error_code error, size_t) {
                                if (error || self->server_.stopping_) return self->Close();
                                self->Linger();
                              });
    }

    HttpServer& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body> > parser_;
    Incoming incoming_;
    bool waiting_ = false;
  };

  void Accept() {
    acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
      if (stopping_ || !acceptor_.is_open()) return;
      if (!error) {
        // An answer goes out in several writes (its head, its body):
        // without this, the small-packet delay waits for the browser's
        // delayed acknowledgement, some 40 ms an answer.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(*this, std::move(socket))->Begin();
      }
      Accept();
    });
  }

  // The connections open now.
  std::vector<std::shared_ptr<Connection> > Open() {
    std::vector<std::shared_ptr<Connection> > open;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Connection* connection : connections_)
      if (auto shared = connection->weak_from_this().lock()) open.push_back(std::move(shared));
    return open;
  }

  // Declared before the contexts: a connection destroyed with them still
  // finds its list.
  Handler handler_;
  std::mutex mutex_;
  std::set<Connection*> connections_;
  // The I/O thread's own.
  size_t waiting_ = 0;
  bool stopping_ = false;

  asio::io_context io_{1};
  asio::io_context work_;
  asio::executor_work_guard<asio::io_context::executor_type> workGuard_ =
      asio::make_work_guard(work_);
  tcp::acceptor acceptor_{io_};
  std::vector<std::thread> workers_;
  std::thread io_thread_;
};

// ---- Requests ----------------------------------------------------------------------

// %XX and, in a query, + as a space, as a browser's form and URLSearchParams
// write them.
std::string Decoded(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
        digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else if (query && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// A request's path and its query's first value of each name.
struct Target {
  std::string path;
  std::map<std::string, std::string> params;

  explicit Target(std::string_view target) {
    const size_t question = target.find('?');
    path = Decoded(target.substr(0, question), false);
    if (question == std::string_view::npos) return;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const size_t equals = pair.find('=');
      const std::string name = Decoded(pair.substr(0, equals), true);
      if (!name.empty())
        params.emplace(name, equals == std::string_view::npos
                                 ? std::string()
                                 : Decoded(pair.substr(equals + 1), true));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }

  std::string Param(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
  }
};

// A header's first value, or "".
std::string Header(const HttpRequest& request, std::string_view name) {
  const auto found = request.find(beast::string_view(name.data(), name.size()));
  return found == request.end() ? std::string() : std::string(found->value());
}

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
  // Names are UTF-8 on either system (the page's text and JSON are).
  fs::path dir = fs::absolute(given.empty() ? fs::path(".") : fs::u8path(given), error);
  if (error) {
    body = "cannot list " + given + ": " + error.message();
    return 400;
  }
  dir = dir.lexically_normal();
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  const fs::file_status status = fs::status(dir, error);
  if (!fs::exists(status)) {
    body = "no such folder: " + dir.u8string();
    return 404;
  }
  if (!fs::is_directory(status)) {
    body = "not a folder: " + dir.u8string();
    return 400;
  }
  fs::directory_iterator it(dir, error);
  if (error) {
    body = "cannot list " + dir.u8string() + ": " + error.message();
    return 400;
  }
  std::vector<std::pair<bool, std::string> > found;  // (is a file, name)
  bool truncated = false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name;
    try {
      name = it->path().filename().u8string();
    } catch (const std::exception&) {
      continue;  // a Windows name of broken UTF-16
    }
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
    entries.push_back({{"name", name},
                       {"kind", file ? "file" : "folder"},
                       {"path", (dir / fs::u8path(name)).u8string()}});
  body = json({{"dir", dir.u8string()},
               {"parent", dir.has_relative_path() ? json(dir.parent_path().u8string()) : json()},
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

// What every answer carries: no framing, no caching, nothing fetched from
// elsewhere.
HttpResponse Answer(http::status status, std::string body, const char* type) {
  HttpResponse res(status, 11);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set("Content-Security-Policy",
          "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
          "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
          "frame-ancestors 'none'");
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

HttpResponse Refuse(int status, const std::string& why) {
  return Answer(static_cast<http::status>(status), why + "\n", "text/plain; charset=utf-8");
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

  const std::string address = "127.0.0.1";
  const std::string token = MakeToken();
  // Set once the port is bound, before the first request.
  std::string hosts[2], origins[2];

  HostThread hostThread;
  bool quit = false, failed = false;
  const auto gone = [] { return Refuse(503, "the page has stopped"); };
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

  // An action from the page, checked, to the host and its answer back.
  const auto act = [&](const Incoming& in) {
    const HttpRequest& req = in.request;
    // A page's own script sends JSON; a form of another site cannot.
    if (Header(req, "Content-Type").rfind("application/json", 0) != 0)
      return Refuse(415, "actions come as application/json");
    // The body read up to its bound, however it is sent (a length, which
    // past the bound is refused before a byte is read, or chunks, which no
    // length announces).
    if (in.tooLarge) return Refuse(413, "the request is too large");
    if (in.unreadable) return Refuse(400, "the request's body could not be read");
    std::string why;
    const std::optional<Action> action = ParseAction(req.body(), why);
    if (!action) return Refuse(400, why);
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
    if (!answer || answer->empty()) return gone();
    return Answer(http::status::ok, *answer, "application/json");
  };

  // Each request, on a worker: whoever does not name this server, come from
  // its page or hold the token gets nothing, so that no web site open in the
  // same browser can drive the host; then the routes.
  HttpServer server([&](const Incoming& in) -> HttpResponse {
    const HttpRequest& req = in.request;
    const std::string hostHeader = Header(req, "Host");
    if (hostHeader != hosts[0] && hostHeader != hosts[1])
      return Refuse(403, "forbidden: this server answers only to " + hosts[0]);
    if (req.find(http::field::origin) != req.end()) {
      const std::string origin = Header(req, "Origin");
      if (origin != origins[0] && origin != origins[1])
        return Refuse(403, "forbidden: requests from another origin are refused");
    }
    const Target target(std::string_view(req.target().data(), req.target().size()));
    const std::string given =
        req.find(kTokenHeader) != req.end() ? Header(req, kTokenHeader) : target.Param("token");
    if (!SameToken(given, token)) return Refuse(403, "forbidden: a missing or wrong token");
    if (in.tooLarge && req.method() != http::verb::post)
      return Refuse(413, "the request is too large");

    const bool get = req.method() == http::verb::get;
    if (get && target.path == "/") {
      const std::optional<std::string> html = hostThread.Call([&] {
        const std::optional<json> now = state();
        return now ? LivePage(now->value("html", std::string())) : std::string();
      });
      if (!html || html->empty()) return gone();
      return Answer(http::status::ok, *html, "text/html; charset=utf-8");
    }
    if (get && target.path == "/state") {
      const std::optional<std::string> text = hostThread.Call([&] {
        const std::optional<json> now = state();
        return now ? JsonLine(*now) : std::string();
      });
      if (!text || text->empty()) return gone();
      return Answer(http::status::ok, *text, "application/json");
    }
    // The browse button's picker: a folder's sub-folders and plug-in files.
    if (get && target.path == "/files") {
      std::string body;
      const int status = ListFolder(target.Param("dir"), body);
      if (status != 200) return Refuse(status, body);
      return Answer(http::status::ok, body, "application/json");
    }
    if (req.method() == http::verb::post && target.path == "/action") return act(in);
    if (in.tooLarge) return Refuse(413, "the request is too large");
    return Refuse(404, "not found");
  });

  const int port = server.Bind(address, wanted);
  if (port <= 0) {
    err << "xsisim: cannot serve the page on " << address << ":" << wanted
        << " (the port is taken or not allowed)\n";
    host.Close(true);
    return 1;
  }
  const std::string portText = std::to_string(port);
  hosts[0] = address + ":" + portText;
  hosts[1] = "localhost:" + portText;
  origins[0] = "http://" + hosts[0];
  origins[1] = "http://" + hosts[1];

  server.Start();
  out << "xsisim: the page is live at http://" << hosts[0] << "/?token=" << token << "\n"
      << "xsisim: open it in a browser on this machine; its quit button or Ctrl-C stops it\n"
      << std::flush;
  hostThread.Run([&] {
    if (!quit) host.BetweenRequests();
    return quit || host.Gone() || supervisor::StopRequested();
  });
  hostThread.Stop();
  server.Stop();
  out << "xsisim: the live page has stopped\n" << std::flush;
  // Ended by Ctrl-C or SIGTERM with no child to take it: as xsisim's own.
  if (host.Gone() && supervisor::StopRequested()) return 130;
  return host.Close(failed);
}

}  // namespace cli

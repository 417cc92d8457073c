// The supervisor and its child: the process, its pipes, the forwarded Ctrl-C.
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX  // std::min and std::max, not <windows.h>'s macros
#endif
#include "child/supervisor.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <streambuf>

#include "os/ctrl_c.h"
#include "os/process.h"
#include "xsisim/control.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace cli {

namespace supervisor {

namespace {

using nlohmann::json;

// What is kept of a child's standard error: a report with its backtrace
// fits many times over.
constexpr size_t kKeptError = 256 * 1024;
// Without a heading (the system's own crash message), the report is the
// last lines written.
constexpr int kTailLines = 40;

// Between the steps of a stop that is not heeded: a Ctrl-C, SIGTERM, a kill
// of the group.
constexpr std::chrono::seconds kGrace{2};
// How long a child has to quit once its input has ended.
constexpr std::chrono::seconds kQuitWithin{10};

using xsisim::kCrashStatus;
using xsisim::kTimeoutStatus;

// The report in a child's standard error: from the last heading that starts
// a line (reported), else its last lines.
std::string ReportIn(const std::string& err, bool& reported) {
  const size_t at = xsisim::FindReport(err);
  reported = at != std::string::npos;
  if (reported) return err.substr(at);
  size_t start = err.size();
  if (start > 0 && err[start - 1] == '\n') --start;
  for (int lines = 0; start > 0 && lines < kTailLines; ++lines) {
    const size_t newline = err.rfind('\n', start - 1);
    start = newline == std::string::npos ? 0 : newline;
  }
  return err.substr(start == 0 ? 0 : start + 1);
}

// The child that gets the forwarded Ctrl-C (a pid; 0 for none), and a stop
// asked for while none ran.
std::atomic<long> g_target{0};
std::atomic<bool> g_stop{false};
// Stops forwarded to the child, and those of them that were SIGTERM (the
// session's end, which nothing the child says puts off): its supervisor
// escalates from them.
std::atomic<int> g_forwarded{0};
std::atomic<int> g_terminations{0};
std::atomic<bool> g_hold{false};
std::atomic<int> g_held{0};
static_assert(std::atomic<long>::is_always_lock_free, "the handler reads it");

#if defined(_WIN32)

using Handle = HANDLE;

long ReadSome(Handle from, char* buffer, size_t size) {
  DWORD n = 0;
  if (!ReadFile(from, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return static_cast<long>(n);
}

bool WriteAll(Handle to, const char* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(to, data, static_cast<DWORD>(size), &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// A stop for a child where the console cannot carry one: under Wine, whose
// consoles send no Ctrl-Break (and, with no terminal, no event at all), and
// for a supervisor without a console. The supervisor makes it as it starts
// the child, the child as it becomes one (whichever comes first creates it),
// and each stop released is one Ctrl-C in the child.
std::wstring StopsName(long pid) { return L"Local\\xsisim-stops-" + std::to_wstring(pid); }

HANDLE MakeStops(long pid) { return CreateSemaphoreW(nullptr, 0, 1 << 20, StopsName(pid).c_str()); }

// A Ctrl-C for the child: the console's Ctrl-Break to its group, or else
// one of its stops.
void ForwardTo(long pid) {
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid))) return;
  const HANDLE stops = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, StopsName(pid).c_str());
  if (!stops) return;  // it has ended
  ReleaseSemaphore(stops, 1, nullptr);
  CloseHandle(stops);
}

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_hold) {
    ++g_held;
    return TRUE;
  }
  const long pid = g_target.load();
  // The child is a process group of its own, which a Ctrl-C does not reach
  // by itself; Ctrl-Break does, and the child takes it as a Ctrl-C.
  if (pid > 0) {
    ForwardTo(pid);
    ++g_forwarded;
  } else {
    g_stop = true;
  }
  return TRUE;
}

#else

using Handle = int;

long ReadSome(Handle from, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(from, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<long>(n);
  }
}

bool WriteAll(Handle to, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(to, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

extern "C" void OnStop(int signal) {
  const int saved = errno;
  if (g_hold) {
    ++g_held;
    errno = saved;
    return;
  }
  const long pid = g_target.load();
  if (pid > 0) {
    kill(static_cast<pid_t>(pid), SIGINT);
    if (signal == SIGTERM) ++g_terminations;
    ++g_forwarded;
  } else {
    g_stop = true;
  }
  errno = saved;
}

#endif

#if !defined(_WIN32)
const char* SignalName(int signal) {
  switch (signal) {
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}
#endif

}  // namespace

std::vector<std::string> ChildArguments(const std::vector<std::string>& before,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> out = {"--child"};
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::string WhileRunning(const std::string& report) {
  const std::string label = "while running:";
  const size_t at = report.find(label);
  if (at == std::string::npos) return {};
  size_t from = at + label.size();
  while (from < report.size() && report[from] == ' ') ++from;
  std::string line = report.substr(from, report.find('\n', from) - from);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Ending::Described() const {
  return What() + (reported ? " (its report is above)" : std::string());
}

std::string Ending::What() const {
  if (!ended.empty()) return "the host " + ended;
  switch (how) {
    case How::kCrashed:
      if (status == kCrashStatus) return "plug-in code crashed";
      {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        return std::string("the host crashed (exception ") + code + ")";
      }
    case How::kTimedOut:
      return "plug-in code ran past the call timeout";
    case How::kKilled:
#if defined(_WIN32)
      return "the host was killed (its job ended)";
#else
      return "the host was killed by " + std::string(SignalName(status)) + " (signal " +
             std::to_string(status) + ")";
#endif
    case How::kExited:
      break;
  }
  return "the host ended with status " + std::to_string(status);
}

// ---- The parent's side ------------------------------------------------------------

struct Child::Impl {
  using Clock = std::chrono::steady_clock;

  bool started = false, waited = false;
  long pid = 0;
  os::Process process;
  // Its standard input, the process's.
#if defined(_WIN32)
  Handle input = nullptr;
#else
  Handle input = -1;
#endif
  std::thread reader, relay, watcher;

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> lines;  // read, not yet taken
  bool outputEnded = false;       // its output read to the end, or dropped
  Clock::time_point outputEndedAt;
  bool ended = false;  // the process has ended (its group killed with it)
  os::Exit exit;
  Clock::time_point endedAt;
  std::string errors;   // the end of its standard error
  std::string endedBy;  // why the supervisor ended it, when it did

  // The stops forwarded to it, and how far they have gone: 0 none pending,
  // 1 a Ctrl-C sent, 2 SIGTERM sent, 3 its group killed.
  int forwardedSeen = 0, terminationsSeen = 0;
  int stage = 0;
  bool terminal = false;  // a SIGTERM: a message from it does not put it off
  Clock::time_point stageAt;
  bool killed = false;  // by this supervisor
#if defined(_WIN32)
  Handle stops = nullptr;  // its stops (MakeStops), held while it runs
#endif

  // Kills it, and what it started; Wait then knows the end for a kill.
  void KillIt() {
    killed = true;
    process.Kill();
  }

  // Asks it to stop, as the system can, or else (Windows) with one of its
  // stops.
  void Ask(os::Process::Stop stop) {
    if (process.Ask(stop)) return;
#if defined(_WIN32)
    if (stops) ReleaseSemaphore(stops, 1, nullptr);
#endif
  }

  // Whether the pipes are given up on: its process ended a while ago, and
  // something it started that left its group holds them still.
  bool Dropped() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended && Clock::now() - endedAt > kDrain;
  }

  // A read of one of its pipes, within a while; false at the end or once
  // they are dropped.
  long ReadSome(os::Process::From from, char* buffer, size_t size) {
    for (;;) {
      const long n = process.ReadWithin(from, buffer, size, kLook);
      if (n >= 0) return n;
      if (Dropped()) return 0;
    }
  }

  // Its standard output, cut into lines for Next.
  void ReadLines() {
    std::string partial;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const long n = ReadSome(os::Process::From::kOutput, buffer.data(), buffer.size());
      if (n <= 0) break;
      partial.append(buffer.data(), static_cast<size_t>(n));
      std::deque<std::string> got;
      size_t start = 0;
      for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
        got.push_back(partial.substr(start, end - start));
      partial.erase(0, start);
      if (got.empty()) continue;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::string& line : got) lines.push_back(std::move(line));
      }
      arrived.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!partial.empty()) lines.push_back(std::move(partial));
      outputEnded = true;
      outputEndedAt = Clock::now();
    }
    arrived.notify_all();
  }

  // Its standard error, to ours line by line as it comes (so that no line of
  // ours lands inside one of its, which it may write piecewise), the end of
  // it kept.
  void RelayErrors() {
    char buffer[4096];
    std::string partial;
    for (;;) {
      const long n = ReadSome(os::Process::From::kError, buffer, sizeof buffer);
      if (n <= 0) break;
      partial.append(buffer, static_cast<size_t>(n));
      const size_t end = partial.rfind('\n');
      if (end != std::string::npos) {
        WriteOwnError(partial.data(), end + 1);
        partial.erase(0, end + 1);
      }
      std::lock_guard<std::mutex> lock(mutex);
      errors.append(buffer, static_cast<size_t>(n));
      if (errors.size() > 2 * kKeptError) errors.erase(0, errors.size() - kKeptError);
    }
    WriteOwnError(partial.data(), partial.size());
  }

  // Its end, as it comes: not the end of its pipes, which a process it
  // started may hold.
  void WatchExit() {
    const os::Exit how = process.Wait();
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      exit = how;
      endedAt = Clock::now();
    }
    arrived.notify_all();
  }

  // The stops forwarded since the last look, escalated while it does not
  // end: a Ctrl-C, then SIGTERM, then a kill of its group, a grace between
  // each. A child that closed its output but runs on is ended too: it can
  // say nothing more.
  void Tend() {
    const Clock::time_point now = Clock::now();
    const int forwarded = g_forwarded.load(), terminations = g_terminations.load();
    bool silent = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) return;
      silent = outputEnded && now - outputEndedAt > kGrace;
    }
    if (g_target.load() == pid) {
      if (terminations != terminationsSeen) terminal = true;
      if (forwarded != forwardedSeen && stage == 0) {
        stage = 1;
        stageAt = now;
      }
    }
    forwardedSeen = forwarded;
    terminationsSeen = terminations;
    if (silent) {
      Stopped("closed its output and was ended");
      KillIt();
      return;
    }
    if (stage == 0 || now - stageAt < kGrace) return;
    if (stage == 1) {
      Ask(os::Process::Stop::kTerminate);
    } else if (stage == 2) {
      KillIt();
    }
    if (stage < 3) ++stage;
    stageAt = now;
  }

  void Stopped(const char* why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (endedBy.empty()) endedBy = why;
  }

  // A message came: a stop that was not the session's end was taken (its
  // code interrupted), and is no longer escalated.
  void Answered() {
    if (!terminal) stage = 0;
  }

  // Waits for its end within the time; true once it has ended.
  bool EndedWithin(Clock::duration within) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, within, [this] { return ended; });
  }

  static void WriteOwnError(const char* data, size_t size) {
    if (size == 0) return;
#if defined(_WIN32)
    // As written: the child's line ends are its own already.
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), data, size);
#else
    WriteAll(STDERR_FILENO, data, size);
#endif
  }

  // How often a wait looks at the stops, and how long its pipes are read
  // after its end.
  static constexpr std::chrono::milliseconds kLook{50};
  static constexpr std::chrono::milliseconds kDrain{300};
};

Child::Child() : impl_(std::make_unique<Impl>()) {}

Child::~Child() { Kill(); }

bool Child::Start(const std::vector<std::string>& args, std::string& why) {
  Impl& c = *impl_;
  if (c.started) {
    why = "a child runs already";
    return false;
  }
  const std::string program = os::ThisProgram();
#if !defined(_WIN32)
  if (program.empty()) {
    why = "cannot tell this program's own file (/proc/self/exe)";
    return false;
  }
#endif
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  os::Options options;
  options.in = options.out = options.err = os::Stream::kPipe;
  // A process group (a job) of its own: the terminal's Ctrl-C reaches the
  // parent alone, which forwards it once, and what the child starts goes
  // with it.
  options.ownGroup = true;
  // The forwarded Ctrl-Break reaches it alone.
  options.ownConsoleGroup = true;
  // Dies with the thread that starts it, the supervisor's main thread, and
  // its group with this program.
  options.diesWithParent = true;
  os::StartFailure failure;
  if (!c.process.Start(argv, options, failure)) {
    switch (failure.step) {
      case os::StartFailure::Step::kPipes:
        why = "no pipes for the child" + failure.reason;
        break;
      case os::StartFailure::Step::kStart:
        why = "cannot start a child" + failure.reason;
        break;
      case os::StartFailure::Step::kRun:
        why = "cannot run " + program + failure.reason;
        break;
    }
    return false;
  }
  c.pid = c.process.Id();
  c.input = c.process.Input();
  c.started = true;
#if defined(_WIN32)
  c.stops = MakeStops(c.pid);
#endif
  c.forwardedSeen = g_forwarded.load();
  c.terminationsSeen = g_terminations.load();
  c.reader = QuietThread([&c] { c.ReadLines(); });
  c.relay = QuietThread([&c] { c.RelayErrors(); });
  c.watcher = QuietThread([&c] { c.WatchExit(); });
  g_target = c.pid;
  // A Ctrl-C that came while it started is its.
  if (g_stop.exchange(false)) {
    c.Ask(os::Process::Stop::kInterrupt);
    c.stage = 1;
    c.stageAt = Impl::Clock::now();
  }
  return true;
}

bool Child::SendLine(const std::string& line) {
  Impl& c = *impl_;
  if (!c.started || c.waited) return false;
  const std::string text = line + "\n";
  return c.process.Write(text.data(), text.size());
}

void Child::CloseInput() {
  Impl& c = *impl_;
  if (!c.started || c.waited) return;
  c.process.CloseInput();
  c.input = c.process.Input();
}

Child::Got Child::NextBefore(json& message, std::ostream& out,
                             const std::chrono::steady_clock::time_point* deadline) {
  Impl& c = *impl_;
  if (!c.started) return Got::kEnded;
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(c.mutex);
      const auto ready = [&c] { return !c.lines.empty() || (c.outputEnded && c.ended); };
      // Woken now and then to escalate a stop, whatever the caller's time.
      auto until = Impl::Clock::now() + Impl::kLook;
      if (deadline && *deadline < until) until = *deadline;
      c.arrived.wait_until(lock, until, ready);
      if (c.lines.empty()) {
        if (c.outputEnded && c.ended) return Got::kEnded;
        lock.unlock();
        c.Tend();
        if (deadline && Impl::Clock::now() >= *deadline) return Got::kNothing;
        continue;
      }
      line = std::move(c.lines.front());
      c.lines.pop_front();
    }
    c.Answered();
    json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object()) {
      out << line << "\n" << std::flush;  // not the protocol's: as text
      continue;
    }
    const auto text = parsed.find("out");
    if (text != parsed.end() && text->is_string() && parsed.size() == 1) {
      out << text->get_ref<const std::string&>() << std::flush;
      continue;
    }
    message = std::move(parsed);
    return Got::kMessage;
  }
}

Child::Got Child::Next(json& message, std::ostream& out) {
  return NextBefore(message, out, nullptr);
}

Child::Got Child::Next(json& message, std::ostream& out, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  return NextBefore(message, out, &deadline);
}

Ending Child::Wait() {
  Impl& c = *impl_;
  Ending ending;
  if (!c.started || c.waited) return ending;
  c.waited = true;
  // The end of its input tells it to quit; one that does not is asked, then
  // made to.
  c.process.CloseInput();
  c.input = c.process.Input();
  if (!c.EndedWithin(kQuitWithin)) {
    c.Stopped("did not quit when asked and was ended");
    c.Ask(os::Process::Stop::kTerminate);
    if (!c.EndedWithin(kGrace)) c.KillIt();
  }
  if (c.watcher.joinable()) c.watcher.join();
  // What it started went with it (its process group, its job); its pipes
  // are read to their end, or dropped a moment after.
  if (c.reader.joinable()) c.reader.join();
  if (c.relay.joinable()) c.relay.join();
  const os::Exit exit = c.exit;
  ending.status = exit.code;
  if (exit.how == os::Exit::How::kSignaled)
    ending.how = Ending::How::kKilled;
  else if (exit.code == kCrashStatus || static_cast<unsigned>(exit.code) >= 0xC0000000u)
    ending.how = Ending::How::kCrashed;  // on Windows, an exception's code too
  else if (exit.code == kTimeoutStatus)
    ending.how = Ending::How::kTimedOut;
#if defined(_WIN32)
  // Windows tells a kill from an exit by nothing but its code (the job's
  // 1): this supervisor's own is a kill, as SIGKILL's is on POSIX.
  if (c.killed && exit.how == os::Exit::How::kExited && exit.code == 1)
    ending.how = Ending::How::kKilled;
#endif
  long expected = c.pid;
  g_target.compare_exchange_strong(expected, 0);
  c.process.Close();
#if defined(_WIN32)
  if (c.stops) CloseHandle(c.stops);
  c.stops = nullptr;
#endif
  ending.stopped = c.stage > 0;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Ended by the supervisor for a stop: the stop's, not the host's doing.
    if (!ending.stopped) ending.ended = c.endedBy;
    if (ending.Lost() && !ending.ended.empty() && ending.how == Ending::How::kExited)
      ending.how = Ending::How::kKilled;
    // The report, and all it wrote (a sanitizer's report comes before the
    // host's, and from a host that exits by itself).
    ending.report = ReportIn(c.errors, ending.reported);
    ending.errors = c.errors;
  }
  return ending;
}

void Child::Kill() {
  Impl& c = *impl_;
  if (!c.started || c.waited) return;
  c.KillIt();
  Wait();
}

// ---- Signals in the parent ---------------------------------------------------------

void ForwardStops() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnControl, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

bool StopRequested() { return g_stop; }

void HoldStops(bool on) {
  g_held = 0;
  g_hold = on;
}

int HeldStops() { return g_held; }

std::thread QuietThread(std::function<void()> fn) {
#if defined(_WIN32)
  return std::thread(std::move(fn));
#else
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread thread(std::move(fn));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
#endif
}

// ---- The child's side ---------------------------------------------------------------

namespace {

#if defined(_WIN32)
Handle g_protocol = nullptr;
#else
Handle g_protocol = -1;
#endif
std::mutex g_sending;

bool SendLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_sending);
  const std::string text = line + "\n";
  return WriteAll(g_protocol, text.data(), text.size());
}

// std::cout in a child: its text to the parent as {"out"} lines, each line
// as it ends and the rest at a flush.
class OutLines : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') Send();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos) Send();
    return n;
  }
  int sync() override {
    Send();
    return 0;
  }

 private:
  void Send() {
    if (pending_.empty()) return;
    SendLine(cli::JsonLine(json{{"out", pending_}}));
    pending_.clear();
  }
  std::string pending_;
};

}  // namespace

void BecomeChild() {
  // A crash ends this host, not the session its supervisor goes on with.
  xsisim::ReportAsSupervisedHost(true);
  std::cout.flush();
#if defined(_WIN32)
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &g_protocol, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
#else
  g_protocol = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
  // Never destroyed: std::cout flushes into it as the program's last
  // static objects go, after every other static has.
  static OutLines* lines = new OutLines;
  std::cout.rdbuf(lines);
#if defined(_WIN32)
  // The stops its supervisor sends where the console cannot (MakeStops),
  // each taken as a Ctrl-C, for the process's life.
  if (const HANDLE stops = MakeStops(static_cast<long>(GetCurrentProcessId())))
    std::thread([stops] {
      while (WaitForSingleObject(stops, INFINITE) == WAIT_OBJECT_0) ctrlc::Deliver();
    }).detach();
#endif
}

bool SendToParent(const json& message) {
  std::cout.flush();
  return SendLine(cli::JsonLine(message));
}

namespace {

// The parent's messages, once a thread reads them.
struct FromParent {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> lines;
  bool started = false, ended = false;
};
FromParent& Parent() {
  static FromParent* parent = new FromParent;  // read by its thread to the end
  return *parent;
}

}  // namespace

void ReadFromParent() {
  FromParent& p = Parent();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.started) return;
    p.started = true;
  }
  QuietThread([&p] {
    std::string partial;
    char buffer[4096];
#if defined(_WIN32)
    const Handle in = GetStdHandle(STD_INPUT_HANDLE);
#else
    const Handle in = STDIN_FILENO;
#endif
    for (;;) {
      const long n = ReadSome(in, buffer, sizeof buffer);
      if (n <= 0) break;
      partial.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      std::lock_guard<std::mutex> lock(p.mutex);
      for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
        p.lines.push_back(partial.substr(start, end - start));
      partial.erase(0, start);
      p.arrived.notify_all();
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    p.ended = true;
    p.arrived.notify_all();
  }).detach();
}

bool NextFromParent(json& message, std::chrono::milliseconds within) {
  FromParent& p = Parent();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    if (!p.arrived.wait_for(lock, within, [&p] { return !p.lines.empty() || p.ended; }))
      return false;
    if (p.lines.empty()) return false;
    json parsed = json::parse(p.lines.front(), nullptr, false);
    p.lines.pop_front();
    if (parsed.is_object()) {
      message = std::move(parsed);
      return true;
    }
  }
}

bool ParentGone() {
  {
    FromParent& p = Parent();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Its last messages are still its: gone once they are taken too.
    if (p.started) return p.ended && p.lines.empty();
  }
#if defined(_WIN32)
  DWORD available = 0;
  return !PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &available, nullptr) &&
         GetLastError() == ERROR_BROKEN_PIPE;
#else
  pollfd in = {STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#endif
}

}  // namespace supervisor

}  // namespace cli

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

#include "xsisim/control.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace supervisor {

namespace {

using nlohmann::json;

// What is kept of a child's standard error: a report with its backtrace
// fits many times over.
constexpr size_t kKeptError = 256 * 1024;
// Without a heading (the system's own crash message), the report is the
// last lines written.
constexpr int kTailLines = 40;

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
std::atomic<bool> g_hold{false};
std::atomic<int> g_held{0};
static_assert(std::atomic<long>::is_always_lock_free, "the handler reads it");

#if defined(_WIN32)

using Handle = HANDLE;

std::wstring WideText(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string Utf8Text(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

// One argument as CommandLineToArgvW (and the C runtime) reads it back.
std::wstring ArgumentText(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}

std::wstring ThisProgram() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
  buffer.resize(n < buffer.size() ? n : 0);
  return buffer;
}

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

void CloseHandleOf(Handle& h) {
  if (h) CloseHandle(h);
  h = nullptr;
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
  if (pid > 0)
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid));
  else
    g_stop = true;
  return TRUE;
}

#else

using Handle = int;

std::string ThisProgram() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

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

void CloseHandleOf(Handle& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

extern "C" void OnStop(int) {
  const int saved = errno;
  if (g_hold) {
    ++g_held;
    errno = saved;
    return;
  }
  const long pid = g_target.load();
  if (pid > 0)
    kill(static_cast<pid_t>(pid), SIGINT);
  else
    g_stop = true;
  errno = saved;
}

#endif

const char* SignalName(int signal) {
#if defined(_WIN32)
  (void)signal;
  return "a signal";
#else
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
#endif
}

}  // namespace

std::string Line(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> ChildArguments(const std::vector<std::string>& before,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> out = {"--child"};
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::string Ending::Described() const {
  return What() + (reported ? " (its report is above)" : std::string());
}

std::string Ending::What() const {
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
      return "the host was killed by " + std::string(SignalName(status)) + " (signal " +
             std::to_string(status) + ")";
    case How::kExited:
      break;
  }
  return "the host ended with status " + std::to_string(status);
}

// ---- The parent's side ------------------------------------------------------------

struct Child::Impl {
  bool started = false, waited = false;
  long pid = 0;
#if defined(_WIN32)
  HANDLE process = nullptr, job = nullptr;
  Handle input = nullptr, output = nullptr, error = nullptr;
#else
  Handle input = -1, output = -1, error = -1;
#endif
  std::thread reader, relay;

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> lines;  // read, not yet taken
  bool outputEnded = false;
  std::string errors;  // the end of its standard error

  // Its standard output, cut into lines for Next.
  void ReadLines() {
    std::string partial;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const long n = ReadSome(output, buffer.data(), buffer.size());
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
      const long n = ReadSome(error, buffer, sizeof buffer);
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

  static void WriteOwnError(const char* data, size_t size) {
    if (size == 0) return;
#if defined(_WIN32)
    // As written: the child's line ends are its own already.
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), data, size);
#else
    WriteAll(STDERR_FILENO, data, size);
#endif
  }
};

Child::Child() : impl_(std::make_unique<Impl>()) {}

Child::~Child() { Kill(); }

bool Child::Start(const std::vector<std::string>& args, std::string& why) {
  Impl& c = *impl_;
  if (c.started) {
    why = "a child runs already";
    return false;
  }
#if defined(_WIN32)
  const std::wstring program = ThisProgram();
  std::wstring line = ArgumentText(program);
  for (const std::string& arg : args) line += L" " + ArgumentText(WideText(arg));
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr,
         errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherited, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherited, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherited, 0)) {
    why = "no pipes for the child (error " + std::to_string(GetLastError()) + ")";
    for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite})
      if (h) CloseHandle(h);
    return false;
  }
  // The parent's ends stay the parent's.
  for (HANDLE h : {inWrite, outRead, errRead}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  // A job that closes with the parent takes the child, and what it started,
  // with it.
  c.job = CreateJobObjectW(nullptr, nullptr);
  if (c.job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(c.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info = {};
  const BOOL created = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                      &startup, &info);
  const DWORD failure = GetLastError();
  for (HANDLE h : {inRead, outWrite, errWrite}) CloseHandle(h);
  if (!created) {
    why = "cannot run " + Utf8Text(program) + " (error " + std::to_string(failure) + ")";
    for (HANDLE h : {inWrite, outRead, errRead}) CloseHandle(h);
    CloseHandleOf(c.job);
    return false;
  }
  if (c.job && !AssignProcessToJobObject(c.job, info.hProcess)) CloseHandleOf(c.job);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  c.process = info.hProcess;
  c.pid = static_cast<long>(info.dwProcessId);
  c.input = inWrite;
  c.output = outRead;
  c.error = errRead;
#else
  const std::string program = ThisProgram();
  if (program.empty()) {
    why = "cannot tell this program's own file (/proc/self/exe)";
    return false;
  }
  std::vector<std::string> text = {program};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : text) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, exec[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(exec, O_CLOEXEC) != 0) {
    why = std::string("no pipes for the child: ") + std::strerror(errno);
    for (int* p : {in, out, err, exec})
      for (int i = 0; i < 2; ++i) CloseHandleOf(p[i]);
    return false;
  }
#if defined(__linux__)
  const pid_t parent = getpid();
#endif
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec: the parent may have
    // threads (the live page's server).
#if defined(__linux__)
    // Dies with the thread that starts it, the supervisor's main thread.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
#endif
    // A process group of its own: the terminal's Ctrl-C reaches the parent
    // alone, which forwards it once.
    setpgid(0, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaction(s, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    const int error = errno;
    if (write(exec[1], &error, sizeof error) < 0) {
      // Nothing more to say.
    }
    _exit(127);
  }
  for (int fd : {in[0], out[1], err[1], exec[1]}) close(fd);
  if (pid < 0) {
    why = std::string("cannot start a child: ") + std::strerror(errno);
    for (int fd : {in[1], out[0], err[0], exec[0]}) close(fd);
    return false;
  }
  setpgid(pid, pid);  // as the child does, whichever comes first
  // The exec's own pipe closes at a good exec; a failed one writes errno.
  int error = 0;
  ssize_t n;
  while ((n = read(exec[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(exec[0]);
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    why = "cannot run " + program + ": " + std::strerror(error);
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return false;
  }
  c.pid = pid;
  c.input = in[1];
  c.output = out[0];
  c.error = err[0];
#endif
  c.started = true;
  c.reader = QuietThread([&c] { c.ReadLines(); });
  c.relay = QuietThread([&c] { c.RelayErrors(); });
  g_target = c.pid;
  // A Ctrl-C that came while it started is its.
  if (g_stop.exchange(false)) {
#if defined(_WIN32)
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(c.pid));
#else
    kill(static_cast<pid_t>(c.pid), SIGINT);
#endif
  }
  return true;
}

bool Child::SendLine(const std::string& line) {
  Impl& c = *impl_;
  if (!c.started || c.waited) return false;
  const std::string text = line + "\n";
  return WriteAll(c.input, text.data(), text.size());
}

Child::Got Child::NextBefore(json& message, std::ostream& out,
                             const std::chrono::steady_clock::time_point* deadline) {
  Impl& c = *impl_;
  if (!c.started) return Got::kEnded;
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(c.mutex);
      const auto ready = [&c] { return !c.lines.empty() || c.outputEnded; };
      if (deadline)
        c.arrived.wait_until(lock, *deadline, ready);
      else
        c.arrived.wait(lock, ready);
      if (c.lines.empty()) return c.outputEnded ? Got::kEnded : Got::kNothing;
      line = std::move(c.lines.front());
      c.lines.pop_front();
    }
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
  CloseHandleOf(c.input);
#if defined(_WIN32)
  WaitForSingleObject(c.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(c.process, &code);
  // What it started goes with it, so that its pipes end.
  if (c.job) TerminateJobObject(c.job, 1);
  ending.status = static_cast<int>(code);
  if (code == kCrashStatus || code >= 0xC0000000u)
    ending.how = Ending::How::kCrashed;
  else if (code == kTimeoutStatus)
    ending.how = Ending::How::kTimedOut;
#else
  // Waited for but not reaped, so that its process group cannot be another's
  // while what it started is ended: then its pipes end.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  kill(-static_cast<pid_t>(c.pid), SIGKILL);
  int raw = 0;
  while (waitpid(static_cast<pid_t>(c.pid), &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(raw)) {
    ending.how = Ending::How::kKilled;
    ending.status = WTERMSIG(raw);
  } else {
    ending.status = WEXITSTATUS(raw);
    if (ending.status == kCrashStatus) ending.how = Ending::How::kCrashed;
    if (ending.status == kTimeoutStatus) ending.how = Ending::How::kTimedOut;
  }
#endif
  long expected = c.pid;
  g_target.compare_exchange_strong(expected, 0);
  if (c.reader.joinable()) c.reader.join();
  if (c.relay.joinable()) c.relay.join();
  CloseHandleOf(c.output);
  CloseHandleOf(c.error);
#if defined(_WIN32)
  CloseHandleOf(c.process);
  CloseHandleOf(c.job);
#endif
  if (ending.Lost()) {
    std::lock_guard<std::mutex> lock(c.mutex);
    ending.report = ReportIn(c.errors, ending.reported);
  }
  return ending;
}

void Child::Kill() {
  Impl& c = *impl_;
  if (!c.started || c.waited) return;
#if defined(_WIN32)
  if (c.job)
    TerminateJobObject(c.job, 1);
  else
    TerminateProcess(c.process, 1);
#else
  kill(-static_cast<pid_t>(c.pid), SIGKILL);
  kill(static_cast<pid_t>(c.pid), SIGKILL);
#endif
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
    SendLine(Line(json{{"out", pending_}}));
    pending_.clear();
  }
  std::string pending_;
};

}  // namespace

void BecomeChild() {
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
}

bool SendToParent(const json& message) {
  std::cout.flush();
  return SendLine(Line(message));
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
    if (p.started) return p.ended;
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

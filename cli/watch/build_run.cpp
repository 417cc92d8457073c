// The build watch runs: its process and its output.
#include "watch/build_run.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include "xsisim/control.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

struct BuildRun::Impl {
  bool started = false, ended = false;
  int status = -1;
  bool stopped = false;
  std::thread reader;
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::string partial;
  bool outputEnded = false;
#if defined(_WIN32)
  HANDLE process = nullptr, job = nullptr, output = nullptr;
#else
  pid_t pid = -1;
  int output = -1;
#endif

  void Take(const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    partial.append(data, size);
    size_t start = 0;
    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = partial.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    partial.erase(0, start);
  }
  void Read() {
    char buffer[4096];
    for (;;) {
#if defined(_WIN32)
      DWORD n = 0;
      if (!ReadFile(output, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
#else
      const ssize_t n = read(output, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
#endif
      Take(buffer, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!partial.empty()) lines.push_back(partial);
    partial.clear();
    outputEnded = true;
  }
};

BuildRun::BuildRun() : impl_(std::make_unique<Impl>()) {}

BuildRun::~BuildRun() { Stop(); }

bool BuildRun::Start(const std::string& command, std::string& why) {
  Impl& c = *impl_;
#if defined(_WIN32)
  const wchar_t* shell = _wgetenv(L"ComSpec");
  std::wstring line = std::wstring(L"\"") + (shell ? shell : L"cmd.exe") + L"\" /s /c \"" +
                      xsisim::Wide(command) + L"\"";
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
    why = "no pipe for the build (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_EXISTING, 0, nullptr);
  c.job = CreateJobObjectW(nullptr, nullptr);
  if (c.job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(c.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION info = {};
  const BOOL created = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                      &startup, &info);
  const DWORD failure = GetLastError();
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!created) {
    CloseHandle(readEnd);
    if (c.job) CloseHandle(c.job);
    c.job = nullptr;
    why = "cannot run the shell for the build (error " + std::to_string(failure) + ")";
    return false;
  }
  if (c.job) AssignProcessToJobObject(c.job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  c.process = info.hProcess;
  c.output = readEnd;
#else
  int out[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = std::string("no pipe for the build: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own: a stop ends what it started too, and the
    // terminal's Ctrl-C comes to watch alone.
    setpgid(0, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaction(s, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    why = std::string("cannot start the build: ") + std::strerror(errno);
    return false;
  }
  setpgid(pid, pid);
  c.pid = pid;
  c.output = out[0];
#endif
  c.started = true;
  c.reader = std::thread([&c] { c.Read(); });
  return true;
}

bool BuildRun::Ended(int& status) {
  Impl& c = *impl_;
  if (!c.started) return false;
  if (!c.ended) {
#if defined(_WIN32)
    if (WaitForSingleObject(c.process, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(c.process, &code);
    c.status = c.stopped ? -1 : static_cast<int>(code);
    // What it started goes with it, so that the output ends.
    if (c.job) TerminateJobObject(c.job, 1);
#else
    // Seen ended but not reaped, so that its process group cannot be
    // another's while what it started is ended: then its output ends.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
      return false;
    kill(-c.pid, SIGKILL);
    int raw = 0;
    while (waitpid(c.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    c.status = WIFEXITED(raw) && !c.stopped ? WEXITSTATUS(raw) : -1;
#endif
    c.ended = true;
    if (c.reader.joinable()) c.reader.join();
#if defined(_WIN32)
    CloseHandle(c.output);
    CloseHandle(c.process);
    if (c.job) CloseHandle(c.job);
    c.output = c.process = c.job = nullptr;
#else
    close(c.output);
    c.output = -1;
#endif
  }
  status = c.status;
  return true;
}

void BuildRun::Stop() {
  Impl& c = *impl_;
  if (!c.started || c.ended) return;
  c.stopped = true;
#if defined(_WIN32)
  if (c.job)
    TerminateJobObject(c.job, 1);
  else
    TerminateProcess(c.process, 1);
  WaitForSingleObject(c.process, INFINITE);
#else
  kill(-c.pid, SIGKILL);
  int raw = 0;
  while (waitpid(c.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  // Reaped here: Ended must not wait for it again.
  c.ended = true;
  c.status = -1;
  if (c.reader.joinable()) c.reader.join();
  close(c.output);
  c.output = -1;
  return;
#endif
  int ignored = 0;
  Ended(ignored);
}

std::vector<std::string> BuildRun::Lines() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->lines;
}

namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A word in the text, not a part of another ("errors.cpp" is no error).
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + word.size();
    const bool after = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (before && after) return true;
  }
  return false;
}

}  // namespace

Condensed Condense(const std::vector<std::string>& output, size_t limit) {
  Condensed out;
  for (const std::string& line : output) {
    const std::string lower = Lower(line);
    const bool error = lower.find("error:") != std::string::npos ||
                       lower.find("undefined reference") != std::string::npos ||
                       HasWord(lower, "error") || HasWord(lower, "fatal");
    const bool warning =
        !error && (lower.find("warning:") != std::string::npos || HasWord(lower, "warning"));
    if (!error && !warning) continue;
    // make's and ninja's closing words count no error of their own.
    const bool echo = lower.rfind("make", 0) == 0 || lower.rfind("ninja:", 0) == 0 ||
                      lower.rfind("failed:", 0) == 0;
    if (error && !echo) ++out.errors;
    if (warning) ++out.warnings;
    if (out.lines.size() < limit)
      out.lines.push_back(line);
    else
      ++out.more;
  }
  return out;
}

// Another program on Windows: CreateProcessW, pipes, a job object.
#if !defined(NOMINMAX)
#define NOMINMAX  // std::min and std::max, not <windows.h>'s macros
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "os/process.h"
#include "xsisim/control.h"

namespace cli {

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// Nulls the handle after closing it, so a second call on the same one does nothing. That lets the
// error paths, CloseInput, Close and the destructor overlap freely. A null or INVALID_HANDLE_VALUE
// handle is only reset.
void CloseOf(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

std::string Reason(DWORD error) { return " (error " + std::to_string(error) + ")"; }

// One argument as CommandLineToArgvW (and the C runtime) reads it back.
std::wstring ArgumentText(const std::wstring& arg) {
  // An empty argument falls through to the quoting and becomes "", since with nothing written it
  // would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    // Backslashes are literal unless a quote follows the run, so each run is counted before it is
    // written. Inside an argument that needs quotes, a\b keeps its one backslash, while one
    // backslash before a quote becomes 2 * 1 + 1 = 3 and then the quote.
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

// The child's end of one standard stream, inheritable, and this program's end
// of a pipe.
struct End {
  HANDLE child = nullptr, own = nullptr;
};

// childReads gives the direction of a pipe: true for standard input, where the child gets the read
// end, false for the two outputs. On false the caller takes the reason from GetLastError.
bool MakeEnd(Stream stream, DWORD standard, bool childReads, End& end) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  switch (stream) {
    case Stream::kPipe: {
      HANDLE read = nullptr, write = nullptr;
      if (!CreatePipe(&read, &write, &inherited, 0)) return false;
      end.child = childReads ? read : write;
      // Both ends were created inheritable. Were this one inherited, the child would hold a write
      // end of its own input and never read the end after CloseInput.
      end.own = childReads ? write : read;
      // This program's end stays its own.
      SetHandleInformation(end.own, HANDLE_FLAG_INHERIT, 0);
      return true;
    }
    case Stream::kNull:
      end.child =
          CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherited, OPEN_EXISTING, 0, nullptr);
      if (end.child == INVALID_HANDLE_VALUE) end.child = nullptr;
      return true;
    case Stream::kInherit: {
      // A copy that the child may inherit: the handle itself need not be.
      const HANDLE own = GetStdHandle(standard);
      // A program without a console may have no standard handle; the child's end then stays null
      // and the start goes on.
      if (own && own != INVALID_HANDLE_VALUE &&
          !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &end.child, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        end.child = nullptr;
      return true;
    }
    case Stream::kWithOutput:
      return true;  // standard output's, set by the caller
  }
  return true;
}

}  // namespace

// The process handle stays open until the destructor, even after the program has ended, so the id
// in pid cannot pass to another process meanwhile. exit is empty until Ended fills it, under
// mutex.
struct Process::Impl {
  HANDLE process = nullptr, job = nullptr;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  DWORD pid = 0;
  bool consoleGroup = false;
  std::optional<Exit> exit;
  std::mutex mutex;  // Kill and Ask against the end

  // The line is taken by value because CreateProcessW may write into the buffer it is given. A
  // failed start leaves process null and the job closed, so the same object can start again.
  bool Start(const wchar_t* application, std::wstring line, const Options& options,
             StartFailure& failure) {
    End ends[3];
    const auto closeChild = [&] {
      for (End& e : ends) CloseOf(e.child);
    };
    const bool made = MakeEnd(options.in, STD_INPUT_HANDLE, true, ends[0]) &&
                      MakeEnd(options.out, STD_OUTPUT_HANDLE, false, ends[1]) &&
                      MakeEnd(options.err, STD_ERROR_HANDLE, false, ends[2]);
    if (!made) {
      failure = {StartFailure::Step::kPipes, Reason(GetLastError())};
      closeChild();
      for (End& e : ends) CloseOf(e.own);
      return false;
    }
    if (options.ownGroup) {
      // A job that closes with this program takes the child, and what it
      // started, with it.
      job = CreateJobObjectW(nullptr, nullptr);
      if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      }
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // The flag covers all three streams at once, which is why an inherited stream needs a handle
    // here too.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ends[0].child;
    startup.hStdOutput = ends[1].child;
    startup.hStdError = options.err == Stream::kWithOutput ? ends[1].child : ends[2].child;
    PROCESS_INFORMATION info = {};
    // Suspended until it is in its job, so that nothing it starts escapes.
    const DWORD flags = CREATE_SUSPENDED | (options.ownConsoleGroup ? CREATE_NEW_PROCESS_GROUP : 0);
    const BOOL created = CreateProcessW(application, &line[0], nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &startup, &info);
    // Read before closeChild, whose CloseHandle calls could replace the error.
    const DWORD error = GetLastError();
    // The child has its own copies by now. While this program kept the write ends of the outputs,
    // Read would never see the end.
    closeChild();
    if (!created) {
      failure = {StartFailure::Step::kRun, Reason(error)};
      for (End& e : ends) CloseOf(e.own);
      CloseOf(job);
      return false;
    }
    // With the job gone after a failed assignment, Kill falls back to ending the process alone.
    if (job && !AssignProcessToJobObject(job, info.hProcess)) CloseOf(job);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process = info.hProcess;
    pid = info.dwProcessId;
    consoleGroup = options.ownConsoleGroup;
    in = ends[0].own;
    out = ends[1].own;
    err = ends[2].own;
    return true;
  }

  // Called once the process handle has been signaled. The first caller records the ending and the
  // others get the same one. The exit code is read before the job is ended; a killed program shows
  // as kExited with code 1, the value Kill passes.
  Exit Ended() {
    std::lock_guard<std::mutex> lock(mutex);
    if (exit) return *exit;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // What it started goes with it, so that its pipes end.
    if (job) TerminateJobObject(job, 1);
    exit = Exit{Exit::How::kExited, static_cast<int>(code)};
    return *exit;
  }

  HANDLE Pipe(Process::From from) const { return from == Process::From::kError ? err : out; }
};

Process::Process() : impl_(std::make_unique<Impl>()) {}

Process::~Process() {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ended = impl_->exit.has_value();
  }
  // Kill comes before Wait, which would otherwise last as long as the program does.
  if (Started() && !ended) {
    Kill();
    Wait();
  }
  Close();
  CloseOf(impl_->process);
  CloseOf(impl_->job);
}

bool Process::Start(const std::vector<std::string>& argv, const Options& options,
                    StartFailure& failure) {
  if (Started()) {
    failure = {StartFailure::Step::kStart, " (it runs already)"};
    return false;
  }
  if (argv.empty()) {
    failure = {StartFailure::Step::kRun, " (no program)"};
    return false;
  }
  const std::wstring program = xsisim::Wide(argv[0]);
  std::wstring line;
  // ArgumentText never returns an empty string, so the line is empty only before the first
  // argument and no space leads it.
  for (const std::string& arg : argv)
    line += (line.empty() ? L"" : L" ") + ArgumentText(xsisim::Wide(arg));
  return impl_->Start(program.c_str(), line, options, failure);
}

bool Process::StartShell(const std::string& line, const Options& options, StartFailure& failure) {
  if (Started()) {
    failure = {StartFailure::Step::kStart, " (it runs already)"};
    return false;
  }
  // Without an application name, CreateProcessW takes the program from the first quoted part of
  // the line. For echo "a b" the tail is /s /c "echo "a b"", and cmd strips just the outermost
  // quotes.
  const wchar_t* shell = _wgetenv(L"ComSpec");
  // /s: the quotes around the line go, what is inside stays as written.
  const std::wstring command = std::wstring(L"\"") + (shell ? shell : L"cmd.exe") + L"\" /s /c \"" +
                               xsisim::Wide(line) + L"\"";
  return impl_->Start(nullptr, command, options, failure);
}

// Stays true after the program has ended, so one object runs one program.
bool Process::Started() const { return impl_->process != nullptr; }

long Process::Id() const { return static_cast<long>(impl_->pid); }

Handle Process::Input() const { return impl_->in; }
Handle Process::Output() const { return impl_->out; }
Handle Process::Error() const { return impl_->err; }

bool Process::Write(const char* data, std::size_t size) {
  if (!impl_->in) return false;
  while (size > 0) {
    DWORD n = 0;
    // A write may take only part of the data, hence the loop; zero bytes count as failure, or it
    // would never finish.
    if (!WriteFile(impl_->in, data, static_cast<DWORD>(size), &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// The handle becomes null, so a later Write returns false.
void Process::CloseInput() { CloseOf(impl_->in); }

long Process::Read(From from, char* buffer, std::size_t size) {
  const HANDLE h = impl_->Pipe(from);
  DWORD n = 0;
  // A pipe whose writers have all closed makes ReadFile fail, which is the end of the stream;
  // other failures are reported as 0 too.
  if (!h || !ReadFile(h, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return static_cast<long>(n);
}

// The pipe is polled every 5 ms or so, as ReadFile would block past the deadline. It is looked at
// before the clock, so a time of 0 still returns bytes already there.
long Process::ReadWithin(From from, char* buffer, std::size_t size,
                         std::chrono::milliseconds within) {
  const HANDLE h = impl_->Pipe(from);
  if (!h) return 0;
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    DWORD available = 0;
    // Fails once every writer has closed its end.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return 0;
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(h, buffer, std::min<DWORD>(available, static_cast<DWORD>(size)), &n, nullptr))
        return 0;
      return static_cast<long>(n);
    }
    if (Clock::now() >= deadline) return -1;
    Sleep(5);
  }
}

void Process::Close() {
  CloseOf(impl_->in);
  CloseOf(impl_->out);
  CloseOf(impl_->err);
}

void Process::Kill() {
  Impl& c = *impl_;
  if (!Started()) return;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.exit) return;
  // The exit is not recorded here; a Wait does that through Ended.
  if (c.job)
    TerminateJobObject(c.job, 1);
  else
    TerminateProcess(c.process, 1);
}

bool Process::Ask(Stop) {
  Impl& c = *impl_;
  if (!Started()) return false;
  std::lock_guard<std::mutex> lock(c.mutex);
  // Windows has one way to ask: the console's Ctrl-Break, to a group of its own.
  if (c.exit || !c.consoleGroup) return false;
  // CREATE_NEW_PROCESS_GROUP makes the child's process id the id of its console group, so pid
  // addresses that group.
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, c.pid) != FALSE;
}

Exit Process::Wait() {
  Impl& c = *impl_;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.exit) return *c.exit;
  }
  if (!Started()) return Exit{Exit::How::kLost, 0};
  // The mutex is not held during the wait, so Kill and Ask can get in from another thread.
  WaitForSingleObject(c.process, INFINITE);
  return c.Ended();
}

std::optional<Exit> Process::Wait(std::chrono::milliseconds within) {
  Impl& c = *impl_;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.exit) return c.exit;
  }
  if (!Started()) return Exit{Exit::How::kLost, 0};
  // A negative time becomes 0, a mere look. The upper clamp is INFINITE - 1, about 49.7 days,
  // because INFINITE itself would mean no limit.
  const auto ms = std::max<long long>(0, within.count());
  if (WaitForSingleObject(c.process, static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1))) !=
      WAIT_OBJECT_0)
    return std::nullopt;
  return c.Ended();
}

std::string ThisProgram() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
  // A path that does not fit gives n equal to the buffer's size, and a failure gives 0; both end
  // as an empty string rather than a cut path.
  buffer.resize(n < buffer.size() ? n : 0);
  return xsisim::Utf8(buffer);
}

}  // namespace os

}  // namespace cli

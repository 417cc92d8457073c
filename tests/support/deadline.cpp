// Waits with a deadline: programs the tests start, on POSIX and on Windows.
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX  // std::min and std::max, not <windows.h>'s macros
#endif
#include "deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "xsisim/control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of the time, in whole milliseconds, never below 0.
long long Left(Clock::time_point deadline) {
  // The cast cuts towards zero, so with 0.9 ms to go this gives 0 and callers already treat the
  // deadline as passed.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative count must not get out: poll would take it as "wait for ever", and the cast to
  // DWORD in Wait would make it a huge timeout.
  return std::max<long long>(0, left);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

#if defined(_WIN32)
// One argument as CommandLineToArgvW (and the C runtime) reads it back.
std::wstring ArgumentText(const std::wstring& arg) {
  // An empty argument has to be quoted too, or it would vanish from the command line and shift
  // those after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // The inner loop moves i past a run of backslashes, and the outer step then passes the character
  // that ended the run.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubled backslashes stand for themselves and the extra one escapes the quote: one
      // backslash before a quote comes out as three.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}
#endif

}  // namespace

// Whole seconds read as seconds, the rest as milliseconds: 2000 gives "2 s", 1500 gives "1500 ms".
std::string InWords(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

void EndStuckTest(const std::string& what) {
  // Null when no test is running, which is why each part of the name below has an empty fallback.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(
      stderr, "\n[  FAILED  ] %s%s%s: %s; the test cannot go on, so the program ends here\n",
      test ? test->test_suite_name() : "", test ? "." : "", test ? test->name() : "", what.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, which could wait on whatever is stuck. It need not
  // flush streams either, hence the two flushes before it.
  std::_Exit(1);
}

// Each failure sets failure_ and returns before started_ becomes true, having closed the pipe ends
// it opened. The other methods rely on started_ to know that there is a process to wait for or
// kill.
Child::Child(const std::vector<std::wstring>& args) {
  for (const std::wstring& arg : args)
    command_ += (command_.empty() ? "" : " ") + xsisim::Utf8(arg);
  if (args.empty()) {
    failure_ = "no program to start";
    return;
  }
#if defined(_WIN32)
  std::wstring line;
  for (const std::wstring& arg : args) line += (line.empty() ? L"" : L" ") + ArgumentText(arg);
  // TRUE makes all four pipe ends inheritable. The two the test keeps lose that below; a child
  // holding a writer to its own input would never see that input end.
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherited, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherited, 0)) {
    failure_ = "no pipes for " + command_;
    for (HANDLE h : {inRead, inWrite, outRead, outWrite})
      if (h) CloseHandle(h);
    return;
  }
  // The test's ends stay the test's.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  // A job, so that a kill reaches what the program started, and so that the
  // program goes when the test does (the job's handle closes with it).
  job_ = CreateJobObjectW(nullptr, nullptr);
  // The job is optional: without one, Kill ends just the program itself.
  if (job_) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION info = {};
  // Started suspended so that it joins the job before it runs any code; anything it started
  // earlier would be outside the job. CreateProcessW may write to the command line, so it gets the
  // string's own buffer.
  const BOOL created = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                      nullptr, nullptr, &startup, &info);
  CloseHandle(inRead);
  // While the test held this writer, the output pipe would never report its end and ReadMore could
  // only run out of time.
  CloseHandle(outWrite);
  if (!created) {
    failure_ = "could not start " + command_ + " (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return;
  }
  // A job the program did not join is dropped, so that Kill takes the TerminateProcess path
  // instead of ending an empty job.
  if (job_ && !AssignProcessToJobObject(job_, info.hProcess)) {
    CloseHandle(job_);
    job_ = nullptr;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = inWrite;
  outputPipe_ = outRead;
  started_ = true;
#else
  std::vector<std::string> utf8;
  for (const std::wstring& arg : args) utf8.push_back(xsisim::Utf8(arg));
  // The pointers lead into utf8, so they are taken only once it has stopped growing. Both are
  // built before the fork because allocating is not async-signal-safe in the child.
  std::vector<char*> argv;
  for (std::string& arg : utf8) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0) {
    failure_ = "no pipes for " + command_;
    return;
  }
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    failure_ = "no pipes for " + command_;
    return;
  }
  // None of the ends reach another program the test starts; the child's
  // copies on 0, 1 and 2 are made after the exec flag is set and do not have it.
  for (int fd : {in[0], in[1], out[0], out[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(__linux__)
  const pid_t parent = getpid();
#endif
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until the exec.
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // shows that case.
    if (getppid() != parent) _exit(127);
#endif
    // A group of its own lets Kill reach the processes the program starts, as long as they stay in
    // it.
    setpgid(0, 0);
    // An ignored signal stays ignored across exec, and Type ignores SIGPIPE in the test while it
    // writes.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    // A failed exec therefore shows up as a started program with exit status 127, not as a failure
    // to start. _exit leaves the stdio buffers copied from the parent unflushed.
    _exit(127);
  }
  close(in[0]);
  // read reports the end only when no writer is left, and this copy would count as one.
  close(out[1]);
  if (pid_ < 0) {
    close(in[1]);
    close(out[0]);
    failure_ = "could not start " + command_;
    return;
  }
  setpgid(pid_, pid_);  // as the child does, whichever of the two comes first
  input_ = in[1];
  outputPipe_ = out[0];
  started_ = true;
#endif
}

Child::~Child() {
  // Does nothing if Wait has already seen the program end; otherwise the process is ended before
  // its handles go.
  Kill();
  CloseInput();
#if defined(_WIN32)
  for (void* handle : {outputPipe_, process_, job_})
    if (handle) CloseHandle(handle);
#else
  if (outputPipe_ >= 0) close(outputPipe_);
#endif
}

// True means the whole text went into the pipe, not that the program has read it. One write may
// take only part, so done tracks the progress, and false can follow a partial write.
bool Child::Type(const std::string& text) {
#if defined(_WIN32)
  if (!input_) return false;
  for (size_t done = 0; done < text.size();) {
    DWORD written = 0;
    if (!WriteFile(input_, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
#else
  if (input_ < 0) return false;
  // A write after the program has gone fails instead of ending the test.
  void (*kept)(int) = signal(SIGPIPE, SIG_IGN);
  bool ok = true;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The loop breaks instead of returning, so the earlier handler is put back on failure too.
  signal(SIGPIPE, kept);
  return ok;
#endif
}

void Child::CloseInput() {
#if defined(_WIN32)
  if (input_) CloseHandle(input_);
  // Clearing the handle makes a second call harmless, such as the destructor's after RunToEnd, and
  // makes a later Type return false.
  input_ = nullptr;
#else
  if (input_ >= 0) close(input_);
  input_ = -1;
#endif
}

#if !defined(_WIN32)
void Child::Send(int signal) {
  // Once the program has been waited for, its id may belong to another process, so nothing is
  // sent.
  if (started_ && !ended_) kill(pid_, signal);
}
#endif

// Takes one step: appends at most 4096 bytes to output_, or reports the end or the deadline. The
// end is remembered, so later calls return at once.
Child::Read Child::ReadMore(Clock::time_point deadline) {
  if (!started_ || outputEnded_) return Read::kEnded;
  char buffer[4096];
#if defined(_WIN32)
  for (;;) {
    DWORD available = 0;
    // ReadFile would block on an empty pipe whatever the deadline, so the loop peeks first and
    // reads only what is there.
    if (!PeekNamedPipe(outputPipe_, nullptr, 0, nullptr, &available, nullptr)) {
      outputEnded_ = true;  // every writer has closed its end
      return Read::kEnded;
    }
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(outputPipe_, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) ||
          n == 0) {
        outputEnded_ = true;
        return Read::kEnded;
      }
      output_.append(buffer, n);
      return Read::kMore;
    }
    if (Left(deadline) == 0) return Read::kLate;
    Sleep(5);
  }
#else
  for (;;) {
    pollfd polled = {outputPipe_, POLLIN, 0};
    // Waits in slices of at most 1000 ms, which always fit an int; with an hour left, a slice that
    // runs out simply starts another.
    const int ready = poll(&polled, 1, static_cast<int>(std::min<long long>(Left(deadline), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (Left(deadline) == 0) return Read::kLate;
      continue;
    }
    const ssize_t n = read(outputPipe_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      outputEnded_ = true;
      return Read::kEnded;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return Read::kMore;
  }
#endif
}

bool Child::WaitFor(const std::string& text, std::size_t from, std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    // Searches again from the same place after every read, so a text split between reads, "rea"
    // then "dy", is still found. Output already collected counts before any waiting.
    if (output_.find(text, std::min(from, output_.size())) != std::string::npos) return true;
    switch (ReadMore(deadline)) {
      case Read::kMore:
        break;
      case Read::kEnded:
        failure_ = "the output of " + command_ + " ended without " + Quoted(text);
        return false;
      case Read::kLate:
        failure_ =
            "no " + Quoted(text) + " in the output of " + command_ + " within " + InWords(within);
        return false;
    }
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds within) {
  if (!started_) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + within;
  const std::string late = command_ + " did not end within " + InWords(within) + "; killed";
  // Output is drained before the exit is awaited: a program blocked on a full pipe would never
  // end. A process that inherited the output keeps this loop going until it closes it or time runs
  // out.
  while (!outputEnded_) {
    if (ReadMore(deadline) == Read::kLate) {
      failure_ = late;
      Kill();
      return std::nullopt;
    }
  }
#if defined(_WIN32)
  // Gets only what the draining left of the same deadline, not a fresh allowance.
  if (WaitForSingleObject(process_, static_cast<DWORD>(Left(deadline))) != WAIT_OBJECT_0) {
    failure_ = late;
    Kill();
    return std::nullopt;
  }
  ended_ = true;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
#else
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      // A program ended by a signal has no exit status and gives -1.
      return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    if (done < 0 && errno != EINTR) {
      ended_ = true;
      failure_ = "lost " + command_ + " (waitpid failed)";
      return std::nullopt;
    }
    // Checked after waitpid, so a program that has already ended is reported even with no time
    // left.
    if (Left(deadline) == 0) {
      failure_ = late;
      Kill();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#endif
}

void Child::Kill() {
  if (!started_ || ended_) return;
#if defined(_WIN32)
  if (job_)
    TerminateJobObject(job_, 1);
  else
    TerminateProcess(process_, 1);
  // Termination is only requested above; this waits up to 10 s for it to happen.
  WaitForSingleObject(process_, 10000);
#else
  // The negative id addresses the whole group; the second call covers the program itself if that
  // group was not formed.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  // Collects the killed program so that it does not stay behind as a zombie.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
#endif
  ended_ = true;
}

Finished RunToEnd(const std::vector<std::wstring>& args, std::chrono::milliseconds within) {
  Finished finished;
  Child child(args);
  finished.started = child.Started();
  if (!finished.started) {
    finished.failure = child.Failure();
    return finished;
  }
  // A program that reads its input sees the end at once instead of waiting for text until the
  // deadline.
  child.CloseInput();
  const std::optional<int> status = child.Wait(within);
  finished.ended = status.has_value();
  // -1 can mean late or ended by a signal; ended tells them apart, being true for the signal.
  finished.status = status.value_or(-1);
  finished.output = child.Output();
  finished.failure = child.Failure();
  return finished;
}

}  // namespace testsupport

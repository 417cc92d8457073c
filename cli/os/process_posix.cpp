// Another program on POSIX: fork and exec, pipes, a process group, waitid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/process.h"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace cli {

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string Reason(int error) { return std::string(": ") + std::strerror(error); }

// In the child: fd becomes the standard stream target, without the
// close-on-exec flag (a dup2 onto itself would keep it).
void Place(int fd, int target) {
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

// In the child: the null device as the stream target.
void PlaceNull(int target, int flags) {
  const int fd = open("/dev/null", flags);
  if (fd < 0) return;
  Place(fd, target);
  if (fd != target) close(fd);
}

// In a fork: every descriptor from `from` up closed.
void CloseFrom(int from) {
#if defined(__linux__) && defined(SYS_close_range)
  if (syscall(SYS_close_range, static_cast<unsigned>(from), ~0u, 0u) == 0) return;
#endif
  for (int fd = from; fd < 65536; ++fd) close(fd);
}

// A keeper for the child's process group: a shell that joins the group and
// reads a pipe whose other end only this program holds. The read ends when
// this program dies, however (SIGKILL included), or when it is done with
// the child; the keeper then kills the group, itself with it. While it
// lives, the group's id cannot be another's.
pid_t StartKeeper(pid_t group, int& life) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t keeper = fork();
  if (keeper == 0) {
    if (setpgid(0, group) != 0) _exit(0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaction(s, &ignore, nullptr);
    // Nothing of this program's held open: the child's pipes end as theirs.
    if (dup2(ends[0], STDIN_FILENO) < 0) _exit(0);
    CloseFrom(STDIN_FILENO + 1);
    // A shell, so that the keeper holds no copy of this program and shows
    // as what it is; without one, this fork does the same.
    execl("/bin/sh", "sh", "-c", "read _; kill -9 0", static_cast<char*>(nullptr));
    char byte;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
    kill(0, SIGKILL);
    _exit(0);
  }
  close(ends[0]);
  if (keeper < 0) {
    close(ends[1]);
    return -1;
  }
  life = ends[1];
  return keeper;
}

}  // namespace

struct Process::Impl {
  pid_t pid = -1;
  bool group = false;
  int in = -1, out = -1, err = -1;
  std::optional<Exit> exit;
  // Kill and Ask against the reap: never a signal to a reaped id.
  std::mutex mutex;
  pid_t keeper = -1;  // the group's keeper (diesWithParent with a group)
  int life = -1;      // this program's end of the keeper's pipe

  bool Start(const std::string& path, std::vector<std::string> args, const Options& options,
             StartFailure& failure) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, exec[2] = {-1, -1};
    const auto closeAll = [&] {
      for (int* p : {inPipe, outPipe, errPipe, exec})
        for (int i = 0; i < 2; ++i) CloseFd(p[i]);
    };
    const bool piped = (options.in != Stream::kPipe || pipe2(inPipe, O_CLOEXEC) == 0) &&
                       (options.out != Stream::kPipe || pipe2(outPipe, O_CLOEXEC) == 0) &&
                       (options.err != Stream::kPipe || pipe2(errPipe, O_CLOEXEC) == 0) &&
                       pipe2(exec, O_CLOEXEC) == 0;
    if (!piped) {
      failure = {StartFailure::Step::kPipes, Reason(errno)};
      closeAll();
      return false;
    }
#if defined(__linux__)
    const pid_t parent = getpid();
#endif
    const pid_t child = fork();
    if (child == 0) {
      // Only async-signal-safe calls until the exec.
#if defined(__linux__)
      if (options.diesWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
      }
#endif
      if (options.ownGroup) setpgid(0, 0);
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaction(s, &plain, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (options.in == Stream::kPipe) Place(inPipe[0], STDIN_FILENO);
      if (options.in == Stream::kNull) PlaceNull(STDIN_FILENO, O_RDONLY);
      if (options.out == Stream::kPipe) Place(outPipe[1], STDOUT_FILENO);
      if (options.out == Stream::kNull) PlaceNull(STDOUT_FILENO, O_WRONLY);
      if (options.err == Stream::kPipe) Place(errPipe[1], STDERR_FILENO);
      if (options.err == Stream::kNull) PlaceNull(STDERR_FILENO, O_WRONLY);
      if (options.err == Stream::kWithOutput) dup2(STDOUT_FILENO, STDERR_FILENO);
      execv(path.c_str(), argv.data());
      const int error = errno;
      if (write(exec[1], &error, sizeof error) < 0) {
        // Nothing more to say.
      }
      _exit(127);
    }
    const int forkError = errno;
    for (int* fd : {&inPipe[0], &outPipe[1], &errPipe[1], &exec[1]}) CloseFd(*fd);
    if (child < 0) {
      failure = {StartFailure::Step::kStart, Reason(forkError)};
      closeAll();
      return false;
    }
    if (options.ownGroup) setpgid(child, child);  // as the child does, whichever comes first
    // The exec's own pipe closes at a good exec; a failed one writes errno.
    int error = 0;
    ssize_t n;
    while ((n = read(exec[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    CloseFd(exec[0]);
    if (n > 0) {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      failure = {StartFailure::Step::kRun, Reason(error)};
      closeAll();
      return false;
    }
    pid = child;
    group = options.ownGroup;
    if (options.ownGroup && options.diesWithParent) keeper = StartKeeper(child, life);
    in = inPipe[1];
    out = outPipe[0];
    err = errPipe[0];
    return true;
  }

  // Once it is seen ended (not reaped): what it started goes, then it is
  // reaped. Not seen (another reaped it), its group id may be another's.
  Exit Reap(bool seen) {
    std::lock_guard<std::mutex> lock(mutex);
    if (exit) return *exit;
    if (group && seen) kill(-pid, SIGKILL);
    int raw = 0;
    pid_t done;
    while ((done = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (keeper > 0) {
      // Killed with the group, or told now that the child is done.
      CloseFd(life);
      while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
      }
      keeper = -1;
    }
    Exit ending;
    if (done != pid) {
      ending.how = Exit::How::kLost;
    } else if (WIFSIGNALED(raw)) {
      ending.how = Exit::How::kSignaled;
      ending.code = WTERMSIG(raw);
    } else {
      ending.code = WEXITSTATUS(raw);
    }
    exit = ending;
    return ending;
  }

  int Fd(From from) const { return from == From::kError ? err : out; }
};

Process::Process() : impl_(std::make_unique<Impl>()) {}

Process::~Process() {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ended = impl_->exit.has_value();
  }
  if (Started() && !ended) {
    Kill();
    Wait();
  }
  Close();
}

bool Process::Start(const std::vector<std::string>& argv, const Options& options,
                    StartFailure& failure) {
  if (Started()) {
    failure = {StartFailure::Step::kStart, ": it runs already"};
    return false;
  }
  if (argv.empty()) {
    failure = {StartFailure::Step::kRun, ": no program"};
    return false;
  }
  return impl_->Start(argv[0], argv, options, failure);
}

bool Process::StartShell(const std::string& line, const Options& options, StartFailure& failure) {
  if (Started()) {
    failure = {StartFailure::Step::kStart, ": it runs already"};
    return false;
  }
  return impl_->Start("/bin/sh", {"sh", "-c", line}, options, failure);
}

bool Process::Started() const { return impl_->pid > 0; }

long Process::Id() const { return impl_->pid > 0 ? static_cast<long>(impl_->pid) : 0; }

Handle Process::Input() const { return impl_->in; }
Handle Process::Output() const { return impl_->out; }
Handle Process::Error() const { return impl_->err; }

bool Process::Write(const char* data, std::size_t size) {
  if (impl_->in < 0) return false;
  // SIGPIPE held back on this thread alone; one this write raised is taken
  // away again, one that was pending already stays.
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true, broken = false;
  while (size > 0) {
    const ssize_t n = write(impl_->in, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (broken && !wasPending) {
    const timespec now = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void Process::CloseInput() { CloseFd(impl_->in); }

long Process::Read(From from, char* buffer, std::size_t size) {
  const int fd = impl_->Fd(from);
  if (fd < 0) return 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<long>(n);
  }
}

long Process::ReadWithin(From from, char* buffer, std::size_t size,
                         std::chrono::milliseconds within) {
  const int fd = impl_->Fd(from);
  if (fd < 0) return 0;
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd polled = {fd, POLLIN, 0};
    const int ready = poll(
        &polled, 1, static_cast<int>(std::min<long long>(std::max<long long>(left, 0), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (left <= 0) return -1;
      continue;
    }
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n < 0 ? 0 : static_cast<long>(n);
  }
}

void Process::Close() {
  CloseFd(impl_->in);
  CloseFd(impl_->out);
  CloseFd(impl_->err);
}

void Process::Kill() {
  Impl& c = *impl_;
  if (!Started()) return;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.exit) return;
  if (c.group) kill(-c.pid, SIGKILL);
  kill(c.pid, SIGKILL);
}

bool Process::Ask(Stop stop) {
  Impl& c = *impl_;
  if (!Started()) return false;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.exit) return false;
  return kill(c.pid, stop == Stop::kInterrupt ? SIGINT : SIGTERM) == 0;
}

Exit Process::Wait() {
  Impl& c = *impl_;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.exit) return *c.exit;
  }
  if (!Started()) return Exit{Exit::How::kLost, 0};
  // Waited for but not reaped, so that its process group cannot be another's
  // while what it started is ended.
  siginfo_t info{};
  int seen;
  while ((seen = waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  return c.Reap(seen == 0);
}

std::optional<Exit> Process::Wait(std::chrono::milliseconds within) {
  Impl& c = *impl_;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.exit) return c.exit;
  }
  if (!Started()) return Exit{Exit::How::kLost, 0};
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    siginfo_t info{};
    const int seen = waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (seen < 0 && errno == EINTR) continue;
    // Ended (or gone, which the reap tells).
    if (seen < 0 || info.si_pid != 0) return c.Reap(seen == 0);
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - Clock::now()));
  }
}

std::string ThisProgram() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace os

}  // namespace cli

// Crash and timeout reports on Linux: signal handlers that write what runs
// and where, and a reporter process that writes the backtrace.
//
// A handler runs where the heap, the loader's locks or stdio may be broken:
// it formats into a fixed buffer, reads the module map with plain system
// calls, and leaves the backtrace (unwinding, symbols, source lines) to
// another program, started with a bare fork and exec, which reads this
// process from outside through ptrace.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/guard.h"
#include "platform/guard_frames.h"
#include "platform/text.h"

extern char** environ;

namespace sim {

namespace {

using guard::Writer;

constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[sizeof kFatal / sizeof kFatal[0]];
bool installed = false;
char reporter[4096];
std::atomic<bool> reporting{false};

// The timeout: the host's thread, the bound, the watchdog that sends it the
// signal when the outermost call passes the bound.
pthread_t hostThread;
bool watchdogStarted = false;
int TimeoutSignal() { return SIGRTMIN + 4; }

const char* Describe(int sig, int code) {
  switch (sig) {
    case SIGSEGV:
      return code == SEGV_ACCERR ? "SIGSEGV (memory accessed against its protection)"
                                 : "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error: a mapped file changed or shrank, or a misaligned access)";
    case SIGFPE:
      return code == FPE_INTDIV ? "SIGFPE (integer division by zero)" : "SIGFPE (arithmetic error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort: a failed assertion, std::terminate, or a heap corruption found)";
    default:
      return "a fatal signal";
  }
}

std::uintptr_t ProgramCounter(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

std::uintptr_t ReadHex(const char*& p) {
  std::uintptr_t value = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9')
      value = value * 16 + static_cast<std::uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    else
      return value;
  }
}

// "libMyPlugin.so+0x1139" for an address, from /proc/self/maps: the file's
// name and the address's offset in the file.
void WriteModule(Writer& out, std::uintptr_t address) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.Hex(address);
    return;
  }
  char line[1024];
  std::size_t length = 0;
  bool found = false;
  // The module's first mapping (file offset 0): offsets count from it, as
  // the module's own addresses do.
  char basePath[512] = "";
  std::uintptr_t base = 0;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !found; ++i) {
      if (chunk[i] != '\n') {
        if (length < sizeof line - 1) line[length++] = chunk[i];
        continue;
      }
      line[length] = '\0';
      length = 0;
      // start-end perms offset dev inode path
      const char* p = line;
      const std::uintptr_t start = ReadHex(p);
      if (*p++ != '-') continue;
      const std::uintptr_t end = ReadHex(p);
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;  // perms
      while (*p == ' ') ++p;
      const std::uintptr_t offset = ReadHex(p);
      for (int field = 0; field < 2; ++field) {  // dev, inode
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
      }
      while (*p == ' ') ++p;
      const char* path = p;
      if (offset == 0 && std::strlen(path) < sizeof basePath) {
        std::strcpy(basePath, path);
        base = start;
      }
      if (address < start || address >= end) continue;
      const char* name = path;
      for (const char* q = path; *q; ++q)
        if (*q == '/') name = q + 1;
      if (!*name)
        out.Hex(address).Text(" (outside any file)");
      else if (std::strcmp(path, basePath) == 0)
        out.Text(name).Text("+").Hex(address - base);
      else
        out.Text(name).Text("+").Hex(address - start + offset);
      found = true;
    }
    if (found) break;
  }
  ::close(fd);
  if (!found) out.Hex(address).Text(" (in no mapping)");
}

// Starts the reporter on this process and thread, and waits for it (15 s
// at most). A bare fork: the C library's fork handlers take locks a crash
// may have left held.
void WriteBacktrace(Writer& out, std::uintptr_t pc) {
  if (!reporter[0]) {
    out.Text("backtrace:     none (no reporter program was given)\n");
    out.Flush();
    return;
  }
  out.Flush();
  char pid[24], tid[24], address[24];
  auto format = [](char* to, unsigned long long value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (n) *to++ = digits[--n];
    *to = '\0';
  };
  format(pid, static_cast<unsigned long long>(::getpid()));
  format(tid, static_cast<unsigned long long>(::syscall(SYS_gettid)));
  format(address, static_cast<unsigned long long>(pc));
  char* argv[] = {reporter, pid, tid, address, nullptr};
#if defined(SYS_fork)
  const pid_t child = static_cast<pid_t>(::syscall(SYS_fork));
#else
  const pid_t child = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
  if (child == 0) {
    ::execve(reporter, argv, environ);
    Writer failed(2);
    failed.Text("backtrace:     none (the reporter ").Text(reporter).Text(" could not start)\n");
    failed.Flush();
    ::_exit(127);
  }
  if (child < 0) {
    out.Text("backtrace:     none (no process could be started for it)\n");
    out.Flush();
    return;
  }
  // The reporter reads this process through ptrace; Yama lets it.
  ::prctl(PR_SET_PTRACER, child, 0, 0, 0);
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (waited >= 15000) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      out.Text("backtrace:     cut short (the reporter took longer than 15 s)\n");
      out.Flush();
      return;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

void Restore(int sig) {
  for (std::size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
    if (kFatal[i] == sig) ::sigaction(sig, &previous[i], nullptr);
}

void OnFatal(int sig, siginfo_t* info, void* context) {
  if (guard::depth.load(std::memory_order_acquire) == 0 || reporting.exchange(true)) {
    // Not plug-in code (or a fault while reporting): as before the host
    // handled signals. A fault repeats when the handler returns; an abort
    // is raised again.
    Restore(sig);
    if (sig == SIGABRT || info->si_code <= 0) ::raise(sig);
    return;
  }
  const std::uintptr_t pc = ProgramCounter(context);
  Writer out(2);
  guard::WriteHeading(out, guard::Report::kCrashed);
  out.Text(Describe(sig, info->si_code));
  if (sig != SIGABRT) out.Text(" at address ").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  out.Text("\n");
  guard::WriteCalls(out);
  out.Text("fault at:      ");
  WriteModule(out, pc);
  out.Text("\n");
  WriteBacktrace(out, pc);
  out.Text("The process ends with status ").Decimal(kCrashStatus).Text(": plug-in code crashed.\n");
  out.Flush();
  ::_exit(kCrashStatus);
}

void OnTimeout(int, siginfo_t*, void* context) {
  if (guard::depth.load(std::memory_order_acquire) == 0 || reporting.exchange(true)) return;
  const std::uintptr_t pc = ProgramCounter(context);
  Writer out(2);
  guard::WriteHeading(out, guard::Report::kTimedOut);
  guard::WriteBound(out);
  guard::WriteCalls(out);
  out.Text("running at:    ");
  WriteModule(out, pc);
  out.Text("\n");
  WriteBacktrace(out, pc);
  out.Text("The process ends with status ")
      .Decimal(kTimeoutStatus)
      .Text(": plug-in code ran past its time.\n");
  out.Flush();
  ::_exit(kTimeoutStatus);
}

// Looks at the outermost call a few times a second at most, and sends the
// host's thread the timeout signal when it has run past the bound. If that
// thread cannot take it (it blocks the signal), ends the process itself.
void Watch() {
  for (;;) {
    std::int64_t start = 0;
    if (!guard::PastBound(start)) continue;
    ::pthread_kill(hostThread, TimeoutSignal());
    std::this_thread::sleep_for(std::chrono::seconds(20));
    if (guard::outermostStart.load(std::memory_order_relaxed) != start) continue;
    Writer out(2);
    guard::WriteHeading(out, guard::Report::kTimedOut);
    guard::WriteCalls(out);
    out.Text("(the host's thread took no signal: no backtrace)\n");
    out.Flush();
    ::_exit(kTimeoutStatus);
  }
}

bool Install(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* old) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return ::sigaction(sig, &action, old) == 0;
}

}  // namespace

bool EnableCrashReports(const std::wstring& reporterPath) {
  const std::string path = NameToSystem(reporterPath);
  reporter[0] = '\0';
  if (!path.empty() && path.size() < sizeof reporter && ::access(path.c_str(), X_OK) == 0)
    std::memcpy(reporter, path.c_str(), path.size() + 1);
  if (installed) return true;
  // A stack of its own, so a stack overflow in plug-in code is reported too.
  static char* alternate = new char[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = 1 << 16;
  if (::sigaltstack(&stack, nullptr) != 0) return false;
  for (std::size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
    if (!Install(kFatal[i], OnFatal, &previous[i])) return false;
  installed = true;
  return true;
}

void SetCallTimeout(double seconds) {
  const std::int64_t bound = guard::SetBound(seconds);
  if (bound <= 0 || watchdogStarted) return;
  hostThread = ::pthread_self();
  Install(TimeoutSignal(), OnTimeout, nullptr);
  // The watchdog lives as long as the process; it holds nothing to release.
  std::thread(Watch).detach();
  watchdogStarted = true;
}

}  // namespace sim

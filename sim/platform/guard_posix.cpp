// Crash and timeout reports on Linux: signal handlers that write what runs
// and where, and a reporter process that writes the backtrace.
//
// A handler runs where the heap, the loader's locks or stdio may be broken:
// it formats into a fixed buffer, reads the module map with plain system
// calls, and leaves the backtrace (unwinding, symbols, source lines) to
// another program, started with a bare fork and exec, which reads this
// process from outside through ptrace.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/copy_name.h"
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
// The host library's file, for the reporter to tell its frames from the
// plug-ins'.
char hostLibrary[4096] = "-";
std::atomic<bool> reporting{false};
// The host's thread, whose calls into plug-in code guard::frames notes, and
// the thread that writes a crash report (0 while none does).
pid_t hostTid = 0;
std::atomic<pid_t> reportingTid{0};

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// "thread:        4242 "worker" (not the host's thread)": the faulting
// thread by its id and the name the system keeps for it.
void WriteThread(Writer& out, pid_t tid) {
  out.Text("thread:        ").Decimal(tid);
  char path[64] = "/proc/self/task/";
  char digits[24];
  int n = 0;
  for (unsigned long long v = static_cast<unsigned long long>(tid); v || !n; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  std::size_t at = std::strlen(path);
  while (n) path[at++] = digits[--n];
  std::memcpy(path + at, "/comm", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char name[32] = {};
    const ssize_t got = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (got > 0) {
      name[got] = '\0';
      if (name[got - 1] == '\n') name[got - 1] = '\0';
      out.Text(" \"").Name(name).Text("\"");
    }
  }
  out.Text(tid == hostTid ? " (the host's thread)\n" : " (not the host's thread)\n");
}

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
      // A private copy by the file it was made of.
      char original[256];
      if (CopiedFrom(name, original, sizeof original)) name = original;
      if (!*name)
        out.Hex(address).Text(" (outside any file)");
      else if (std::strcmp(path, basePath) == 0)
        out.Name(name).Text("+").Hex(address - base);
      else
        out.Name(name).Text("+").Hex(address - start + offset);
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
  // A process that made itself not dumpable may not be traced by another
  // (without privileges): say so, so that a report without its frames has
  // its reason.
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0)
    out.Text(
        "dumpable:      no (a prctl(PR_SET_DUMPABLE, 0) in the process): another process may "
        "not trace it, so the backtrace may be the fault's frame only or none\n");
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
  char thread[] = "thread";
  const bool other = hostTid != 0 && ThisThread() != hostTid;
  char* argv[] = {reporter, pid, tid, address, hostLibrary, other ? thread : nullptr, nullptr};
#if defined(SYS_fork)
  const pid_t child = static_cast<pid_t>(::syscall(SYS_fork));
#else
  const pid_t child = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
  if (child == 0) {
    ::execve(reporter, argv, environ);
    Writer failed(2);
    failed.Text("backtrace:     none (the reporter ").Name(reporter).Text(" could not start)\n");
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
  const pid_t self = ThisThread();
  // One report at a time: a thread that faults while another reports waits
  // for that report to end the process; a fault of the reporting thread
  // itself ends it as before.
  const pid_t other = reportingTid.load();
  if (other != 0 && other != self)
    for (;;) ::pause();
  // Sent from outside (kill), not a fault of the code that runs.
  const bool sent = info->si_code <= 0 && info->si_pid != ::getpid();
  const bool running = guard::depth.load(std::memory_order_acquire) > 0;
  // Plug-in code crashed: on the host's thread while it runs plug-in code,
  // or on any other thread (a plug-in's own), whatever the host's runs.
  const bool ours = self == hostTid || hostTid == 0 ? running : running || !sent;
  pid_t none = 0;
  if (!ours || !reportingTid.compare_exchange_strong(none, self) || reporting.exchange(true)) {
    if (reportingTid.load() != 0 && reportingTid.load() != self)
      for (;;) ::pause();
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
  if (sent) {
    const char* names[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
    for (std::size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
      if (kFatal[i] == sig) out.Text(names[i]);
    out.Text(" sent by process ")
        .Decimal(info->si_pid)
        .Text(" (a signal, not a fault of the code)");
  } else {
    out.Text(Describe(sig, info->si_code));
  }
  if (!sent && sig != SIGABRT)
    out.Text(" at address ").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  out.Text("\n");
  WriteThread(out, self);
  if (self != hostTid && hostTid != 0)
    out.Text(running ? "the host's thread, meanwhile:\n"
                     : "the host's thread, meanwhile: no plug-in code\n");
  guard::WriteCalls(out);
  out.Text("fault at:      ");
  WriteModule(out, pc);
  out.Text("\n");
  WriteBacktrace(out, pc);
  guard::WriteClosing(out, guard::Report::kCrashed);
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
  guard::WriteClosing(out, guard::Report::kTimedOut);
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
    // The signal taken and its report still being written (a backtrace's
    // lines looked up on a loaded machine): that report ends the process.
    // Given as long again, not written over with a second one.
    if (reporting.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(20));
      Writer late(2);
      late.Text("\n(the report was not done 40 s after the signal: the host ends here)\n");
      late.Flush();
      ::_exit(kTimeoutStatus);
    }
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

// ---- A signal stack for every thread ----------------------------------------

// The stack a crash report runs on: a thread's own may be what overflowed.
constexpr std::size_t kSignalStack = 1 << 16;
std::atomic<bool> stacksForThreads{false};

// A thread's signal stack, taken away as the thread ends.
struct ThreadSignalStack {
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kSignalStack);
  }
};
thread_local ThreadSignalStack threadStack;

struct ThreadStart {
  void* (*start)(void*);
  void* arg;
};

void* StartWithSignalStack(void* given) {
  const ThreadStart start = *static_cast<ThreadStart*>(given);
  delete static_cast<ThreadStart*>(given);
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    // Mapped, not allocated: the allocator's figures (what check measures
    // of a plug-in's heap) stay the plug-in's own, whatever threads start.
    void* memory = ::mmap(nullptr, kSignalStack, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) memory = nullptr;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStack;
    if (memory && ::sigaltstack(&stack, nullptr) == 0)
      threadStack.memory = memory;
    else if (memory)
      ::munmap(memory, kSignalStack);
  }
  return start.start(start.arg);
}

}  // namespace

}  // namespace sim

// Every thread started in the process while crash reports are on (a
// plug-in's, through std::thread or pthread_create) gets a signal stack of
// its own, so that a stack overflow on it is reported as on the host's: the
// host library stands before the C library among the program's libraries,
// so this is the pthread_create they call, and it hands on to the C
// library's.
extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (!next) return EAGAIN;
  if (!sim::stacksForThreads.load(std::memory_order_relaxed))
    return next(thread, attributes, start, arg);
  auto* given = new (std::nothrow) sim::ThreadStart{start, arg};
  if (!given) return next(thread, attributes, start, arg);
  const int result = next(thread, attributes, sim::StartWithSignalStack, given);
  if (result != 0) delete given;
  return result;
}

namespace sim {

bool EnableCrashReports(const std::wstring& reporterPath) {
  const std::string path = NameToSystem(reporterPath);
  reporter[0] = '\0';
  if (!path.empty() && path.size() < sizeof reporter && ::access(path.c_str(), X_OK) == 0)
    std::memcpy(reporter, path.c_str(), path.size() + 1);
  if (installed) return true;
  hostTid = ThisThread();
  // As the process's map names it: the real path.
  Dl_info self{};
  char real[PATH_MAX];
  if (::dladdr(reinterpret_cast<void*>(&EnableCrashReports), &self) && self.dli_fname &&
      ::realpath(self.dli_fname, real) && std::strlen(real) < sizeof hostLibrary)
    std::memcpy(hostLibrary, real, std::strlen(real) + 1);
  // A stack of its own, so a stack overflow in plug-in code is reported too.
  static char* alternate = new char[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = 1 << 16;
  if (::sigaltstack(&stack, nullptr) != 0) return false;
  for (std::size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
    if (!Install(kFatal[i], OnFatal, &previous[i])) return false;
  stacksForThreads = true;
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

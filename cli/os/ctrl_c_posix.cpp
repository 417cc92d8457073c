// Ctrl-C on POSIX: SIGINT's handler and the input that a quit request ends.
//
// The handler may only do what is safe in a signal handler: it asks the host
// to interrupt (atomics), and otherwise marks the quit and writes a byte to a
// pipe that the input waits on beside its file, so a quit that comes just
// before a read is not missed. The byte stays: every later read ends too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "os/ctrl_c.h"
#include "xsisim/control.h"

namespace cli {

namespace ctrlc {

namespace {

std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets it");
std::atomic<bool> g_always{false};  // every Ctrl-C quits, also one that interrupts

int g_wake[2] = {-1, -1};  // the handler writes to [1]; the input polls [0]

void OnInterrupt(int) {
  const int saved = errno;
  if (!xsisim::InterruptScripts() || g_always) {
    g_quit = true;
    const char byte = 'q';
    if (write(g_wake[1], &byte, 1) < 0) {
      // Full pipe: a byte is there already.
    }
  }
  errno = saved;
}

// A file descriptor read directly, so that nothing waits in a buffer that
// poll cannot see.
class Input : public std::streambuf {
 public:
  Input(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Input() override {
    if (owned_) close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return traits_type::eof();
      }
      if (fds[1].revents != 0) return traits_type::eof();
      const ssize_t count = read(fd_, buffer_, sizeof buffer_);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return traits_type::eof();
      setg(buffer_, buffer_, buffer_ + count);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd_;
  bool owned_;
  char buffer_[4096];
};

}  // namespace

void Install() {
  if (pipe(g_wake) != 0) return;
  for (int fd : g_wake) fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(g_wake[1], F_SETFL, fcntl(g_wake[1], F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Other calls go on after the handler; the input's poll never does, and
  // sees the pipe.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void QuitOnEveryCtrlC() { g_always = true; }

bool QuitRequested() { return g_quit; }

void RequestQuit() { g_quit = true; }

void Deliver() { OnInterrupt(SIGINT); }

std::unique_ptr<std::streambuf> OpenActions(const std::string& path) {
  if (path.empty()) return std::make_unique<Input>(STDIN_FILENO, false);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<Input>(fd, true);
}

}  // namespace ctrlc

}  // namespace cli

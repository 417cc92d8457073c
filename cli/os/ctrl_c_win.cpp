// Ctrl-C on Windows: the console control handler and the input that a quit
// request ends.
//
// The handler asks the host to interrupt (atomics), and otherwise marks the
// quit and cancels the read of standard input the main thread waits in.
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>

#include "os/ctrl_c.h"
#include "xsisim/control.h"

namespace cli {

namespace ctrlc {

namespace {

std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets it");
std::atomic<bool> g_always{false};  // every Ctrl-C quits, also one that interrupts

HANDLE g_mainThread = nullptr;

// Windows calls this on a thread of its own.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!xsisim::InterruptScripts() || g_always) {
    g_quit = true;
    // A read of standard input the main thread waits in ends now.
    if (g_mainThread) CancelSynchronousIo(g_mainThread);
  }
  return TRUE;
}

// Standard input or a file, ended by a quit request before each character.
class Input : public std::streambuf {
 public:
  explicit Input(std::unique_ptr<std::ifstream> file)
      : file_(std::move(file)), source_(file_ ? file_->rdbuf() : std::cin.rdbuf()) {}

 protected:
  int_type underflow() override { return g_quit ? traits_type::eof() : source_->sgetc(); }
  int_type uflow() override { return g_quit ? traits_type::eof() : source_->sbumpc(); }

 private:
  std::unique_ptr<std::ifstream> file_;
  std::streambuf* source_;
};

}  // namespace

void Install() {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void QuitOnEveryCtrlC() { g_always = true; }

bool QuitRequested() { return g_quit; }

void RequestQuit() { g_quit = true; }

void Deliver() { OnControl(CTRL_C_EVENT); }

std::unique_ptr<std::streambuf> OpenActions(const std::string& path) {
  std::unique_ptr<std::ifstream> file;
  if (!path.empty()) {
    file = std::make_unique<std::ifstream>(xsisim::Wide(path).c_str(), std::ios::binary);
    if (!file->is_open()) return nullptr;
  }
  return std::make_unique<Input>(std::move(file));
}

}  // namespace ctrlc

}  // namespace cli

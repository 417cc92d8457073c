// Waits with a deadline, for the suites that wait on another thread or on a
// program they started: past its deadline a wait gives up, what the test
// started is stopped, and the test fails saying what it waited for. A fault
// shows as a failing test, never as a hang.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "os/process.h"

namespace testsupport {

// Long enough for a loaded machine and for Wine; a wait ends as soon as what
// it waits for has come.
inline constexpr std::chrono::seconds kDeadline{30};

// "30 s", for messages.
std::string InWords(std::chrono::milliseconds time);

// Ends the program with a failure naming the current test and what is stuck:
// for a wait that passed its deadline when nothing the test can do stops
// what it waited for (code running on the test's own thread), where going on
// would only spin.
[[noreturn]] void EndStuckTest(const std::string& what);

// A program started with pipes: what Type() writes goes to its standard
// input; its standard output and standard error come back together, in the
// order they came, in Output(). It does not outlive the object, nor the test
// program: the destructor kills it (with what it started: its process group
// on POSIX, its job on Windows), and on Linux it dies with the test.
class Child {
 public:
  // args[0] is the program's file.
  explicit Child(const std::vector<std::wstring>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return started_; }
  // The command line, for messages.
  const std::string& Command() const { return command_; }
  // Why the last wait (or the start) failed, for messages.
  const std::string& Failure() const { return failure_; }
  const std::string& Output() const { return output_; }

  // Writes to its standard input; false once the program has stopped reading.
  bool Type(const std::string& text);
  // Closes its standard input: the program reads its end.
  void CloseInput();
#if !defined(_WIN32)
  // Sends a signal to the program alone (Ctrl-C is SIGINT).
  void Send(int signal);
#endif

  // Reads until the output holds the text at or after from. False when the
  // output ends first or the time passes (Failure() says which).
  bool WaitFor(const std::string& text, std::size_t from = 0,
               std::chrono::milliseconds within = kDeadline);
  // Reads the output to its end and waits for the program to exit, both
  // within the time: the exit status (-1 for a death by a signal). Past the
  // time, no status: the program is killed and Failure() says so.
  std::optional<int> Wait(std::chrono::milliseconds within = kDeadline);
  // Kills the program, if it still runs, and waits for its end.
  void Kill();

 private:
  enum class Read { kMore, kEnded, kLate };
  Read ReadMore(std::chrono::steady_clock::time_point deadline);

  bool started_ = false;
  bool ended_ = false;  // exited and waited for
  bool outputEnded_ = false;
  std::string command_, failure_, output_;
  cli::os::Process process_;
};

// A program run to its end with an empty standard input, as from a shell
// with its input from /dev/null.
struct Finished {
  bool started = false;
  bool ended = false;   // within the time; else it was killed
  int status = -1;      // the exit status; -1 for a death by a signal
  std::string output;   // standard output and standard error, as they came
  std::string failure;  // why it did not start or did not end
};
Finished RunToEnd(const std::vector<std::wstring>& args,
                  std::chrono::milliseconds within = kDeadline);

}  // namespace testsupport

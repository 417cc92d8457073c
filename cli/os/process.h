// Another program started and waited for: from an argv or a shell line (sh
// -c; cmd /s /c), its standard streams pipes, the null device or this
// program's own, in a process group (POSIX) or a job (Windows) of its own so
// that a kill ends what it started too.
//
// On POSIX the child runs only async-signal-safe calls between the fork and
// the exec (the parent may have threads), with SIGINT, SIGTERM and SIGPIPE at
// their defaults and no signal blocked; an exec that fails says why through
// a close-on-exec pipe, so Start fails with the reason instead of the
// program ending with 127. On Windows it starts suspended and runs once it is
// in its job, so that nothing it starts escapes the job.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

namespace os {

// A pipe's end as the system names it: a file descriptor, or a HANDLE.
#if defined(_WIN32)
using Handle = void*;
#else
using Handle = int;
#endif

// What one of the child's standard streams is.
enum class Stream {
  kInherit,     // this program's own
  kNull,        // the null device
  kPipe,        // a pipe, whose other end this program holds
  kWithOutput,  // standard error only: wherever standard output goes
};

struct Options {
  Stream in = Stream::kInherit, out = Stream::kInherit, err = Stream::kInherit;
  // A process group (POSIX) or a job (Windows) of its own: the terminal's
  // Ctrl-C does not reach it, a kill ends what it started too, and on
  // Windows the job closes with this program and takes it along.
  bool ownGroup = false;
  // Windows: a console process group of its own, which a Ctrl-Break
  // (GenerateConsoleCtrlEvent with Id()) reaches alone; its Ctrl-C is off.
  bool ownConsoleGroup = false;
  // Linux: SIGKILL when the thread that started it ends (this program's
  // death included). With a group of its own, the whole group goes when this
  // program dies, SIGKILL included: a keeper process in the group (a shell),
  // which runs no code of the child's, kills it once this program's end of a
  // pipe closes.
  bool diesWithParent = false;
};

// Why a start failed: the step, and the system's reason as a message puts it
// after the step's words (": No such file or directory" on POSIX, " (error
// 2)" on Windows).
struct StartFailure {
  enum class Step {
    kPipes,  // no pipes for it
    kStart,  // no process (fork failed)
    kRun,    // the program did not run (exec or CreateProcessW failed)
  };
  Step step = Step::kRun;
  std::string reason;
};

// How it ended.
struct Exit {
  enum class How {
    kExited,    // by itself; code is its exit status (Windows: its exit code's bits)
    kSignaled,  // by a signal; code is its number
    kLost,      // waited for elsewhere: how is not known
  };
  How how = How::kExited;
  int code = 0;
};

class Process {
 public:
  Process();
  ~Process();  // kills it, with what it started, if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (a file's path, UTF-8, no search on the PATH) with argv.
  bool Start(const std::vector<std::string>& argv, const Options& options, StartFailure& failure);
  // Starts the system's shell with the line: /bin/sh -c LINE; %ComSpec% /s /c "LINE".
  bool StartShell(const std::string& line, const Options& options, StartFailure& failure);

  bool Started() const;
  // Its process id (for a signal or a console event), 0 before a start.
  long Id() const;

  // This program's ends of the pipes (kPipe streams), for reads and writes of
  // its own; owned by the process, closed by CloseInput and Close.
  Handle Input() const;
  Handle Output() const;
  Handle Error() const;
  // Writes all of data to its standard input; false once it stopped reading
  // (a write to one that has gone fails instead of ending this program).
  bool Write(const char* data, std::size_t size);
  // Closes its standard input: it reads the end.
  void CloseInput();
  // Reads from its standard output or error: how many bytes came, 0 at the
  // end.
  enum class From { kOutput, kError };
  long Read(From from, char* buffer, std::size_t size);
  // As Read, but -1 when nothing came within the time.
  long ReadWithin(From from, char* buffer, std::size_t size, std::chrono::milliseconds within);
  // Closes the pipes still open, once no thread reads them.
  void Close();

  // Kills it, and what it started when it has a group or a job of its own;
  // Wait then says how it ended. Kill and Ask may be called from another
  // thread while one thread waits: neither reaches a process that was reaped.
  void Kill();
  // Asks it, alone, to stop: kInterrupt as a Ctrl-C (SIGINT; on Windows a
  // Ctrl-Break to its console group), kTerminate as SIGTERM (on Windows a
  // Ctrl-Break too). False when nothing was sent: once it has ended, or on
  // Windows when the console cannot carry it (a program without a console,
  // or Wine's, which has no Ctrl-Break to send).
  enum class Stop { kInterrupt, kTerminate };
  bool Ask(Stop stop);
  // Waits for its end. Once it has ended, what it started goes too (its
  // group or job, if it has one), and only then is it reaped: its group id
  // cannot be another's while that is killed. Later calls say the same.
  Exit Wait();
  // As Wait, but nothing when it still runs after the time (0: a look).
  std::optional<Exit> Wait(std::chrono::milliseconds within);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// This program's own file (UTF-8); empty when the system does not say.
std::string ThisProgram();

}  // namespace os

}  // namespace cli

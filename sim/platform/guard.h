// The host's note of the plug-in code that runs, and what it does when that
// code crashes or hangs.
//
// Every call into plug-in code is a host callback, so the host always knows
// which plug-in and which callback runs: each call notes itself here for its
// length (RunningCode), innermost last. With crash reports on, a fatal
// signal (Windows: an unhandled exception) while plug-in code runs writes a
// report to standard error naming that code, the calls above it, the fault
// and a backtrace, and ends the process with kCrashStatus. With a call
// timeout, plug-in code (or a script run) that runs longer is reported the
// same way and the process ends with kTimeoutStatus.
//
// Noting a call allocates nothing and formats nothing: the report reads the
// names through the pointers noted, which the host keeps alive while the
// call runs (a plug-in is never unloaded while its code runs).
#pragma once

#include <cstddef>
#include <string>

#include "xsisim/control.h"

namespace sim {

// What the process ends with after a crash report and after a timeout.
constexpr int kCrashStatus = xsisim::kCrashStatus;
constexpr int kTimeoutStatus = xsisim::kTimeoutStatus;

class RunningCode {
 public:
  enum class Kind {
    Callback,       // item + "_" + what ("MyCmd_Execute"), or an entry point (what)
    LibraryLoad,    // the library's static initializers, while the system loads it
    LibraryUnload,  // its static destructors, while the system unloads it
    Script,         // a script run: item is the language
  };
  // The strings must outlive the call; what may be null for a script run.
  RunningCode(Kind kind, const std::wstring* plugin, const std::wstring* file,
              const std::wstring* item, const wchar_t* what);
  ~RunningCode();
  RunningCode(const RunningCode&) = delete;
  RunningCode& operator=(const RunningCode&) = delete;

  // How many calls into plug-in code run now.
  static int Depth();
  // Names the stretch of one plug-in callback's own code that runs now: the
  // same number from one host call of the callback to its next while no
  // other code ran between them (no load, callback or script began or
  // ended); 0 outside plug-in code.
  static unsigned long long Stretch();
};

// Turns crash reports on: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) while plug-in code runs are reported. reporter is the program
// that writes the backtrace (xsisim-report, beside xsisim); empty, or one
// that cannot run, leaves the report without it. Outside plug-in code a
// fatal signal does what it did before. False when the system refused.
bool EnableCrashReports(const std::wstring& reporter);

// Bounds every call into plug-in code and every script run (the outermost
// one counts: calls inside it are bounded with it); 0 for no bound. Past
// it the call still running is reported, with its backtrace, and the process
// ends with kTimeoutStatus. Call it from the host's thread.
void SetCallTimeout(double seconds);

// From now on a report ends saying that this host ends and its supervisor
// goes on, not that the process ends (a supervised child's session does not).
void ReportAsSupervisedHost(bool on);
// Every frame in a report's backtrace, none folded (backtrace_fold.h): set
// in the environment, which the reporter inherits.
void ReportEveryFrame(bool on);

// Where the last report in text (what a process wrote on its standard
// error) starts: its heading at the start of a line. npos when there is none.
std::size_t FindReport(const std::string& text);

}  // namespace sim

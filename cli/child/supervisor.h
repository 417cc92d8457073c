// A supervised xsisim: a child process holds the host and runs the plug-in
// code, so that a crash or a hang of that code ends the child and not the
// session. The child is watched by its end, not by the end of its pipes
// (which a process a plug-in forked may hold): at its end its group goes
// with it and its pipes are read a moment more, then dropped. The parent (the supervisor) starts
// the child, talks to it in JSON lines over its standard input and output, relays what it prints,
// forwards Ctrl-C to it and says how it ended; watch and the live page then start a fresh child.
//
// The protocol: every line the child writes on its standard output is one
// JSON object. {"out": TEXT} is text for the parent's standard output, which
// Child::Next relays on its way; any other object is the user's (watch's or
// the live page's) to read. What the child writes on its standard error (the
// log, a crash or timeout report) is relayed to the parent's as it comes, and
// the report is kept for Ending.
//
// A child never outlives its supervisor: on Linux it gets SIGKILL when the
// supervisor dies, on Windows it is in a job that closes with the supervisor,
// and everywhere the end of its standard input tells it (ParentGone).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "child/protocol.h"
#include "text/text.h"

namespace cli {

namespace supervisor {

// A supervised child's call timeout when none is given: a hang ends the
// child, not the session.
constexpr double kChildTimeout = 30;

// How a child ended.
struct Ending {
  enum class How {
    kExited,    // by itself, with status
    kCrashed,   // plug-in code crashed (status 70, or on Windows an exception)
    kTimedOut,  // plug-in code ran past the call timeout (status 124)
    kKilled,    // by a signal (status is its number)
  };
  How how = How::kExited;
  int status = 0;
  // The host's report ("==== plug-in code crashed ====" and what follows) as
  // the child wrote it on standard error; without one, the end of that text.
  std::string report;
  bool reported = false;  // the report is the host's (it has the heading)
  // The end of all it wrote on standard error (a sanitizer's report comes
  // before the host's).
  std::string errors;
  // A stop (Ctrl-C, SIGTERM) was forwarded to it and it ended before it
  // answered: the end was asked for, however it came.
  bool stopped = false;
  // Why the supervisor ended it, when it did without a stop ("closed its
  // output and was ended"); What says it.
  std::string ended;

  // The host's state went with it: anything but an exit of its own.
  bool Lost() const { return how != How::kExited; }
  // It ended by itself though no one asked it to (a plug-in that called
  // exit or exec): an exit, with no stop and no word that it shuts down.
  bool Unasked(bool saidShuttingDown) const { return !Lost() && !stopped && !saidShuttingDown; }
  // "plug-in code crashed", "plug-in code ran past the call timeout", ...
  std::string What() const;
  // What, with a pointer to the report when the host wrote one (it is on
  // standard error, above what the supervisor says next).
  std::string Described() const;
};

// The arguments a supervised child starts with: --child, then before (the
// hidden options it takes before the action), then the program's own.
std::vector<std::string> ChildArguments(const std::vector<std::string>& before,
                                        const std::vector<std::string>& args);

// The code a host's report says ran: its "while running:" line, without
// the label (and a Windows line end); empty when the report has none.
std::string WhileRunning(const std::string& report);

// A child xsisim. One at a time gets the forwarded Ctrl-C (ForwardStops):
// the one started last, until it is waited for.
class Child {
 public:
  Child();
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts this program again with args (UTF-8). False, with why, when it
  // could not start.
  bool Start(const std::vector<std::string>& args, std::string& why);
  // Writes one line (a newline is added) to its standard input; false once
  // it has stopped reading.
  bool SendLine(const std::string& line);
  // Ends its standard input: a child that reads its parent's messages takes
  // that as its supervisor gone (ParentGone) and ends as it would then.
  void CloseInput();
  // Sends one message (protocol.h); false once it has stopped reading.
  template <class M>
  bool Send(const M& message) {
    return SendLine(cli::JsonLine(protocol::ToJson(message)));
  }

  enum class Got { kMessage, kNothing, kEnded };
  // The child's next message, {"out"} lines relayed to out on the way (and
  // a line that is not JSON relayed as text). kNothing when none came
  // within the time (never without one); kEnded once it has ended and its
  // output is read. While it waits, a stop forwarded to the child and not
  // answered by a message is escalated: SIGTERM after a grace, then a kill
  // of its group (a SIGTERM to the supervisor is escalated whatever the
  // child says); a child that closed its output is ended.
  Got Next(nlohmann::json& message, std::ostream& out);
  Got Next(nlohmann::json& message, std::ostream& out, std::chrono::milliseconds within);

  // Closes its input, which tells it to quit, waits for its end (asking with
  // SIGTERM, then killing, when it does not come) and says how it came.
  // Once only.
  Ending Wait();
  // Kills it if it still runs, with what it started, and waits for it.
  void Kill();

 private:
  Got NextBefore(nlohmann::json& message, std::ostream& out,
                 const std::chrono::steady_clock::time_point* deadline);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// From now on, in the parent: Ctrl-C and SIGTERM (on Windows the console's
// Ctrl-C and Ctrl-Break) go to the child that runs, as a Ctrl-C, which
// interrupts its code or makes it quit; while none runs they ask to stop
// (StopRequested). A write to a child that has gone fails instead of ending
// the parent (SIGPIPE ignored).
void ForwardStops();
bool StopRequested();
// While held, those signals go to no child: each is counted (HeldStops), for
// the parent to act on itself (watch stops the build it runs).
void HoldStops(bool on);
int HeldStops();
// Starts a thread that never takes those signals (POSIX), so that they come
// to the thread that forwards them and a server's sockets are not cut short.
std::thread QuietThread(std::function<void()> fn);

// ---- In the child -------------------------------------------------------------

// Makes this process a supervised child: standard output is kept for the
// protocol, std::cout sends its text as {"out"} lines, and anything else
// written to standard output (a plug-in's printf) goes to standard error.
void BecomeChild();
// Sends one message to the parent (std::cout's text before it). False when
// the parent has gone.
bool SendToParent(const nlohmann::json& message);
template <class M, class = std::enable_if_t<!std::is_same_v<std::decay_t<M>, nlohmann::json>>>
bool SendToParent(M&& message) {
  return SendToParent(protocol::ToJson(std::forward<M>(message)));
}
// True once the supervisor has gone (the child's standard input has ended)
// and, where its messages are read (ReadFromParent), each was taken.
bool ParentGone();
// From now on the parent's messages (JSON lines on standard input, sent with
// Child::Send) are read as they come; NextFromParent takes the next within
// the time, false when none came or none will.
void ReadFromParent();
bool NextFromParent(nlohmann::json& message, std::chrono::milliseconds within);

}  // namespace supervisor

}  // namespace cli

// What the platform's crash and timeout handlers read of the running code:
// the frames RunningCode notes, and a writer that formats them without
// allocating, for a handler that runs where the heap may be broken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/guard.h"

namespace sim::guard {

struct Frame {
  RunningCode::Kind kind;
  const std::wstring* plugin;
  const std::wstring* file;
  const std::wstring* item;
  const wchar_t* what;
};

// Frames past this depth are counted, not noted.
constexpr int kMaxFrames = 256;
extern Frame frames[kMaxFrames];
extern std::atomic<int> depth;
// When the outermost call began (steady clock, nanoseconds); 0 while none
// runs or no timeout is set.
extern std::atomic<std::int64_t> outermostStart;
extern std::atomic<bool> timing;
// The call timeout in nanoseconds; 0 for none.
extern std::atomic<std::int64_t> timeoutNanoseconds;

// The steady clock, in nanoseconds.
std::int64_t Now();
// Sets the timeout (seconds; 0 or less: none) and gives it in nanoseconds.
std::int64_t SetBound(double seconds);
// For the watchdog: waits one step (a twentieth of the bound, 5 to 100 ms)
// and tells whether the outermost call, which began at start, has run past
// the bound.
bool PastBound(std::int64_t& start);

// Text built in a fixed buffer and written to a file descriptor (or a
// HANDLE's stand-in, see Flush) in pieces: no allocation, no locale, no
// stdio.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& Text(const char* text);
  Writer& Text(const char* text, std::size_t size);
  Writer& Wide(const wchar_t* text);
  // A name the system gave (UTF-8 bytes: a file's, a module's), with control
  // characters and those that reorder a line as '?', as Wide writes them.
  Writer& Name(const char* text);
  Writer& Wide(const std::wstring* text) { return text ? Wide(text->c_str()) : *this; }
  Writer& Hex(std::uintptr_t value);
  Writer& Decimal(long long value);
  void Flush();

 private:
  void Put(char c) {
    if (size_ == sizeof buffer_) Flush();
    buffer_[size_++] = c;
  }
  int fd_;
  char buffer_[2048];
  std::size_t size_ = 0;
};

// One frame as the report names it: "MyCmd_Execute of plug-in MyPlugin
// (/path/MyPlugin.so)", "Python snippet".
void WriteFrame(Writer& out, const Frame& frame);
// The running calls: "while running: <innermost>" and "called from: ..."
// lines, and a count of those past kMaxFrames.
void WriteCalls(Writer& out);

// The line a report starts with, after a blank line to set it apart from
// what the process wrote before: FindReport (guard.h) finds it again.
enum class Report { kCrashed, kTimedOut };
void WriteHeading(Writer& out, Report report);
// The line a report ends with: "The process ends with status 70: plug-in
// code crashed." or, in a host a supervisor runs (and goes on after), "This
// host ends with status 70: plug-in code crashed; its supervisor goes on."
void WriteClosing(Writer& out, Report report);
// True in a host a supervisor runs (ReportAsSupervisedHost).
bool Supervised();
// A timeout report's line after its heading: "still running after 2.0 s
// (the call timeout)". The bound may be a supervisor's default, not the
// user's --timeout, so the line names neither.
void WriteBound(Writer& out);

}  // namespace sim::guard

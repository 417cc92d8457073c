// The host's log and its trace of seam calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "xsisim/log_entry.h"

namespace sim {

using LogEntry = xsisim::LogEntry;

// How deep command and script runs are nested, and how deep they may go: a
// snippet that runs a command that runs the snippet again must end with a
// message, not with the stack (1 MiB on Windows) running out.
class Nesting {
 public:
  static constexpr int kLimit = 32;
  // False when one more run would pass the limit.
  bool Enter() {
    if (depth_ >= kLimit) return false;
    ++depth_;
    return true;
  }
  void Leave() { --depth_; }
  int Depth() const { return depth_; }

 private:
  int depth_ = 0;
};

class Log {
 public:
  void Message(const std::wstring& text, int severity);
  void Message(std::wstring&& text, int severity);  // kept without a copy
  const std::vector<LogEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // Called for every message as it is logged (the command-line host prints).
  void SetSink(std::function<void(const LogEntry&)> sink) { sink_ = std::move(sink); }

  // The trace is off until enabled; callers test Tracing() before building
  // an entry, so a host that does not trace pays nothing for it.
  void EnableTrace(bool on) { tracing_ = on; }
  bool Tracing() const { return tracing_; }
  void Trace(const std::wstring& entry) {
    if (tracing_) trace_.push_back(entry);
  }
  const std::vector<std::wstring>& TraceEntries() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

  // Empty log, empty trace, trace off; the sink stays.
  void Reset();

 private:
  std::vector<LogEntry> entries_;
  std::function<void(const LogEntry&)> sink_;
  bool tracing_ = false;
  std::vector<std::wstring> trace_;
};

}  // namespace sim

// Watching a plug-in file: xsisim's "watch" action. Each time the file
// changes (a rebuild), the plug-in is reloaded through Tovarin, the code is
// run after the load, and what changed since the previous load is printed.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

struct WatchOptions {
  std::wstring file;            // the plug-in file, as Tovarin takes it
  std::wstring code, language;  // run after each load; empty for none
  int intervalMs = 250;         // how often the file is looked at
  int reloads = 0;              // stop after this many reloads (0: until stopped)
  // Called between two looks at the file; returning false stops the watch.
  // The default sleeps for the interval.
  std::function<bool()> wait;
};

// Reloads at once, then at each change (on Windows the plug-in is unloaded
// again after each reload, since a loaded library's file cannot be written): a change is taken once
// the file has looked the same on two looks in a row, so a build still writing it is not loaded
// half-written. A load that fails (a broken file) is reported, and the watch waits for the next
// change. Prints to out; returns 0, or 1 when the last reload failed.
int RunWatch(const WatchOptions& options, std::ostream& out);

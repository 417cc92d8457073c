// Watching a plug-in file: xsisim's "watch" action. Each time the file
// changes (a rebuild), the plug-in is reloaded through Tovarin, the code is
// run after the load, and what changed since the previous load is printed.
// xsisim watches in a child process (supervisor.h) and survives a crash or a
// hang of the plug-in's code with a fresh one.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

struct WatchOptions {
  std::wstring file;            // the plug-in file, as Tovarin takes it
  std::wstring code, language;  // run after each load; empty for none
  int intervalMs = 250;         // how often the file is looked at
  int reloads = 0;              // stop after this many reloads (0: until stopped)
  // Called between two looks at the file; returning false stops the watch.
  // The default sleeps for the interval.
  std::function<bool()> wait;

  // A fresh host after a lost one: the stamp of the file as the lost host
  // last took it (StampOf). Set, there is no reload at once: the first one
  // is the file's next change.
  std::string after;
  int done = 0;  // reloads the lost hosts made: the numbering and --reloads go on
  // Told before each reload (its number, the stamp of the file it takes),
  // after it, and once when the watch first waits for a change.
  std::function<void(int number, const std::string& stamp)> reloading;
  std::function<void(int number)> reloaded;
  std::function<void()> waiting;
};

// A state of the file as text, for WatchOptions::after; false when the text
// is none.
bool IsStamp(const std::string& text);

// Reloads at once, then at each change (on Windows the plug-in is unloaded
// again after each reload, since a loaded library's file cannot be written): a change is taken once
// the file has looked the same on two looks in a row, so a build still writing it is not loaded
// half-written. A load that fails (a broken file) is reported, and the watch waits for the next
// change. Prints to out; returns 0, or 1 when the last reload failed.
int RunWatch(const WatchOptions& options, std::ostream& out);

// xsisim's watch action from the user's side: runs xsisim again with args
// (its own, the action's included) as a supervised child that watches,
// relays its output, and when the plug-in's code crashes or hangs in it (the
// child's report is on standard error) says what was lost and starts a fresh
// child that waits for the file's next change. reloads is --reloads (0: no
// end), counted over all children. Returns the status of the last child: 1
// when the last reload crashed or a child could not start, 130 on Ctrl-C.
int SuperviseWatch(const std::vector<std::string>& args, int reloads, std::ostream& out);

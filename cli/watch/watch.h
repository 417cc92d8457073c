// Watching a plug-in file: xsisim's "watch" action. Each time the file
// changes (a rebuild), the plug-in is reloaded through Tovarin, the code is
// run after the load, and what changed since the previous load is printed.
// xsisim watches in a child process (supervisor.h) and survives a crash or a
// hang of the plug-in's code with a fresh one.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "action/live_page.h"
#include "child/protocol.h"

namespace cli {

struct WatchOptions {
  std::wstring file;            // the plug-in file, as Tovarin takes it
  std::wstring code, language;  // run after each load; empty for none
  // How often the file is looked at without change events, and with them,
  // how often it is looked at anyway, for a change no event told of.
  int intervalMs = 250;
  // With change events, how long the file must be left alone after a change
  // before it is taken (a build that writes it in several steps).
  int settleMs = 5;
  bool poll = false;  // no change events: looks only
  bool json = false;  // one JSON object a line for each event, not text
  int reloads = 0;    // stop after this many reloads (0: until stopped)
  // Called as the watch waits (between two looks, or as events may come);
  // returning false stops the watch. The default always goes on.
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

  // The last good build (kept.h). Each build that loads cleanly has its
  // bytes copied into keepIn (none kept when empty) and told (kept); after a
  // reload that fails, that copy is loaded in its place (without the code).
  // A fresh host starts with good, the copy its supervisor was told of
  // last, and goodNumber, the reload that loaded it: it loads that first,
  // told before (restoring) and after (restored).
  std::wstring keepIn, good;
  int goodNumber = 0;
  std::function<void(int number, const std::wstring& path)> kept;
  std::function<void(int number)> restoring;
  std::function<void(bool ok)> restored;

  // --serve: the page of a property type of the plug-in (property; empty:
  // the first it registers), opened again after each load with the values
  // the user set kept where they still fit (the others named in the log),
  // and the server's requests taken on it (Order::kPage). live holds the
  // page action's parts; tap is the host's log tap. page is told the page
  // as it stands: once ready, as the watch first waits, and in answer to
  // a "state" request; answered, each other request's answer.
  bool serve = false;
  std::wstring property;
  LiveParts live;
  LogTap* tap = nullptr;
  std::function<void(const protocol::PageState& state)> page;
  std::function<void(const protocol::PageAnswer& answer)> answered;

  // Orders from the supervisor: a build it ran has ended well (take the
  // file as it is now), or a line typed to run as code in the language.
  struct Order {
    enum class Kind { kReload, kCode, kPage } kind = Kind::kReload;
    std::wstring code;
    protocol::PageRequest request;  // kPage's
  };
  // Gives the next order if one comes within the time.
  std::function<bool(Order& order, std::chrono::milliseconds within)> order;
  // The file is reloaded on an order only (a build's), not as it changes.
  bool onOrder = false;
};

// How the supervisor runs the watch (xsisim watch's options).
struct Supervision {
  int reloads = 0;    // --reloads (0: no end), counted over all children
  bool json = false;  // its own lines as JSON objects too
  // --build: run on a change under the sources; the child reloads when it
  // ends well.
  std::string build;
  std::vector<std::wstring> sources;
  // --interactive: lines typed go to the child as code.
  bool interactive = false;
  // The watched file, beside which the last good build is kept (kept.h).
  std::wstring file;
  // --serve [PORT]: the live page of the child's plug-in, with live's server.
  bool serve = false;
  int port = 0;
  LiveParts live;
};

// A state of the file as text, for WatchOptions::after; false when the text
// is none.
bool IsStamp(const std::string& text);

// Reloads at once, then at each change. The host loads private copies
// (xsisim::LoadPrivateCopies), so the file is never held and the plug-in
// stays loaded between reloads. Changes come as the system's events about
// the file's folder: one is taken once the file was closed after writing or
// put in place, at once where the system tells so (FileEvents::
// TellsComplete), else once then left alone for the settle time; where no events
// come (or with poll), once the file looked the same on two looks in a row,
// so a build still writing it is not loaded half-written. Before each load
// the plug-in loaded last is unloaded, whatever the file's name leads to
// now. A load that fails (a broken file) is reported, and the watch waits
// for the next change, with the last good build (keepIn, good) loaded in
// its place when there is one. Prints to out; returns 0, or 1 when the last
// reload failed.
int RunWatch(const WatchOptions& options, std::ostream& out);

// xsisim's watch action from the user's side: runs xsisim again with args
// (its own, the action's included) as a supervised child that watches,
// relays its output, and when the plug-in's code crashes or hangs in it (the
// child's report is on standard error) says what was lost and starts a fresh
// child that loads the last good build (kept.h) and waits for the file's
// next change; one lost as it loads that build is followed by one without
// it. With --serve, the live page's server (how.live) runs on a thread of
// its own and its requests go to the child that runs. With a build, it runs the
// build at each change of the sources (a burst of them is one change; one
// build at a time, and a change during it makes one more), shows the
// build's errors and warnings, and has the child reload after a build that
// ended well only; Ctrl-C during a build stops it. Typed lines go to the
// child as code when interactive. Returns the status of the last child: 1
// when the last reload crashed or a child could not start, 130 on Ctrl-C, 2
// when the sources cannot be watched.
int SuperviseWatch(const std::vector<std::string>& args, const Supervision& how, std::ostream& out);

}  // namespace cli

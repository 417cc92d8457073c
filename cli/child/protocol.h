// What a supervisor and its child host say to each other: one JSON object a
// line, each kind of message a type here with its conversion, so that both
// sides read and write the same keys. The child's standard output carries
// its messages (and {"out": TEXT} for the parent's standard output, which
// supervisor.h relays on its own); the child's standard input carries the
// supervisor's.
//
// A message is told apart by its key: Read gives false for an object of
// another kind.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {

namespace protocol {

using nlohmann::json;

// ---- Every supervised child ---------------------------------------------------

// The host shuts down now: a loss from here on is not the work's.
struct ShuttingDown {};

// ---- A watch's child, to its supervisor ------------------------------------------

// A reload begins: its number and the stamp of the file it takes.
struct Reloading {
  int number = 0;
  std::string stamp;
};
// That reload has ended, loaded or not.
struct Reloaded {
  int number = 0;
};
// The watch waits for a change (a fresh host is under way).
struct Waiting {};
// That reload's build loaded cleanly, and its bytes are kept at path
// (watch/kept.h): the last good build, which a fresh host loads.
struct Kept {
  int number = 0;
  std::string path;
};
// A fresh host loads the last good build (that reload's); then it has it
// loaded, or not. One lost between the two was lost to that build.
struct Restoring {
  int number = 0;
};
struct Restored {
  bool ok = false;
};

// ---- A watch's supervisor, to its child ------------------------------------------

// A build has ended well: take the file as it is now.
struct ReloadNow {};
// A line typed, to run as code in the watch's language.
struct RunCode {
  std::string code;
};

// ---- A check's child, to its supervisor ------------------------------------------

struct CycleBegins {
  int cycle = 0;
};
// The name the plug-in loaded under.
struct LoadedAs {
  std::string plugin;
};
// What a cycle showed, for the supervisor's findings (check.cpp reads it).
struct CycleFacts {
  json facts;
};
struct CyclesDone {};
// An action of the drive begins: its key (what --check-skip-action names),
// the cycle, the item, the callback it reaches, the action and its values.
struct ActionBegins {
  std::string key;
  int cycle = 0;
  std::string item, callback, action, values;
};
// That action has ended: "ok", "refused" (the plug-in said no, with an
// error status), "page-refused" (the page did not take the value: not
// sent), "exception" or "host-error", with the text that says so.
struct ActionEnds {
  std::string key, outcome, detail;
};

// ---- The live page's child, to its server ----------------------------------------

// The page as it stands: its drawing, every message logged so far, whether
// it is open. ready marks the first, sent once the page has opened.
struct PageState {
  bool ready = false;
  std::string html;
  json log = json::array();  // [{"severity", "text"}...]
  bool open = false;
  // Which opening of the page this is, for a page that a watch opens anew
  // after each reload (the browser then takes the new one); empty for the
  // page action's own, opened once.
  std::string epoch;
};
// A message logged while an action runs, sent as it comes, so that the
// server has it even when the host is lost before its answer.
struct Logged {
  json entry;  // {"severity", "text"}
};
// The answer to a set, a press or a quit.
struct PageAnswer {
  bool ok = true;
  std::string refused;
  json log = json::array();  // this action's messages
  std::string html;
  bool quit = false;
};

// ---- The live page's server, to its child ----------------------------------------

struct PageRequest {
  std::string action;  // "state", "set", "press" or "quit"
  std::string name, value, button;
};

// ---- A test's child, to its supervisor -----------------------------------------

// The cases of a test file: its top-level test functions in file order, or
// why it has none to run (skipped: the build lacks its language; error: it
// failed as it ran).
struct TestCases {
  std::vector<std::string> names;
  std::string skipped, error;
};
// A step of a case begins ("load", "file", "setup", "case", "teardown"):
// each is bounded by the call timeout on its own.
struct CaseStep {
  std::string step;
};
// A case has ended in its host: passed, or why not; what it logged and
// returned; the seconds its steps took.
struct CaseEnded {
  bool passed = false;
  std::string failure;
  json log = json::array();  // [{"severity", "text"}...]
  bool returned = false;     // it returned a value (value holds it as text)
  std::string value;
  double seconds = 0;
};

// ---- Conversions ------------------------------------------------------------------

json ToJson(const ShuttingDown&);
json ToJson(const Reloading& m);
json ToJson(const Reloaded& m);
json ToJson(const Waiting&);
json ToJson(const Kept& m);
json ToJson(const Restoring& m);
json ToJson(const Restored& m);
json ToJson(const ReloadNow&);
json ToJson(const RunCode& m);
json ToJson(const CycleBegins& m);
json ToJson(const LoadedAs& m);
json ToJson(const CycleFacts& m);
json ToJson(CycleFacts&& m);  // the facts moved in: they hold an entry per item
json ToJson(const CyclesDone&);
json ToJson(const ActionBegins& m);
json ToJson(const ActionEnds& m);
json ToJson(const PageState& m);
json ToJson(const Logged& m);
json ToJson(const PageAnswer& m);
json ToJson(const PageRequest& m);
json ToJson(const TestCases& m);
json ToJson(const CaseStep& m);
json ToJson(const CaseEnded& m);

bool Read(const json& message, ShuttingDown& m);
bool Read(const json& message, Reloading& m);
bool Read(const json& message, Reloaded& m);
bool Read(const json& message, Waiting& m);
bool Read(const json& message, Kept& m);
bool Read(const json& message, Restoring& m);
bool Read(const json& message, Restored& m);
bool Read(const json& message, ReloadNow& m);
bool Read(const json& message, RunCode& m);
bool Read(const json& message, CycleBegins& m);
bool Read(const json& message, LoadedAs& m);
bool Read(const json& message, CycleFacts& m);
bool Read(json&& message, CycleFacts& m);  // the facts moved out of the message
bool Read(const json& message, CyclesDone& m);
bool Read(const json& message, ActionBegins& m);
bool Read(const json& message, ActionEnds& m);
bool Read(const json& message, PageState& m);  // the first (ready) or a later one
bool Read(const json& message, Logged& m);
bool Read(const json& message, PageAnswer& m);
bool Read(const json& message, PageRequest& m);
bool Read(const json& message, TestCases& m);
bool Read(const json& message, CaseStep& m);
bool Read(const json& message, CaseEnded& m);

// True when the message is of kind M.
template <class M>
bool Is(const json& message) {
  M unused;
  return Read(message, unused);
}

}  // namespace protocol

}  // namespace cli

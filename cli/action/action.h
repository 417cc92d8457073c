// What an action ("run", "page", "watch", ...) is to xsisim: the options it
// adds to its subcommand, and its part of the run. xsisim.cpp lists the
// actions in a table; adding one means a folder of its own and a row there.
//
// Most actions run in the host, after the plug-ins have loaded and the code
// has run. A supervised one (watch, check, the live page) runs in this
// process as the supervisor of a child xsisim that holds the host instead;
// the child, started with --child, runs the same action in its host.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xsisim/log_entry.h"

namespace cli {

// The program's own options, those before the action, as parsed.
struct Globals {
  std::vector<std::string> plugins, prefs, pretend;
  std::string languages;       // as given: names between commas
  bool haveLanguages = false;  // --languages given, even as an empty list
  std::string userPath, script, code, language;
  bool haveCode = false, trace = false, quiet = false, strict = false;
  bool noInstalled = false;    // start with no plug-ins from the folders
  bool verbose = false;        // every frame of a crash report's backtrace
  bool privateCopies = false;  // load each plug-in from a private copy
  std::string actions;         // --actions before the action: the page's actions file
  bool actionsGiven = false;
  double timeout = 0;  // seconds a call into plug-in code may take; 0: any
  bool child = false;  // this process is a supervised child (child/supervisor.h)
};

// Told each message the host logs; the live page's host sets it while it
// takes an action.
using LogTap = std::function<void(const xsisim::LogEntry&)>;

// What an action has while it runs in the host.
struct InHost {
  const Globals& globals;
  LogTap& tap;
  // True while the log's messages are the action's to report, not to print:
  // check's drive gives each action's messages with its outcome.
  std::function<bool()>& hushed;
};

class Action {
 public:
  virtual ~Action() = default;
  // Adds its arguments and options to its subcommand. app is the whole
  // program's, for the hidden options a supervised child is started with.
  virtual void AddOptions(CLI::App& command, CLI::App& app) = 0;
  // A parse that failed, with this action given: the line to print instead
  // of the parser's message, or empty for the parser's.
  virtual std::string Instead(const CLI::App& command) const;
  // The same: a line to print after the parser's message, or empty. args
  // are the program's arguments.
  virtual std::string After(const std::vector<std::string>& args) const;
  // After a good parse: a usage mistake in what was given together, as the
  // line to print; empty when there is none.
  virtual std::string Mistake(const Globals& globals);
  // True when this run supervises a child host instead of holding one.
  virtual bool Supervised(const Globals& globals) const;
  // The supervisor's run, with the program's own arguments for the child;
  // the exit status.
  virtual int Supervise(const std::vector<std::string>& args);
  // Files it reads, opened before the host starts so that a wrong name
  // costs nothing: false once it has said which cannot be read.
  virtual bool Prepare(const Globals& globals);
  // In the host: the exit status (2 for a usage mistake).
  virtual int Run(InHost& host) = 0;
};

// A row of the action table.
struct ActionRow {
  const char* name;
  const char* about;  // what the help says of it
  std::unique_ptr<Action> (*make)();
};

// Options' checks every action may use. A file, not a folder: a folder opens
// on some systems and reads as nothing, a session or a script that quietly
// does nothing.
CLI::Validator NotAFolder();
bool IsFolder(const std::string& path);
// A whole number from low to high, said in words (CLI11's own checks print
// their tags, "INT in [10 - 60000]", in the help).
CLI::Validator InRange(long long low, long long high);
// Reads the whole text as a number of that kind; false when any of it is not.
bool ParseLong(const std::string& text, long long& out);
bool ParseDouble(const std::string& text, double& out);

}  // namespace cli

// xsisim's check action: does a plug-in reload cleanly? It loads the file,
// runs the code if given, unloads it, a number of times, in a supervised
// child (supervisor.h) so that a crash or a hang is a finding, not the end;
// then it names every cause of an unclean reload: the library staying mapped
// (with the reason and the fix), threads left running, memory or handles
// growing per cycle, registrations that differ between cycles, names that
// clash with another plug-in's or the host's, callbacks missing, a crash or
// a hang. Human-readable, one JSON document (--json), or a JUnit XML file
// (--junit) for CI.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "check/drive.h"

namespace cli {

// The growth per cycle that is not yet a finding. The host's own
// bookkeeping moves heap and resident size a little from cycle to cycle; a
// leak of a buffer per load is far above. A handle left open per load shows
// as one per cycle; a stray one now and then, as the system's own, stays
// below.
struct Tolerances {
  double heap = 16 * 1024;
  double resident = 512 * 1024;
  double handles = 0.5;
};

struct CheckOptions {
  std::string file;                // the plug-in file (UTF-8, as given)
  std::vector<std::string> files;  // every file given; file is the one at hand
  std::string code, language;      // run after each load; empty for none
  int cycles = 10;                 // loads and unloads
  bool json = false;               // one JSON document on standard output
  std::string junit;               // a JUnit XML file to write; empty for none
  // 1: the reload cycles alone; 2 (the default) drives the plug-in in each
  // cycle; 3 adds seeded random actions. The seed and what is driven.
  DriveOptions drive;
  bool seedGiven = false;
  Tolerances tolerances;
  // "address" or "undefined": the child hosts run the plug-in under that
  // sanitizer's runtime (Linux), and each report is a finding.
  std::string sanitize;
  // The program's options a replay needs before the action, as typed
  // ("--timeout 1 --plugin X.so"); empty for none.
  std::string replayOptions;
  // In the child: false once the cycles should stop (Ctrl-C, the supervisor
  // gone); none goes on.
  std::function<bool()> going;
};

// One cause of an unclean reload.
struct Finding {
  std::string kind;    // "stays-mapped", "thread-left", "growth", ... (kFindingKinds)
  std::string detail;  // what was seen, with its names and figures
  int cycle = 0;       // the cycle it was first seen in (0: none in particular)
  std::string fix;     // what to change in the plug-in; may be empty
  // A finding of the drive: the item, the callback, the action and its
  // values; the plug-in's frame (function at file:line) for a crash; the
  // line that replays it alone; the child's report, for a crash or hang.
  std::string item, callback, action, values, frame, replay, report;
  std::vector<int> cycles;  // every cycle it was seen in, when more than one
  double seconds = 0;       // how long the action or cycle ran up to it
};

// Every kind of finding, in the order they are reported; each is one test
// case of the JUnit file.
extern const std::vector<std::string> kFindingKinds;

// In the supervised child, in the host: the cycles, each one's facts sent to
// the supervisor as it ends. The exit status (0 once the cycles ran).
int RunCheckCycles(const CheckOptions& options);

// What the child told of its cycles, and how it ended, into findings.
// cycles are the facts the child sent, in order; startedCycle the last cycle
// it began; ending is empty when the child ended by itself, else what took
// it ("plug-in code crashed"), with its report.
std::vector<Finding> Analyze(const std::vector<nlohmann::json>& cycles, int startedCycle,
                             const std::string& ending, const std::string& report,
                             const Tolerances& tolerances = Tolerances());

// The frame of the plug-in's own code in a crash report's backtrace, as
// "Function at file:line"; the first frame in module (its file name) when
// one has no line, empty when none is the plug-in's.
std::string PluginFrame(const std::string& report, const std::string& module);

// The findings as a person reads them, as one JSON document, as JUnit XML.
void PrintFindings(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                   const std::vector<Finding>& findings, std::ostream& out);
// The JSON has each cycle's figures too (heap, resident, handles after its
// unload), from the facts the child sent.
nlohmann::json FindingsJson(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                            const std::vector<Finding>& findings,
                            const std::vector<nlohmann::json>& cycles);
std::string FindingsJUnit(const CheckOptions& options, const std::string& plugin, int cyclesRun,
                          const std::vector<Finding>& findings);

// xsisim's check action from the user's side: runs xsisim again with args as
// a supervised child that runs the cycles, then reports. 0 when the plug-in
// reloads cleanly, 1 with findings (a crash or a hang of the child is one),
// 2 when the JUnit file cannot be written.
int SuperviseCheck(const std::vector<std::string>& args, const CheckOptions& options,
                   std::ostream& out);

}  // namespace cli

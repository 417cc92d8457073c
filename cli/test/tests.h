// xsisim's test action: a plug-in's own tests, written in script. Each
// top-level function of a test file whose name starts with "test" is a case,
// run in a fresh supervised child host of its own (supervisor.h), so that no
// case sees another's state and a crash or a hang fails its case alone. A
// case's log and return value may be held against a golden file recorded
// beside the test file; the results go to the terminal, JSON lines or a
// JUnit file.
#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace cli {

struct TestOptions {
  std::vector<std::string> paths;    // test files and folders, as given
  std::vector<std::string> plugins;  // loaded anew in each case's host
  std::string junit;                 // a JUnit XML file to write; empty for none
  bool json = false;                 // one JSON object a case on standard output
  std::string pattern;               // only the cases whose FILE::NAME holds it
  double timeout = 0;                // seconds a step may take; 0: the global --timeout
  bool record = false;               // write the golden files instead of comparing
  int jobs = 0;                      // children at once; 0: one per CPU
  // In a child: the file whose cases to list, or the file and case to run.
  std::string listFile, caseFile, caseName;
};

// The language a test file is written in, by its extension ("Python",
// "JScript", "VBScript"); empty for another.
std::string TestLanguage(const std::string& path);

// The test files that paths name: a file as given, a folder searched (its
// subfolders too, hidden ones left out) for test_*.py, test_*.js and
// test_*.vbs, in name order. False, with why, for a path that is neither.
bool FindTestFiles(const std::vector<std::string>& paths, std::vector<std::string>& files,
                   std::string& why);

// ---- In the child host -------------------------------------------------------------

// Lists the cases of options.listFile, or runs options.caseName of
// options.caseFile in this host, and tells the supervisor. 0 once told.
int RunInChild(const TestOptions& options);

// ---- Golden files ------------------------------------------------------------------

// A case's output as a golden file holds it: its log lines ("// INFO :
// text"), then its return value ("=> value"). Paths of the test's folder are
// written relative to it; addresses and timing figures are blanked.
std::vector<std::string> GoldenLines(const nlohmann::json& log, bool returned,
                                     const std::string& value, const std::string& folder);
// The golden file beside a test file: "test_x.py.expected".
std::string GoldenPath(const std::string& testFile);
// The cases a golden file's text holds, by name, in its order.
std::vector<std::pair<std::string, std::vector<std::string>>> ParseGolden(const std::string& text);
std::string WriteGolden(const std::string& testFile,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& cases);
// A unified diff from expected to actual; empty when they are the same.
std::string UnifiedDiff(const std::vector<std::string>& expected,
                        const std::vector<std::string>& actual);

// ---- The supervisor ----------------------------------------------------------------

// xsisim's test action from the user's side: a child per file lists its
// cases, then a child per case runs it, options.jobs at once; a line per
// case as it ends, then the summary. 0 when every case passed, 1 otherwise,
// 2 for a usage mistake (a path that is not there), 130 after Ctrl-C.
int SuperviseTests(const std::vector<std::string>& args, const TestOptions& options,
                   double globalTimeout, std::ostream& out);

}  // namespace cli

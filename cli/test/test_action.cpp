/*
 * Declares the test action's options and sends a run down one of two paths. The process the user
 * starts goes through Supervise, which lists and runs the cases in child hosts. Each child parses
 * its command line with the same class but goes through Run, which lists one file or runs one
 * case. Both paths read the options that AddOptions bound, so parsing must come first.
 */
#include "test/test_action.h"

#include <iostream>
#include <string>
#include <vector>

#include "test/tests.h"

namespace cli {

// A const at namespace scope is local to its source file unless declared extern first, so the
// header's declaration must stay included above.
const char kTestAbout[] =
    R"TEXT(Run a plug-in's tests written in script: in each
test file (PATH, or test_*.py, test_*.js, test_*.vbs
in the folder PATH), every top-level function whose
name starts with "test" is a case, run in a fresh
child host of its own with the --plugin files loaded
anew (and setup and teardown, if the file has them,
around it). A case fails when it raises, logs an
error, crashes, hangs past --timeout or its output
differs from the golden file (--record writes it).
One line per case, then "N passed, N failed". Exit
status 0 when all pass, 1 otherwise.)TEXT";

namespace {

class TestAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App& app) override {
    // Hidden, before the action: what a child host does for its supervisor.
    app.add_option("--test-list", options_.listFile)->group("");
    // These two work as a pair; when --test-list is given too, the child lists and ignores them.
    app.add_option("--test-file", options_.caseFile)->group("");
    app.add_option("--test-case", options_.caseName)->group("");

    command.add_option("PATH", options_.paths, "Test files, or folders to search for them.")
        ->required();
    // One value per --plugin: otherwise, in "--plugin a.py test_b.py", the option would take the
    // test file as well.
    command
        .add_option("--plugin", options_.plugins,
                    "A plug-in file to load in each case's host, anew.\n"
                    "Repeatable; loaded in order.")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->check(NotAFolder());
    command
        .add_option("--junit", options_.junit,
                    "Also write the results as JUnit XML to FILE: a test\n"
                    "suite per file, a test case per function.")
        ->type_name("FILE")
        ->check(NotAFolder());
    command.add_flag("--json", options_.json,
                     "Print one JSON object a line for each case instead\n"
                     "of text (the summary goes to standard error).");
    // A plain, case-sensitive substring, not a wildcard or regex. A file that is skipped or fails
    // to list is matched by its path alone.
    command
        .add_option("-k", options_.pattern, "Run only the cases whose FILE::NAME holds PATTERN.")
        ->type_name("PATTERN");
    command
        .add_option("--timeout", options_.timeout,
                    "Seconds each step of a case (the file's run, setup,\n"
                    "the case, teardown) may take before it counts as\n"
                    "hung (default: the global --timeout, else 30).")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& v) {
              // An empty string accepts the value. Zero is refused because SuperviseTests takes it
              // as not given; the upper limit keeps deadlines within the clock's range.
              double seconds = 0;
              return ParseDouble(v, seconds) && seconds > 0 && seconds <= 1e6
                         ? std::string()
                         : "--timeout takes a number of seconds above 0, not " + v;
            },
            ""));
    // Cases left out by -k keep their recorded lines, and a run stopped by Ctrl-C records nothing.
    command.add_flag("--record", options_.record,
                     "Write each file's golden file (NAME.expected beside\n"
                     "it: each case's log lines and return value) instead\n"
                     "of comparing with it.");
    command
        .add_option("--jobs", options_.jobs, "Cases run at once, 1 to 256 (default: one per CPU).")
        ->type_name("N")
        ->check(InRange(1, 256));
  }

  // Never finds a mistake; it keeps the global timeout, which Supervise isn't passed, so it must
  // run before Supervise.
  std::string Mistake(const Globals& globals) override {
    globalTimeout_ = globals.timeout;
    return {};
  }

  // A child must answer false, or it would start children of its own.
  bool Supervised(const Globals& globals) const override { return !globals.child; }
  int Supervise(const std::vector<std::string>& args) override {
    return SuperviseTests(args, options_, globalTimeout_, std::cout);
  }

  int Run(InHost&) override {
    if (options_.listFile.empty() && (options_.caseFile.empty() || options_.caseName.empty())) {
      std::cerr << "xsisim: test: a child host needs --test-list, or --test-file and --test-case\n";
      return 2;
    }
    // Returns 0 even for a failed case: the outcome travels to the supervisor as a message.
    return RunInChild(options_);
  }

 private:
  TestOptions options_;
  double globalTimeout_ = 0;
};

}  // namespace

std::unique_ptr<Action> MakeTestAction() { return std::make_unique<TestAction>(); }

}  // namespace cli

#include "check/check_action.h"

#include <iostream>
#include <string>
#include <vector>

#include "check/check.h"
#include "child/supervisor.h"
#include "os/ctrl_c.h"

namespace cli {

const char kCheckAbout[] =
    R"TEXT(Does the plug-in reload cleanly? Load FILE, run CODE
in LANGUAGE, unload it, --cycles times, in a child
host (a crash or hang is a finding); then name each
cause of an unclean reload: the library staying
mapped (and why), threads left running, growth per
cycle of memory or handles, registrations differing
between cycles, names clashing with another plug-in's
or the host's, callbacks missing. Exit status 0 when
clean, 1 with findings.)TEXT";

namespace {

class CheckAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App&) override {
    command.add_option("FILE", options_.file, "The plug-in file.")->required()->check(NotAFolder());
    command.add_option("CODE", options_.code, "Code to run after each load.");
    command.add_option("LANGUAGE", options_.language, "Its language (Python, JScript, ...).");
    command.add_option("--cycles", options_.cycles, "Loads and unloads, 1 to 1000 (default 10).")
        ->type_name("N")
        ->check(InRange(1, 1000));
    command.add_flag("--json", options_.json, "Print the findings as one JSON document.");
    command.add_option("--junit", options_.junit, "Also write the findings as JUnit XML to FILE.")
        ->type_name("FILE")
        ->check(NotAFolder());
  }

  std::string Mistake(const Globals&) override {
    if (!options_.code.empty() && options_.language.empty())
      return "xsisim: check: CODE needs its LANGUAGE (Python, JScript, ...) after it";
    return {};
  }

  bool Supervised(const Globals& globals) const override { return !globals.child; }
  int Supervise(const std::vector<std::string>& args) override {
    return SuperviseCheck(args, options_, std::cout);
  }

  int Run(InHost&) override {
    ctrlc::QuitOnEveryCtrlC();
    CheckOptions options = options_;
    options.going = [] { return !ctrlc::QuitRequested() && !supervisor::ParentGone(); };
    return RunCheckCycles(options) == 0 ? 0 : 1;
  }

 private:
  CheckOptions options_;
};

}  // namespace

std::unique_ptr<Action> MakeCheckAction() { return std::make_unique<CheckAction>(); }

}  // namespace cli

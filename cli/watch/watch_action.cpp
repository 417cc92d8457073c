#include "watch/watch_action.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child/supervisor.h"
#include "os/ctrl_c.h"
#include "watch/watch.h"
#include "xsisim/control.h"

namespace cli {

const char kWatchAbout[] =
    "Reload a plug-in file through Tovarin each time it\n"
    "changes (a rebuild, renamed or copied into place),\n"
    "run CODE in LANGUAGE after each load, and say what\n"
    "changed since the last load, how long the reload\n"
    "took and what it logged. The plug-in loads from a\n"
    "private copy and stays loaded between reloads; the\n"
    "file is never held. Plug-in code that crashes or\n"
    "hangs (past --timeout, 30 s unless given) loses the\n"
    "host; a fresh one takes the next change. Tovarin\n"
    "must be loaded: an installed xsisim loads it, a\n"
    "build tree's takes --plugin .../Tovarin. Stops on\n"
    "Ctrl-C.";

namespace {

using xsisim::Wide;

class WatchAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App& app) override {
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    // Hidden, before the action: a fresh host starts from the file as the
    // lost one last took it (the supervisor's stamp) and goes on numbering.
    app.add_option("--watch-after", after_)
        ->group("")
        ->check(CLI::Validator(
            [](std::string& v) { return IsStamp(v) ? std::string() : "not a stamp: " + v; }, ""));
    app.add_option("--watch-done", done_)->group("")->check(InRange(0, INT32_MAX));

    command.add_option("FILE", file_, "The plug-in file.")->required();
    command.add_option("CODE", code_, "Code to run after each load.");
    command.add_option("LANGUAGE", language_, "Its language (Python, JScript, ...).");
    command
        .add_option("--interval", interval_,
                    "Milliseconds, 10 to 60000, between looks at the file\n"
                    "where the system gives no change events (and, with\n"
                    "them, between looks for a change none told of);\n"
                    "default 250.")
        ->type_name("MS")
        ->check(InRange(10, 60000));
    command
        .add_option("--settle", settle_,
                    "Milliseconds, 0 to 10000, the file must be left\n"
                    "alone after a change event before it is taken;\n"
                    "default 5.")
        ->type_name("MS")
        ->check(InRange(0, 10000));
    command.add_flag("--poll", poll_, "Look at the file every --interval, no change events.");
    command.add_flag("--json", json_,
                     "Print one JSON object a line for each event (a change\n"
                     "seen, a reload, a code run, a lost host) instead of\n"
                     "text. The log stays on standard error.");
    CLI::Option* build = command
                             .add_option("--build", how_.build,
                                         "Run COMMAND (through the shell) when a file under\n"
                                         "the --sources folders changes, and reload only\n"
                                         "after it ends with status 0; shows its error and\n"
                                         "warning lines and their counts. One build at a\n"
                                         "time: a change during one makes one more. Ctrl-C\n"
                                         "during a build stops it; another quits.")
                             ->type_name("COMMAND")
                             ->multi_option_policy(last);
    CLI::Option* sources =
        command
            .add_option("--sources", sources_,
                        "The folders of the sources --build reads, with\n"
                        "their subfolders (hidden ones and those named\n"
                        "build* left out).")
            ->type_name("DIR...")
            ->check(CLI::Validator(
                [](std::string& v) { return IsFolder(v) ? std::string() : v + " is not a folder"; },
                ""));
    build->needs(sources);
    sources->needs(build);
    command.add_flag("--interactive", how_.interactive,
                     "Run each line typed while watching as code in\n"
                     "LANGUAGE against the loaded plug-in.");
    command.add_option("--reloads", reloads_, "Stop after N reloads (default: never).")
        ->type_name("N")
        ->check(InRange(0, INT32_MAX));
  }

  std::string Mistake(const Globals&) override {
    if (how_.interactive && language_.empty())
      return "xsisim: watch --interactive runs typed lines in the watch's LANGUAGE: give one "
             "(watch FILE \"\" JScript --interactive)";
    return {};
  }

  // The watch holds its host in a child that it supervises: plug-in code
  // that crashes or hangs takes the child, and a fresh one goes on.
  bool Supervised(const Globals& globals) const override { return !globals.child; }
  int Supervise(const std::vector<std::string>& args) override {
    how_.reloads = reloads_;
    how_.json = json_;
    for (const std::string& folder : sources_) how_.sources.push_back(Wide(folder));
    return SuperviseWatch(args, how_, std::cout);
  }

  int Run(InHost& host) override {
    WatchOptions options;
    options.file = Wide(file_);
    options.code = Wide(code_);
    options.language = Wide(language_);
    options.intervalMs = interval_;
    options.settleMs = settle_;
    options.poll = poll_;
    options.json = json_;
    options.reloads = reloads_;
    // Ctrl-C between reloads ends the watch; during one it stops the code.
    // A child also ends when its supervisor has gone.
    const bool child = host.globals.child;
    options.wait = [child] {
      return !ctrlc::QuitRequested() && !(child && supervisor::ParentGone());
    };
    if (child) {
      // The supervisor follows the reloads, to start a fresh host where a
      // lost one was.
      options.after = after_;
      options.done = done_;
      options.reloading = [](int number, const std::string& stamp) {
        supervisor::SendToParent(protocol::Reloading{number, stamp});
      };
      options.reloaded = [](int number) { supervisor::SendToParent(protocol::Reloaded{number}); };
      options.waiting = [] { supervisor::SendToParent(protocol::Waiting{}); };
      if (!how_.build.empty() || how_.interactive) {
        // A build's end and the typed lines come from the supervisor.
        supervisor::ReadFromParent();
        options.onOrder = !how_.build.empty();
        options.order = [](WatchOptions::Order& order, std::chrono::milliseconds within) {
          nlohmann::json message;
          if (!supervisor::NextFromParent(message, within)) return false;
          protocol::RunCode code;
          if (protocol::Read(message, code)) {
            order.kind = WatchOptions::Order::Kind::kCode;
            order.code = Wide(code.code);
          } else {
            order.kind = WatchOptions::Order::Kind::kReload;
          }
          return true;
        };
      }
    }
    const int status = RunWatch(options, std::cout);
    if (child) supervisor::SendToParent(protocol::ShuttingDown{});
    return status;
  }

 private:
  std::string file_, code_, language_;
  int interval_ = 250, settle_ = 5, reloads_ = 0;
  bool poll_ = false, json_ = false;
  std::vector<std::string> sources_;
  Supervision how_;  // the supervisor's: --build, --interactive
  std::string after_;
  int done_ = 0;
};

}  // namespace

std::unique_ptr<Action> MakeWatchAction() { return std::make_unique<WatchAction>(); }

}  // namespace cli

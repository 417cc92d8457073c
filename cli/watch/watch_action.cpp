/*
 * Turns the watch command line into settings for one of two roles. A process that is not a child
 * fills a Supervision and hands over to SuperviseWatch; a child fills a WatchOptions and hands
 * over to RunWatch, with callbacks that report its progress to the supervisor and fetch orders
 * from it. Both roles parse the same options, and hidden ones carry what a lost child had reached
 * into the next. AddOptions must come first, then Mistake, which also settles whether a page is
 * served, then Supervise or Run.
 */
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
    "build tree's takes --plugin .../Tovarin. After a\n"
    "crash or a failed reload the last build that loaded\n"
    "cleanly is loaded again. With --serve, a page of the\n"
    "plug-in is live in a browser across reloads. Stops\n"
    "on Ctrl-C.";

namespace {

using xsisim::Wide;

// Option values stay as the narrow strings the parser stored until Supervise or Run converts them
// with Wide, so paths and code have one place of conversion in each role.
class WatchAction : public Action {
 public:
  explicit WatchAction(const LiveParts& live) : live_(live) {}

  void AddOptions(CLI::App& command, CLI::App& app) override {
    // For an option given twice, the later value wins instead of the parser refusing the command
    // line.
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    // Hidden, before the action: a fresh host starts from the file as the
    // lost one last took it (the supervisor's stamp) and goes on numbering.
    app.add_option("--watch-after", after_)
        ->group("")
        ->check(CLI::Validator(
            [](std::string& v) { return IsStamp(v) ? std::string() : "not a stamp: " + v; }, ""));
    // The upper bound keeps the count within the int it is stored in. Run hands it on beside the
    // full --reloads value, not a remainder, since the count goes on over all children.
    app.add_option("--watch-done", done_)->group("")->check(InRange(0, INT32_MAX));
    // Hidden: the folder of the last good builds (kept.h), and the one a
    // fresh host loads first, with the reload that took it.
    app.add_option("--watch-keep", keep_)->group("");
    app.add_option("--watch-good", good_)->group("");
    app.add_option("--watch-good-number", goodNumber_)->group("")->check(InRange(0, INT32_MAX));

    // The three positionals are filled in this order, so a LANGUAGE without CODE needs an empty
    // string in CODE's place.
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
    // The two options require each other: a build without folders would have no change to start
    // it, and folders without a build would have nothing to run.
    build->needs(sources);
    sources->needs(build);
    command.add_flag("--interactive", how_.interactive,
                     "Run each line typed while watching as code in\n"
                     "LANGUAGE against the loaded plug-in.");
    // The value is optional: a bare --serve takes the default string "0", which asks for a free
    // port, while --serve 8080 sets port_ to 8080.
    serve_ = command
                 .add_option("--serve", port_,
                             "Serve the page of a property of the plug-in on\n"
                             "127.0.0.1 at PORT (default: a free one), as page\n"
                             "--serve does, opened again after each reload with\n"
                             "the values set on it kept where they still fit;\n"
                             "an open browser follows. Prints its address.")
                 ->type_name("[PORT]")
                 ->expected(0, 1)
                 ->default_str("0")
                 ->check(InRange(0, 65535));
    command
        .add_option("--property", property_,
                    "The property type whose page --serve shows\n"
                    "(default: the first the plug-in registers).")
        ->type_name("TYPE")
        ->multi_option_policy(last);
    command.add_option("--reloads", reloads_, "Stop after N reloads (default: never).")
        ->type_name("N")
        ->check(InRange(0, INT32_MAX));
  }

  // Returns the message for a combination of options the parser cannot refuse by itself, or an
  // empty string when there is none. It also sets how_.serve, which Supervise and Run rely on.
  std::string Mistake(const Globals&) override {
    if (how_.interactive && language_.empty())
      return "xsisim: watch --interactive runs typed lines in the watch's LANGUAGE: give one "
             "(watch FILE \"\" JScript --interactive)";
    // The option's count decides, not the port: port_ is 0 both when --serve is absent and when it
    // is given bare.
    how_.serve = serve_->count() > 0;
    if (!property_.empty() && !how_.serve)
      return "xsisim: watch --property names the page --serve shows: give --serve too";
    return {};
  }

  // The watch holds its host in a child that it supervises: plug-in code
  // that crashes or hangs takes the child, and a fresh one goes on.
  bool Supervised(const Globals& globals) const override { return !globals.child; }
  // Completes how_, whose build and interactive members the parser wrote directly and whose serve
  // member Mistake set. The args go on unchanged for the child to parse.
  int Supervise(const std::vector<std::string>& args) override {
    how_.reloads = reloads_;
    how_.json = json_;
    how_.file = Wide(file_);
    how_.port = port_;
    how_.live = live_;
    // Appends to how_.sources, so a second call on the same object would list each folder twice.
    for (const std::string& folder : sources_) how_.sources.push_back(Wide(folder));
    return SuperviseWatch(args, how_, std::cout);
  }

  // Fills the settings common to any watch first, then, in a child only, those that need a
  // supervisor at the other end: resuming, the last good build, the live page and orders. Returns
  // RunWatch's status.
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
      // With --watch-done 3, three reloads already count towards --reloads, and numbering goes on
      // from there.
      options.done = done_;
      options.reloading = [](int number, const std::string& stamp) {
        supervisor::SendToParent(protocol::Reloading{number, stamp});
      };
      options.reloaded = [](int number) { supervisor::SendToParent(protocol::Reloaded{number}); };
      options.waiting = [] { supervisor::SendToParent(protocol::Waiting{}); };
      options.keepIn = Wide(keep_);
      options.good = Wide(good_);
      options.goodNumber = goodNumber_;
      // The path leaves as UTF-8 text and comes back to a fresh host through --watch-good, where
      // Wide turns it into a wide string again.
      options.kept = [](int number, const std::wstring& path) {
        supervisor::SendToParent(protocol::Kept{number, xsisim::Utf8(path)});
      };
      options.restoring = [](int number) { supervisor::SendToParent(protocol::Restoring{number}); };
      options.restored = [](bool ok) { supervisor::SendToParent(protocol::Restored{ok}); };
      if (how_.serve) {
        options.serve = true;
        options.property = Wide(property_);
        options.live = live_;
        // Points into the host that Run was given, which outlives the RunWatch call below.
        options.tap = &host.tap;
        options.page = [](const protocol::PageState& state) { supervisor::SendToParent(state); };
        options.answered = [](const protocol::PageAnswer& answer) {
          supervisor::SendToParent(answer);
        };
      }
      // A build's end, the typed lines and the page's requests come from
      // the supervisor.
      supervisor::ReadFromParent();
      // The child never runs the build itself; it only needs to know that there is one, so that a
      // half-finished build's writes to the file do not trigger a reload.
      options.onOrder = !how_.build.empty();
      // Turns the supervisor's next message into an order. When none comes in time it returns
      // false and leaves order untouched.
      options.order = [](WatchOptions::Order& order, std::chrono::milliseconds within) {
        nlohmann::json message;
        if (!supervisor::NextFromParent(message, within)) return false;
        protocol::RunCode code;
        // The message's shape picks the kind: code to run is tried first, then a page request,
        // which must have an "action" key, and what is neither counts as a build's end. Each
        // branch sets kind, so an Order used again does not keep its old one.
        if (protocol::Read(message, code)) {
          order.kind = WatchOptions::Order::Kind::kCode;
          order.code = Wide(code.code);
        } else if (message.is_object() && message.contains("action") &&
                   protocol::Read(message, order.request)) {
          order.kind = WatchOptions::Order::Kind::kPage;
        } else {
          order.kind = WatchOptions::Order::Kind::kReload;
        }
        return true;
      };
    }
    const int status = RunWatch(options, std::cout);
    // Sent after RunWatch has returned, whatever its status, so it marks an orderly end: a host
    // lost during the watch never gets here.
    if (child) supervisor::SendToParent(protocol::ShuttingDown{});
    return status;
  }

 private:
  std::string file_, code_, language_;
  // Run copies these over the defaults in WatchOptions, so changing 250 or 5 there alone has no
  // effect on this action. The help texts repeat both numbers.
  int interval_ = 250, settle_ = 5, reloads_ = 0;
  bool poll_ = false, json_ = false;
  std::vector<std::string> sources_;
  // The child's Run reads build and serve from it too.
  Supervision how_;  // the supervisor's: --build, --interactive, --serve
  std::string after_;
  int done_ = 0;
  std::string keep_, good_;
  int goodNumber_ = 0;
  // Owned by the parser's command and null until AddOptions has run; Mistake dereferences it.
  CLI::Option* serve_ = nullptr;
  // Used on the supervisor's side only, as the server runs there; Run does not pass it on.
  int port_ = 0;
  std::string property_;
  LiveParts live_;
};

}  // namespace

// The action keeps its own LiveParts, so the argument itself need not outlive this call.
std::unique_ptr<Action> MakeWatchAction(const LiveParts& live) {
  return std::make_unique<WatchAction>(live);
}

}  // namespace cli

/*
 * Defines the command-line side of the check action, from its options to the call that starts the
 * cycles. AddOptions binds the words and flags to members, and Mistake turns them into one
 * CheckOptions, returning a message for the first thing it refuses. Both later paths read what
 * Mistake filled in, so it has to run before them. Outside a child, Supervise hands the arguments
 * and options to SuperviseCheck; in a child, Run hooks up the host's log and runs the cycles for
 * one file.
 */
#include "check/check_action.h"

#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "child/supervisor.h"
#include "os/ctrl_c.h"
#include "xsisim/control.h"

namespace cli {

const char kCheckAbout[] =
    R"TEXT(Does the plug-in work and reload cleanly? Load FILE,
run CODE in LANGUAGE, drive every command, property,
page, parameter and button (--level), unload it,
--cycles times, in a child host (a crash or hang is a
finding, and a fresh host goes on); then name each
cause: a crash, hang or exception with its callback,
values and line, the library staying mapped (and
why), threads left running, growth per cycle of
memory or handles, registrations differing between
cycles, names clashing with another plug-in's or the
host's, callbacks missing. Exit status 0 when clean,
1 with findings.)TEXT";

namespace {

// A number from 0 to high, said as the other checks say theirs.
CLI::Validator Figure(double high) {
  return CLI::Validator(
      [high](std::string& v) {
        char* end = nullptr;
        // strtod leaves end at the first character it could not use, so "5x" is refused because
        // *end is 'x'. An empty string would parse as 0 with nothing left over, hence the separate
        // test for it. "nan" fails both comparisons and "inf" exceeds high, so neither gets
        // through.
        const double n = std::strtod(v.c_str(), &end);
        return !v.empty() && !*end && n >= 0 && n <= high
                   ? std::string()
                   : "wants a number of 0 or more, up to " +
                         std::to_string(static_cast<long long>(high)) + ", got \"" + v + "\"";
      },
      "");
}

class CheckAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App& app) override {
    // The words are collected unsorted, since files, CODE and LANGUAGE share one positional
    // option; Mistake splits them afterwards.
    command
        .add_option("FILE", words_,
                    "The plug-in file; more files (.so, .dll) may follow,\n"
                    "each checked in turn; then CODE to run after each\n"
                    "load and its LANGUAGE (Python, JScript, ...).")
        ->required()
        ->check(NotAFolder())
        ->type_name("FILE [FILE...] [CODE [LANGUAGE]]");
    command
        .add_option("--level", options_.drive.level,
                    "1: load and unload only; 2 (default): also drive\n"
                    "every command, property, page, parameter and\n"
                    "button; 3: also seeded random runs (--duration).")
        ->type_name("N")
        ->check(InRange(1, 3));
    command
        .add_option("--seed", seed_,
                    "The seed of the values not fixed by their type\n"
                    "(default: a new one, printed); the same seed\n"
                    "drives the same actions in the same order.")
        ->type_name("N");
    command
        .add_option("--duration", options_.drive.duration,
                    "Level 3: seconds of random runs per cycle\n(default 1).")
        ->type_name("SECONDS")
        ->check(Figure(3600));
    command
        .add_option("--only", options_.drive.only,
                    "Drive only this item, or items of this type\n"
                    "(command, property). Repeatable.")
        ->type_name("ITEM|TYPE");
    command
        .add_option("--skip", options_.drive.skip,
                    "Drive all but this item, or items of this type.\nRepeatable.")
        ->type_name("ITEM|TYPE");
    command
        .add_option("--sanitize", options_.sanitize,
                    "address or undefined: run the plug-in, built with\n"
                    "that sanitizer, under its runtime; each report is a\n"
                    "finding (Linux).")
        ->type_name("NAME");
    // The option writes straight into the Tolerances field, so the default set there stands when
    // the option is not given. The default is repeated in the help text, and the two must be
    // changed together.
    command
        .add_option("--heap-tolerance", options_.tolerances.heap,
                    "Heap growth per cycle that is no finding, in\nbytes (default 16384).")
        ->type_name("BYTES")
        ->check(Figure(1e15));
    command
        .add_option(
            "--resident-tolerance", options_.tolerances.resident,
            "Resident memory growth per cycle that is no\nfinding, in bytes (default 524288).")
        ->type_name("BYTES")
        ->check(Figure(1e15));
    command
        .add_option("--handle-tolerance", options_.tolerances.handles,
                    "Open handles gained per cycle that are no\nfinding (default 0.5).")
        ->type_name("N")
        ->check(Figure(1e15));
    command.add_option("--cycles", options_.cycles, "Loads and unloads, 1 to 1000 (default 10).")
        ->type_name("N")
        ->check(InRange(1, 1000));
    command.add_flag("--json", options_.json, "Print the findings as one JSON document.");
    command.add_option("--junit", options_.junit, "Also write the findings as JUnit XML to FILE.")
        ->type_name("FILE")
        ->check(NotAFolder());
    // Hidden: what the supervisor tells each child host.
    app.add_option("--check-seed", childSeed_)->group("");
    // A position in the list of files counted from 0, which is also the default; Mistake checks it
    // against the number of files.
    app.add_option("--check-file", fileIndex_)->group("");
    app.add_option("--check-skip-action", skipActions_)->group("");
  }

  std::string Mistake(const Globals& globals) override {
    // What a replay must give again before the action.
    std::ostringstream before;
    for (const std::string& plugin : globals.plugins) before << " --plugin " << plugin;
    // A child's own timeout is left out, so only one in force outside a child becomes part of the
    // replay line.
    if (globals.timeout > 0 && !globals.child) before << " --timeout " << globals.timeout;
    // Each piece was written with a leading space, so the first character is dropped: " --timeout
    // 1" becomes "--timeout 1".
    options_.replayOptions = before.str().empty() ? std::string() : before.str().substr(1);
    // Files first, each a plug-in by its extension; then CODE and LANGUAGE.
    std::vector<std::string> rest;
    for (const std::string& word : words_) {
      // The first word is taken as a file whatever its extension. Once one word has gone to rest,
      // the later ones follow it, even those ending in .so. For example, A.so B.dll run() Python
      // gives two files, then the code run() and the language Python.
      if (rest.empty() && (options_.files.empty() || IsPluginFile(word)))
        options_.files.push_back(word);
      else
        rest.push_back(word);
    }
    if (rest.size() > 2)
      return "xsisim: check: after FILE, CODE and LANGUAGE, \"" + rest[2] + "\" was not expected";
    options_.code = rest.size() > 0 ? rest[0] : std::string();
    options_.language = rest.size() > 1 ? rest[1] : std::string();
    if (!options_.code.empty() && options_.language.empty())
      return "xsisim: check: CODE needs its LANGUAGE (Python, JScript, ...) after it";
    // Guards the indexing below; files has at least one entry here because FILE is required.
    if (fileIndex_ >= options_.files.size()) return "xsisim: check: no such file";
    options_.file = options_.files[fileIndex_];
    if (!seed_.empty() || !childSeed_.empty()) {
      // The seed passed to a child wins over --seed.
      const std::string& text = childSeed_.empty() ? seed_ : childSeed_;
      char* end = nullptr;
      options_.drive.seed = std::strtoull(text.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value round, so "-1" would become a huge seed
      // unless refused here. Trailing characters, as in "12x", are caught by *end.
      if (text.empty() || *end || text[0] == '-')
        return "xsisim: check: --seed takes a whole number of 0 or more, not " + text;
      options_.seedGiven = true;
    } else {
      std::random_device random;
      options_.drive.seed = random();
    }
    // An explicit --duration 0 is replaced too, so level 3 has a nonzero time for its random runs.
    if (options_.drive.level >= 3 && options_.drive.duration == 0) options_.drive.duration = 1;
    // Tested before the general check on names, which would otherwise refuse "thread" without
    // giving the reason.
    if (options_.sanitize == "thread")
      return "xsisim: check: --sanitize thread: ThreadSanitizer cannot be preloaded into a host "
             "built without it (it must see every thread from the start); use address or "
             "undefined";
    if (!options_.sanitize.empty() && options_.sanitize != "address" &&
        options_.sanitize != "undefined")
      return "xsisim: check: --sanitize takes address or undefined, not \"" + options_.sanitize +
             "\"";
#if defined(_WIN32)
    if (!options_.sanitize.empty())
      return "xsisim: check: --sanitize: the sanitizers are Linux-only";
#endif
    options_.drive.skipActions.insert(skipActions_.begin(), skipActions_.end());
    return {};
  }

  bool Supervised(const Globals& globals) const override { return !globals.child; }
  int Supervise(const std::vector<std::string>& args) override {
    return SuperviseCheck(args, options_, std::cout);
  }

  int Run(InHost& host) override {
    ctrlc::QuitOnEveryCtrlC();
    // The drive's messages are in its actions' outcomes; the rest is printed.
    host.tap = [](const xsisim::LogEntry& entry) { DriveLogged(entry, xsisim::InPluginCode()); };
    host.hushed = [] { return Driving(); };
    // A copy takes the going callback, leaving the member as Mistake set it.
    CheckOptions options = options_;
    // Either a Ctrl-C or the loss of the supervisor stops the cycles, so a child does not go on
    // working for a parent that has ended.
    options.going = [] { return !ctrlc::QuitRequested() && !supervisor::ParentGone(); };
    return RunCheckCycles(options) == 0 ? 0 : 1;
  }

 private:
  // Looks only at what follows the last dot, in any letter case: X.SO counts, but libx.so.1 does
  // not, as its extension is "1".
  static bool IsPluginFile(const std::string& word) {
    const size_t dot = word.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = word.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "so" || ext == "dll";
  }

  // The parser keeps references to these members, so the action must outlive the parsing.
  CheckOptions options_;
  std::vector<std::string> words_, skipActions_;
  std::string seed_, childSeed_;
  size_t fileIndex_ = 0;
};

}  // namespace

std::unique_ptr<Action> MakeCheckAction() { return std::make_unique<CheckAction>(); }

}  // namespace cli

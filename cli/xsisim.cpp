// xsisim: runs the simulated host from a terminal.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "ctrl_c.h"
#include "page_child.h"
#include "page_server.h"
#include "page_session.h"
#include "page_views.h"
#include "printable.h"
#include "shape.h"
#include "supervisor.h"
#include "watch.h"
#include "xsi.h"
#include "xsisim/control.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

using xsisim::Utf8;
using xsisim::Wide;

// The folder the program runs from.
std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return n > 0 && n < 32768 ? std::filesystem::path(std::wstring(buffer, n)).parent_path()
                            : std::filesystem::path();
#else
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

// ---- What the help says ------------------------------------------------------

const char kAbout[] =
    R"TEXT(Runs the simulated XSI host: loads plug-ins, runs their commands and script
code, and works a property page from the terminal. Every message of the host
log goes to standard error with its severity; a command's return value goes to
standard output.

Options come before the action (only --actions may also follow "page", where
the page's own options go), and are applied in this order: preferences and
languages, plug-ins, code.)TEXT";

const char kRunAbout[] =
    R"TEXT(Run a registered command by name or scripting name
and print its return value. Arguments are typed as
written: true/false are booleans, whole numbers are
integers, anything else a string. Force a type with
s:TEXT, b:true, i:42, d:1.5; "empty:" passes an empty
value, which takes the argument's default. A whole
number beyond 32 bits stays text. A word starting
with "--" is refused (an option goes before the
action): write s:--word to pass it. More arguments
than the command declares are refused. Command names
ignore letter case.)TEXT";

const char kPageAbout[] =
    R"TEXT(Open a property page (default TovarinProp: through the
Tovarin command with an empty path, as a user would)
and take page actions from standard input or
--actions: set NAME VALUE (set NAME <<END, then lines
up to END, for several), press BUTTON, show, help,
quit; or serve it to a browser with --serve.)TEXT";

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

const char kDiffAbout[] =
    R"TEXT(Compare two builds of a plug-in: its name and version,
each command's arguments (names, defaults, order) and
return value, each property's parameters (script
name, type, default, capabilities). Each change is
compatible or breaking; exit status 1 when any
breaks callers.)TEXT";

const char kFooter[] =
    R"TEXT(Each action has its own help: xsisim run --help, xsisim page --help,
xsisim watch --help, xsisim check --help, xsisim diff --help.
The objects scripts see: docs/scripting.md, "The scripting model".

Ctrl-C interrupts the script code that runs; while none runs, it quits
(the plug-ins are unloaded as at the end).

Plug-in code that crashes (a fatal signal or, on Windows, an unhandled
exception in a callback, a load or unload, or a script run) is reported on
standard error: the code that ran, the calls above it, the fault and a
backtrace with source lines where the plug-in has debug information.

Exit status: 0 on success; 1 when a plug-in named with --plugin failed to
load, the command or the page failed, or the script raised (with --strict,
also when an error was logged); n when a Python script called sys.exit(n); 2
on a usage error; 70 when plug-in code crashed; 124 when plug-in code ran
past --timeout; 130 when Ctrl-C quit.

An installed xsisim starts with Tovarin loaded (from its installation's
plug-ins folder); a build tree's xsisim takes it with --plugin.

Example:
  xsisim run Tovarin ./TovarinSample.so \
         "Application.LogMessage('hello')" Python true)TEXT";

// CLI11's layout with the usage line first, as man pages have it, each
// action shown with its arguments, and an option's left column its names and
// the name of its value, nothing more.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    const std::string footer = make_footer(app);
    return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
           make_groups(app, mode) + make_subcommands(app, mode) +
           (footer.empty() ? std::string() : "\n" + footer);
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::string name = sub->get_name();
    for (const CLI::Option* opt :
         sub->get_options([](const CLI::Option* o) { return o->get_positional(); }))
      name += " " + make_option_usage(opt);
    std::ostringstream out;
    CLI::detail::format_help(out, name, sub->get_description(), get_column_width());
    return out.str();
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    const bool value = !opt->get_positional() && opt->get_type_size() != 0;
    return value ? " " + opt->get_type_name() : std::string();
  }
};

// ---- Arguments -----------------------------------------------------------------

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> out;
#if defined(_WIN32)
  // The ANSI argv loses characters outside the code page; paths need them all.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) out.push_back(Utf8(wide[i]));
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  return out;
}

// Reads the whole text as a number of that kind; false when any of it is not.
bool ParseLong(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}
bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// A command's argument as a value, typed as written (see "run --help").
// Empty, or what a forced type wants when it does not fit the text.
std::string TypedValue(const std::string& text, XSI::CValue& out) {
  const std::string rest = text.size() >= 2 ? text.substr(2) : std::string();
  long long whole = 0;
  double real = 0;
  auto refuse = [&](const char* what) { return "\"" + text + "\" is not " + what; };
  if (text.rfind("s:", 0) == 0) {
    out = XSI::CValue(Wide(rest).c_str());
  } else if (text.rfind("b:", 0) == 0) {
    if (rest != "true" && rest != "false") return refuse("b:true or b:false");
    out = XSI::CValue(rest == "true");
  } else if (text.rfind("i:", 0) == 0) {
    if (!ParseLong(rest, whole) || whole < INT32_MIN || whole > INT32_MAX)
      return refuse("a 32-bit integer");
    out = XSI::CValue(static_cast<int>(whole));
  } else if (text.rfind("d:", 0) == 0) {
    if (!ParseDouble(rest, real)) return refuse("a number");
    out = XSI::CValue(real);
  } else if (text == "empty:") {
    out = XSI::CValue();
  } else if (text == "true" || text == "false") {
    out = XSI::CValue(text == "true");
  } else if (text.find_first_not_of("+-0123456789") == std::string::npos &&
             ParseLong(text, whole) && whole >= INT32_MIN && whole <= INT32_MAX) {
    out = XSI::CValue(static_cast<int>(whole));
  } else {
    // Anything else, a whole number too large for 32 bits included, is text.
    out = XSI::CValue(Wide(text).c_str());
  }
  return {};
}

bool IsFolder(const std::string& path) {
  std::error_code error;
#if defined(_WIN32)
  return std::filesystem::is_directory(std::filesystem::path(Wide(path)), error);
#else
  return std::filesystem::is_directory(std::filesystem::path(path), error);
#endif
}

std::string ScriptLanguage(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  if (ext == ".py") return "Python";
  if (ext == ".js") return "JScript";
  if (ext == ".vbs") return "VBScript";
  return "";
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What the command line asks for.
struct Request {
  std::vector<std::string> plugins, prefs, pretend;
  std::string languages;       // as given: names between commas
  bool haveLanguages = false;  // --languages given, even as an empty list
  std::string userPath, script, code, language;
  bool haveCode = false, trace = false, quiet = false, strict = false;
  bool noInstalled = false;  // start with no plug-ins from the folders
  std::string action;        // "run", "page", "plugins", "watch", "check", "diff" or none
  std::string command;
  std::vector<std::string> commandArgs;
  std::string pageType = "TovarinProp";
  std::string actions;  // the page's actions file; empty for standard input
  std::string watchFile, watchCode, watchLanguage;
  int watchInterval = 250, watchSettle = 5, watchReloads = 0;
  bool watchPoll = false, watchJson = false, watchInteractive = false;
  std::string watchBuild;  // run on a change of the sources
  std::vector<std::string> watchSources;
  bool privateCopies = false;  // load each plug-in from a private copy
  CheckOptions check;
  std::string diffOld, diffNew;
  PageViews views;     // the page's drawing, screenshot and live page
  double timeout = 0;  // seconds a call into plug-in code may take; 0: any
  // A supervised child (supervisor.h) of a watch or a live page; a fresh
  // watch starts from the file as the lost host last took it.
  bool child = false;
  std::string watchAfter;
  int watchDone = 0;
};

// A supervised child's call timeout when none is given: a hang ends the
// child, not the session.
constexpr double kChildTimeout = 30;

// Parses the arguments into the request. False when the host should not
// run: the help or the mistake is printed and status is the exit status.
bool Parse(const std::vector<std::string>& args, Request& r, int& status) {
  CLI::App app(kAbout, "xsisim");
  auto help = std::make_shared<HelpFormatter>();
  help->column_width(25);
  help->label("SUBCOMMAND", "ACTION [ARGUMENTS...]");
  help->label("Positionals", "Arguments");
  app.formatter(help);
  app.set_help_flag("-h,--help", "Show this help.");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "xsisim: " + Printable(e.what()) + " (see --help)\n";
  });
  // A folder opens on some systems and reads as nothing: a session or a
  // script that quietly does nothing.
  const CLI::Validator notAFolder(
      [](std::string& v) { return IsFolder(v) ? v + " is a folder, not a file" : std::string(); },
      "");
  // A single-valued option given twice takes the last, as it always has.
  const auto last = CLI::MultiOptionPolicy::TakeLast;

  app.add_option("--plugin", r.plugins, "Load a plug-in file. Repeatable; loaded in order.")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_option("--pref", r.prefs,
                 "Set a host preference, e.g.\n"
                 "--pref \"scripting.language=Python ActiveX Scripting Engine\"")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& v) {
            return v.find('=') == std::string::npos || v[0] == '='
                       ? "wants KEY=VALUE, got \"" + v + "\""
                       : std::string();
          },
          ""));
  CLI::Option* languages = app.add_option("--languages", r.languages,
                                          "Exactly these script languages are installed (names as\n"
                                          "the host spells them: Python, JScript, VBScript,\n"
                                          "PerlScript; letter case aside). Those without an\n"
                                          "engine in this build have their code recorded.")
                               ->type_name("A,B,...")
                               ->multi_option_policy(last);
  app.add_option("--pretend-language", r.pretend,
                 "Also count language N as installed (its code is\n"
                 "recorded, not run). Repeatable.")
      ->type_name("N")
      ->allow_extra_args(false);
  app.add_option("--user-path", r.userPath, "The user installation folder (default ~/.xsisim).")
      ->type_name("DIR")
      ->multi_option_policy(last);
  app.add_option("--script", r.script,
                 "Run a script file after the plug-ins load; the\n"
                 "language comes from the extension (.py Python,\n"
                 ".js JScript, .vbs VBScript).")
      ->type_name("FILE")
      ->multi_option_policy(last)
      ->check(notAFolder)
      ->check(CLI::Validator(
          [](std::string& v) {
            return ScriptLanguage(v).empty() ? "the extension must be .py, .js or .vbs" : "";
          },
          ""));
  CLI::Option* code = app.add_option("-c", r.code, "Run a snippet of code after the plug-ins load.")
                          ->type_name("CODE")
                          ->multi_option_policy(last);
  CLI::Option* language =
      app.add_option("--language", r.language, "The language of -c (Python, JScript, ...).")
          ->type_name("NAME")
          ->multi_option_policy(last);
  code->needs(language);
  std::string actionsBefore;
  CLI::Option* actionsFirst = app.add_option("--actions", actionsBefore,
                                             "For the page action: read actions from FILE\n"
                                             "instead of standard input.")
                                  ->type_name("FILE")
                                  ->multi_option_policy(last)
                                  ->check(notAFolder);
  app.add_flag("--private-copies", r.privateCopies,
               "Load each plug-in from a private copy beside its\n"
               "file (.~NAME.PID-N.EXT, deleted at its unload), so\n"
               "the file is never held: it may be rewritten or\n"
               "replaced while loaded (on Windows, written at all).\n"
               "The plug-in and the log still see the file's name.\n"
               "watch always does this.");
  app.add_flag("--trace", r.trace, "Print the trace of seam calls at the end.");
  app.add_flag("-q,--quiet", r.quiet, "Print only warnings and errors of the log.");
  app.add_flag("--no-installed-plugins", r.noInstalled,
               "Start with no plug-ins: load none of those in the\n"
               "installation folders' Application/Plugins.");
  app.add_flag("--strict", r.strict,
               "Exit with 1 when any message of error severity was\n"
               "logged, even if every step succeeded.");
  app.add_option("--timeout", r.timeout,
                 "Bound every call into plug-in code and every script\n"
                 "run to SECONDS: past it, report the code still\n"
                 "running and exit with 124.")
      ->type_name("SECONDS")
      ->multi_option_policy(last)
      ->check(CLI::Validator(
          [](std::string& v) {
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            return end && *end == '\0' && seconds > 0 && seconds <= 1e6
                       ? std::string()
                       : "--timeout takes a number of seconds above 0, not " + v;
          },
          ""));

  // Hidden: how the supervising xsisim starts its child.
  app.add_flag("--child", r.child)->group("");
  app.add_option("--watch-after", r.watchAfter)
      ->group("")
      ->check(CLI::Validator(
          [](std::string& v) { return IsStamp(v) ? std::string() : "not a stamp: " + v; }, ""));
  // A whole number in a range, said in words (CLI11's own checks print their
  // tags, "INT in [10 - 60000]", in the help).
  const auto inRange = [](long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& v) {
          long long n = 0;
          return ParseLong(v, n) && n >= low && n <= high
                     ? std::string()
                     : "wants a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", got \"" + v + "\"";
        },
        "");
  };
  app.add_option("--watch-done", r.watchDone)->group("")->check(inRange(0, INT32_MAX));

  CLI::App* run = app.add_subcommand("run", kRunAbout);
  run->add_option("COMMAND", r.command, "A command's name or scripting name.")->required();
  run->add_option("ARG", r.commandArgs, "Its arguments, typed as written.")
      ->check(CLI::Validator(
          [](std::string& v) {
            XSI::CValue unused;
            return TypedValue(v, unused);
          },
          ""));
  // Everything after the command's name is an argument, "-1" too (a word
  // starting with "--" there is refused after the parse).
  run->positionals_at_end();

  CLI::App* page = app.add_subcommand("page", kPageAbout);
  page->add_option("TYPE", r.pageType, "The property type (default TovarinProp).");
  std::string actionsAfter;
  CLI::Option* actionsLast = page->add_option("--actions", actionsAfter,
                                              "Read actions from FILE instead of standard input.")
                                 ->type_name("FILE")
                                 ->multi_option_policy(last)
                                 ->check(notAFolder);
  page->add_option("--html", r.views.html,
                   "Write the page's HTML drawing to FILE, again\nafter each action.")
      ->type_name("FILE")
      ->multi_option_policy(last);
  page->add_option("--png", r.views.png,
                   "At the end, a screenshot of the drawing to FILE\n"
                   "(PNG, through headless Chromium).")
      ->type_name("FILE")
      ->multi_option_policy(last);
  CLI::Option* serve = page->add_option("--serve", r.views.port,
                                        "Serve the live page on 127.0.0.1 at PORT (default:\n"
                                        "a free one) instead of reading actions; prints\n"
                                        "its address. Its quit button or Ctrl-C stops it.")
                           ->type_name("[PORT]")
                           ->expected(0, 1)
                           ->default_str("0")
                           ->check(CLI::Validator(
                               [](std::string& v) {
                                 long long port = 0;
                                 return ParseLong(v, port) && port >= 0 && port <= 65535
                                            ? std::string()
                                            : "wants a port number, got \"" + v + "\"";
                               },
                               ""));

  CLI::App* plugins = app.add_subcommand("plugins", "List the loaded plug-ins and their items.");
  CLI::App* watch = app.add_subcommand("watch",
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
                                       "Ctrl-C.");
  watch->add_option("FILE", r.watchFile, "The plug-in file.")->required();
  watch->add_option("CODE", r.watchCode, "Code to run after each load.");
  watch->add_option("LANGUAGE", r.watchLanguage, "Its language (Python, JScript, ...).");
  watch
      ->add_option("--interval", r.watchInterval,
                   "Milliseconds, 10 to 60000, between looks at the file\n"
                   "where the system gives no change events (and, with\n"
                   "them, between looks for a change none told of);\n"
                   "default 250.")
      ->type_name("MS")
      ->check(inRange(10, 60000));
  watch
      ->add_option("--settle", r.watchSettle,
                   "Milliseconds, 0 to 10000, the file must be left\n"
                   "alone after a change event before it is taken;\n"
                   "default 5.")
      ->type_name("MS")
      ->check(inRange(0, 10000));
  watch->add_flag("--poll", r.watchPoll, "Look at the file every --interval, no change events.");
  watch->add_flag("--json", r.watchJson,
                  "Print one JSON object a line for each event (a change\n"
                  "seen, a reload, a code run, a lost host) instead of\n"
                  "text. The log stays on standard error.");
  CLI::Option* build = watch
                           ->add_option("--build", r.watchBuild,
                                        "Run COMMAND (through the shell) when a file under\n"
                                        "the --sources folders changes, and reload only\n"
                                        "after it ends with status 0; shows its error and\n"
                                        "warning lines and their counts. One build at a\n"
                                        "time: a change during one makes one more. Ctrl-C\n"
                                        "during a build stops it; another quits.")
                           ->type_name("COMMAND")
                           ->multi_option_policy(last);
  CLI::Option* sources =
      watch
          ->add_option("--sources", r.watchSources,
                       "The folders of the sources --build reads, with\n"
                       "their subfolders (hidden ones and those named\n"
                       "build* left out).")
          ->type_name("DIR...")
          ->check(CLI::Validator(
              [](std::string& v) { return IsFolder(v) ? std::string() : v + " is not a folder"; },
              ""));
  build->needs(sources);
  sources->needs(build);
  watch->add_flag("--interactive", r.watchInteractive,
                  "Run each line typed while watching as code in\n"
                  "LANGUAGE against the loaded plug-in.");
  watch->add_option("--reloads", r.watchReloads, "Stop after N reloads (default: never).")
      ->type_name("N")
      ->check(inRange(0, INT32_MAX));
  CLI::App* check = app.add_subcommand("check", kCheckAbout);
  check->add_option("FILE", r.check.file, "The plug-in file.")->required()->check(notAFolder);
  check->add_option("CODE", r.check.code, "Code to run after each load.");
  check->add_option("LANGUAGE", r.check.language, "Its language (Python, JScript, ...).");
  check->add_option("--cycles", r.check.cycles, "Loads and unloads, 1 to 1000 (default 10).")
      ->type_name("N")
      ->check(inRange(1, 1000));
  check->add_flag("--json", r.check.json, "Print the findings as one JSON document.");
  check->add_option("--junit", r.check.junit, "Also write the findings as JUnit XML to FILE.")
      ->type_name("FILE")
      ->check(notAFolder);
  CLI::App* diff = app.add_subcommand("diff", kDiffAbout);
  diff->add_option("OLD", r.diffOld, "The earlier build's file.")->required()->check(notAFolder);
  diff->add_option("NEW", r.diffNew, "The later build's file.")->required()->check(notAFolder);
  for (CLI::App* action : {run, page, plugins, watch, check, diff}) action->group("Actions");
  app.require_subcommand(0, 1);
  // Only the whole program's help ends with it.
  app.footer(kFooter);

  // Nothing asked: what could be asked, as a usage mistake.
  if (args.empty()) {
    std::cerr << app.help();
    status = 2;
    return false;
  }
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // "run --bogus": run has no options but --help, so the word it took for
    // one is the mistake, not the missing command.
    if (run->parsed() && r.command.empty() && !run->remaining().empty()) {
      std::cerr << "xsisim: run: " << Printable(run->remaining().front())
                << " is not an option of run; options go before the action, the command's "
                   "name right after it (see xsisim run --help)\n";
      status = 2;
      return false;
    }
    // The help asked for, or the mistake on standard error.
    status = app.exit(e) == 0 ? 0 : 2;
    // A page option given before the action: say where it goes.
    for (const std::string& arg : args) {
      if (arg == "page") break;
      if (arg == "--html" || arg == "--png" || arg == "--serve") {
        std::cerr << "xsisim: " << arg << " is an option of the page action: it goes after "
                  << "\"page\" (xsisim page " << arg << " ...)\n";
        break;
      }
    }
    return false;
  }
  // After the command's name everything is an argument, "-1" too; but a
  // word like --quiet there is an option put in the wrong place, not code
  // to pass: refused, with the way to pass it if it was meant.
  for (const std::string& arg : r.commandArgs)
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
      std::cerr << "xsisim: run: " << Printable(arg)
                << " after the command's name: options go before the action; to pass it as an "
                   "argument, write s:"
                << Printable(arg) << "\n";
      status = 2;
      return false;
    }
  if (r.watchInteractive && r.watchLanguage.empty()) {
    std::cerr << "xsisim: watch --interactive runs typed lines in the watch's LANGUAGE: give "
                 "one (watch FILE \"\" JScript --interactive)\n";
    status = 2;
    return false;
  }
  if (!r.check.code.empty() && r.check.language.empty()) {
    std::cerr << "xsisim: check: CODE needs its LANGUAGE (Python, JScript, ...) after it\n";
    status = 2;
    return false;
  }
  r.haveLanguages = languages->count() > 0;
  r.haveCode = code->count() > 0;
  for (const CLI::App* action : app.get_subcommands()) r.action = action->get_name();
  // The later one wins: after "page" it is nearer the action it is for.
  if (actionsFirst->count()) r.actions = actionsBefore;
  if (actionsLast->count()) r.actions = actionsAfter;
  r.views.serve = serve->count() > 0;
  if (r.views.serve && !r.actions.empty()) {
    std::cerr << "xsisim: --serve takes its actions from the browser, not --actions (see --help)\n";
    status = 2;
    return false;
  }
  // The screenshot is a PNG file in a folder that is there, taken when a
  // session ends: refused before the host starts, with the reason.
  if (!r.views.png.empty()) {
    const std::filesystem::path png = std::filesystem::u8path(r.views.png);
    std::string extension = png.extension().u8string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::filesystem::path folder =
        png.has_parent_path() ? png.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::string why;
    if (r.views.serve)
      why =
          "the live page takes no screenshot (it ends when its user says so); use --html "
          "for its drawing";
    else if (extension != ".png")
      why = "a screenshot is written as PNG: give a file name ending in .png, not " +
            Printable(png.filename().u8string());
    else if (!std::filesystem::is_directory(folder, error))
      why = "the folder " + Printable(folder.u8string()) + " does not exist";
    if (!why.empty()) {
      std::cerr << "xsisim: --png " << Printable(r.views.png) << ": " << why << "\n";
      status = 2;
      return false;
    }
  }
  return true;
}

// ---- Running -------------------------------------------------------------------

std::string Hex(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", code);
  return buffer;
}

std::string Text(const XSI::CString& text) { return Utf8(text.GetWideString()); }

// Opens a file by its UTF-8 name, whatever the code page on Windows.
bool Open(const std::string& path, std::ifstream& in) {
#if defined(_WIN32)
  in.open(Wide(path).c_str(), std::ios::binary);
#else
  in.open(path, std::ios::binary);
#endif
  return in.is_open();
}

void ListPlugins(std::ostream& out) {
  const XSI::CRefArray plugins = XSI::Application().GetPlugins();
  if (plugins.GetCount() == 0) out << "No plug-ins are loaded (give one with --plugin FILE).\n";
  for (long i = 0; i < plugins.GetCount(); ++i) {
    const XSI::Plugin plugin(plugins[i]);
    long major = 0, minor = 0;
    plugin.GetVersion(major, minor);
    out << Printable(Text(plugin.GetName())) << "  " << major << "." << minor << "  "
        << Printable(Text(plugin.GetFilename())) << "\n";
    const XSI::CRefArray items = plugin.GetItems();
    for (long j = 0; j < items.GetCount(); ++j) {
      const XSI::PluginItem item(items[j]);
      out << "    " << Printable(Text(item.GetType())) << " " << Printable(Text(item.GetName()))
          << "\n";
    }
  }
}

// The shape of a plug-in file: loaded, read, unloaded. False when it did not
// load (the log says why).
bool ShapeOf(const std::string& file, shape::Plugin& out) {
  XSI::Application app;
  const XSI::Plugin plugin = app.LoadPlugin(Wide(file).c_str());
  if (!plugin.IsValid()) {
    std::cerr << "xsisim: diff: " << Printable(file) << " did not load (see the log)\n";
    return false;
  }
  out = shape::Take(plugin);
  app.UnloadPlugin(plugin.GetFilename());
  return true;
}

// diff OLD NEW: each change, breaking ones first; 1 when any breaks callers.
int Diff(const std::string& oldFile, const std::string& newFile, std::ostream& out) {
  shape::Plugin before, after;
  if (!ShapeOf(oldFile, before) || !ShapeOf(newFile, after)) return 1;
  const std::vector<shape::Change> changes = shape::Compare(before, after);
  out << "diff: " << Printable(before.name + " " + before.version) << " (" << Printable(oldFile)
      << ") -> " << Printable(after.name + " " + after.version) << " (" << Printable(newFile)
      << ")\n";
  if (changes.empty()) {
    out << "no change in name, version, items, arguments or parameters\n";
    return 0;
  }
  for (const bool breaking : {true, false}) {
    bool any = false;
    for (const shape::Change& change : changes) {
      if (change.breaking != breaking) continue;
      if (!any) out << (breaking ? "breaking:\n" : "compatible:\n");
      any = true;
      out << "  " << Printable(change.text) << "\n";
    }
  }
  return shape::AnyBreaking(changes) ? 1 : 0;
}

// Tovarin's page as a user opens it: the command with no file; any other
// type is added to the scene and its page opened.
xsisim::Page OpenPage(const std::wstring& type) {
  if (type == L"TovarinProp" && xsisim::FindCommand(L"Tovarin").IsValid()) {
    const xsisim::CommandRun run = xsisim::RunCommand(L"Tovarin", XSI::CValueArray());
    return run.pagesOpened.empty() ? xsisim::Page() : xsisim::Page::Find(run.pagesOpened.front());
  }
  const XSI::Property property =
      XSI::Application().GetActiveSceneRoot().AddProperty(type.c_str(), false, type.c_str());
  return property.IsValid() ? xsisim::Page::Open(property.GetRef()) : xsisim::Page();
}

// The action's part of the run; the exit status it adds.
// The page action with its views: the live page when asked, else the text
// session, the drawing written after each of its actions and the screenshot
// taken when it ends. The exit status.
int WorkPage(xsisim::Page page, const PageViews& views, std::istream& in, bool interactive,
             LogTap& tap) {
  // The live page's host, in the child its server supervises.
  if (views.serve) return ServePageChild(page, views, in, std::cout, std::cerr, tap);
  bool drawn = true;
  auto draw = [&] {
    // One complaint about a file that cannot be written is enough.
    if (drawn && !views.html.empty()) drawn = WriteDrawing(page, views.html, std::cerr);
  };
  draw();
  int status = RunPageSession(page, in, std::cout, interactive, draw);
  if (!views.png.empty() && !Screenshot(page, views.png, std::cerr)) status = 1;
  return drawn ? status : 1;
}

int RunAction(const Request& r, std::streambuf* actions, LogTap& tap) {
  if (r.action == "run") {
    XSI::CValueArray values;
    for (const std::string& arg : r.commandArgs) {
      XSI::CValue value;
      TypedValue(arg, value);  // checked as the arguments were parsed
      values.Add(value);
    }
    // More arguments than the command declares would be dropped unseen.
    const XSI::Command declared(xsisim::FindCommand(Wide(r.command)));
    if (declared.IsValid() && values.GetCount() > declared.GetArguments().GetCount()) {
      const long count = declared.GetArguments().GetCount();
      std::cerr << "xsisim: run: " << Printable(r.command) << " takes " << count
                << (count == 1 ? " argument" : " arguments") << "; " << values.GetCount()
                << " were given (see xsisim run --help)\n";
      return 2;
    }
    const xsisim::CommandRun run = xsisim::RunCommand(Wide(r.command), values);
    if (!run.value.IsEmpty()) std::cout << PrintableLines(Text(run.value.GetAsText())) << "\n";
    if (run.status.Succeeded()) return 0;
    std::cerr << "xsisim: " << Printable(r.command) << " failed (" << Hex(run.status.GetCode())
              << ")\n";
    // The usual reason: the plug-in that registers it was not given.
    if (!xsisim::FindCommand(Wide(r.command)).IsValid() &&
        XSI::CString(Wide(r.command).c_str()).IsEqualNoCase(L"Tovarin"))
      std::cerr << "xsisim: Tovarin is not loaded; give its file with --plugin, e.g. --plugin "
                   "build/default/bin/Tovarin"
#if defined(_WIN32)
                   ".dll"
#else
                   ".so"
#endif
                   "\n";
    return 1;
  }
  if (r.action == "page") {
    const xsisim::Page page = OpenPage(Wide(r.pageType));
    if (!page.IsOpen()) {
      std::cerr << "xsisim: could not open a page of " << Printable(r.pageType) << "\n";
      if (!xsisim::FindPropertyType(Wide(r.pageType)).IsValid())
        std::cerr << "xsisim: no loaded plug-in registers the property type "
                  << Printable(r.pageType) << "; give its file with --plugin FILE\n";
      return 1;
    }
    std::cout << PrintableLines(Utf8(page.Render())) << std::flush;
    const bool interactive = r.actions.empty() && isatty(fileno(stdin)) != 0;
    std::istream in(actions);
    return WorkPage(page, r.views, in, interactive, tap) ? 1 : 0;
  }
  if (r.action == "plugins") ListPlugins(std::cout);
  if (r.action == "check") {
    ctrlc::QuitOnEveryCtrlC();
    CheckOptions options = r.check;
    options.going = [] { return !ctrlc::QuitRequested() && !supervisor::ParentGone(); };
    return RunCheckCycles(options) == 0 ? 0 : 1;
  }
  if (r.action == "diff") return Diff(r.diffOld, r.diffNew, std::cout);
  if (r.action == "watch") {
    WatchOptions options;
    options.file = Wide(r.watchFile);
    options.code = Wide(r.watchCode);
    options.language = Wide(r.watchLanguage);
    options.intervalMs = r.watchInterval;
    options.settleMs = r.watchSettle;
    options.poll = r.watchPoll;
    options.json = r.watchJson;
    options.reloads = r.watchReloads;
    // Ctrl-C between reloads ends the watch; during one it stops the code.
    // A child also ends when its supervisor has gone.
    const bool child = r.child;
    auto going = [child] {
      return !ctrlc::QuitRequested() && !(child && supervisor::ParentGone());
    };
    options.wait = going;
    if (child) {
      // The supervisor follows the reloads, to start a fresh host where a
      // lost one was.
      using nlohmann::json;
      options.after = r.watchAfter;
      options.done = r.watchDone;
      options.reloading = [](int number, const std::string& stamp) {
        supervisor::SendToParent({{"reload", number}, {"stamp", stamp}});
      };
      options.reloaded = [](int number) { supervisor::SendToParent({{"reloaded", number}}); };
      options.waiting = [] { supervisor::SendToParent({{"waiting", true}}); };
      if (!r.watchBuild.empty() || r.watchInteractive) {
        // A build's end and the typed lines come from the supervisor.
        supervisor::ReadFromParent();
        options.onOrder = !r.watchBuild.empty();
        options.order = [](WatchOptions::Order& order, std::chrono::milliseconds within) {
          json message;
          if (!supervisor::NextFromParent(message, within)) return false;
          if (message.contains("code") && message["code"].is_string()) {
            order.kind = WatchOptions::Order::Kind::kCode;
            order.code = Wide(message["code"].get<std::string>());
          } else {
            order.kind = WatchOptions::Order::Kind::kReload;
          }
          return true;
        };
      }
    }
    const int status = RunWatch(options, std::cout);
    if (child) supervisor::SendToParent({{"over", true}});
    return status;
  }
  return 0;
}

// Sets the host up as asked, runs the code and the action; the exit status.
int Run(const Request& r, const std::string& scriptText, std::streambuf* actions) {
  const bool quiet = r.quiet;
  int errors = 0;
  // While the host shuts down, its own record of each unload is left out;
  // what the plug-ins say as they go, and every warning and error, is shown.
  bool shuttingDown = false;
  // The live page's host tells its server each message as it comes.
  LogTap tap;
  xsisim::SetLogSink([quiet, &errors, &shuttingDown, &tap](const xsisim::LogEntry& e) {
    if (tap) tap(e);
    if (e.severity == XSI::siErrorMsg) ++errors;
    if (quiet && e.severity > XSI::siWarningMsg) return;
    if (shuttingDown && e.severity > XSI::siWarningMsg && !xsisim::InPluginCode()) return;
    std::cerr << "// " << SeverityName(e.severity) << " : " << Printable(Utf8(e.text)) << "\n";
  });
  xsisim::EnableTrace(r.trace);
  if (!r.userPath.empty()) xsisim::SetInstallationPath(XSI::siUserPath, Wide(r.userPath));
  for (const std::string& p : r.prefs) {
    const size_t eq = p.find('=');
    xsisim::SetPreference(Wide(p.substr(0, eq)), XSI::CValue(Wide(p.substr(eq + 1)).c_str()));
  }
  if (r.haveLanguages) {
    std::vector<std::wstring> list;
    std::istringstream names(r.languages);
    for (std::string name; std::getline(names, name, ',');)
      if (!Trim(name).empty()) list.push_back(Wide(Trim(name)));
    xsisim::SetInstalledLanguages(list);
  }
  for (const std::string& name : r.pretend) xsisim::PretendInstalled(Wide(name), true);
  if (r.privateCopies) xsisim::LoadPrivateCopies(true);

  // Each step starts only while no Ctrl-C asked to quit and no script asked
  // to end (sys.exit).
  int exitStatus = 0;
  const auto go = [&exitStatus] {
    return !ctrlc::QuitRequested() && !xsisim::ExitRequested(exitStatus);
  };
  int status = 0;
  XSI::Application app;
  // The host starts as the application does, with the plug-ins of its
  // folders; an installed xsisim's factory folder holds Tovarin.
  if (std::getenv("XSISIM_FACTORY") == nullptr) {
    const std::filesystem::path factory = ProgramFolder().parent_path() / "lib" / "xsisim";
    std::error_code error;
    if (std::filesystem::is_directory(factory / "Application" / "Plugins", error))
      xsisim::SetInstallationPath(XSI::siFactoryPath, Wide(factory.u8string()));
  }
  if (go() && !r.noInstalled) xsisim::LoadInstalledPlugins();
  for (const std::string& file : r.plugins)
    if (go() && !app.LoadPlugin(Wide(file).c_str()).IsValid()) status = 1;

  auto runCode = [&](const std::string& text, const std::string& language) {
    if (!app.ExecuteScriptCode(Wide(text).c_str(), Wide(language).c_str()).GetStatus().Succeeded())
      status = 1;
  };
  if (go() && !r.script.empty()) runCode(scriptText, ScriptLanguage(r.script));
  if (go() && r.haveCode) runCode(r.code, r.language);

  if (go()) {
    const int action = RunAction(r, actions, tap);
    if (action != 0) status = action == 2 ? 2 : 1;
  }

  // A script's sys.exit(n) sets the status.
  if (xsisim::ExitRequested(exitStatus)) status = exitStatus;
  if (r.trace)
    for (const std::wstring& entry : xsisim::TraceEntries())
      std::cerr << "trace: " << Printable(Utf8(entry)) << "\n";
  // Shut the host down as the application does: every plug-in unloaded. On
  // a Ctrl-C the user sees all of it happen.
  std::cout << std::flush;
  if (ctrlc::QuitRequested()) {
    std::cerr << "xsisim: Ctrl-C: unloading the plug-ins and quitting\n";
    status = 130;
  } else {
    shuttingDown = true;
  }
  tap = nullptr;
  xsisim::Reset();
  xsisim::SetLogSink(nullptr);
  // --strict fails a run whose log held an error, the shutdown's included,
  // whatever the steps returned.
  if (r.strict && status == 0 && errors > 0) status = 1;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  int status = 0;
  const std::vector<std::string> args = Arguments(argc, argv);
  if (!Parse(args, request, status)) return status;
  // A watch and a live page hold their host in a child that they supervise:
  // plug-in code that crashes or hangs takes the child, and a fresh one goes
  // on. This process then runs no plug-in code at all.
  if (!request.child && request.action == "watch") {
    Supervision how;
    how.reloads = request.watchReloads;
    how.json = request.watchJson;
    how.build = request.watchBuild;
    for (const std::string& folder : request.watchSources) how.sources.push_back(Wide(folder));
    how.interactive = request.watchInteractive;
    return SuperviseWatch(args, how, std::cout);
  }
  if (!request.child && request.action == "check")
    return SuperviseCheck(args, request.check, std::cout);
  if (!request.child && request.action == "page" && request.views.serve)
    return ServePage(args, request.views, std::cout, std::cerr);
  if (request.child) {
    supervisor::BecomeChild();
    if (request.timeout == 0) request.timeout = kChildTimeout;
  }

  // Files named on the command line are read before the host starts, so a
  // wrong name is a usage error that costs nothing.
  std::string scriptText;
  if (!request.script.empty()) {
    std::ifstream in;
    if (!Open(request.script, in)) {
      std::cerr << "xsisim: cannot read " << Printable(request.script) << "\n";
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    scriptText = text.str();
  }
  std::unique_ptr<std::streambuf> actions;
  if (request.action == "page" && !(actions = ctrlc::OpenActions(request.actions))) {
    std::cerr << "xsisim: cannot read " << Printable(request.actions) << "\n";
    return 2;
  }
  ctrlc::Install();
  // A plug-in under development crashes: say where, with the backtrace that
  // xsisim-report, beside this program, reads.
  xsisim::ReportCrashes(Wide((ProgramFolder() /
#if defined(_WIN32)
                              "xsisim-report.exe"
#else
                              "xsisim-report"
#endif
                              )
                                 .u8string()));
  if (request.timeout > 0) xsisim::SetCallTimeout(request.timeout);
  return Run(request, scriptText, actions.get());
}

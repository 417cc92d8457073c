// xsisim: runs the simulated host from a terminal. This file holds the
// program's own options, the host's set-up and the table of actions; each
// action's options and code are in its own folder.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "action/action.h"
#include "check/check_action.h"
#include "child/supervisor.h"
#include "diff/diff_action.h"
#include "os/ctrl_c.h"
#include "page/page_action.h"
#include "plugins/plugins_action.h"
#include "run/run_action.h"
#include "test/test_action.h"
#include "text/printable.h"
#include "text/text.h"
#include "watch/watch_action.h"
#include "xsi.h"
#include "xsisim/control.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace cli;
using xsisim::Utf8;
using xsisim::Wide;

// The actions, in the order the help lists them.
const ActionRow kActions[] = {
    {"run", kRunAbout, MakeRunAction},
    {"page", kPageAbout, MakePageAction},
    {"plugins", kPluginsAbout, MakePluginsAction},
    // watch --serve serves its host's page with the page action's server.
    {"watch", kWatchAbout, [] { return MakeWatchAction(LivePageParts()); }},
    {"check", kCheckAbout, MakeCheckAction},
    {"diff", kDiffAbout, MakeDiffAction},
    {"test", kTestAbout, MakeTestAction},
};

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

// After the line that names each action's own help (ActionsHelpLine).
const char kFooter[] =
    R"TEXT(The objects scripts see: docs/scripting.md, "The scripting model".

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
    return Tidy(make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
                make_groups(app, mode) + make_subcommands(app, mode) +
                (footer.empty() ? std::string() : "\n" + footer));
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

 private:
  // No blank at a line's end, no two blank lines in a row.
  static std::string Tidy(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    int blanks = 0;
    for (std::string line; std::getline(lines, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      blanks = line.empty() ? blanks + 1 : 0;
      if (blanks < 2) out += line + "\n";
    }
    return out;
  }
};

// "Each action has its own help: xsisim run --help, ...", every action of
// the table named, in lines of at most 76 characters.
std::string ActionsHelpLine() {
  std::string out, line = "Each action has its own help:";
  const size_t count = sizeof kActions / sizeof kActions[0];
  for (size_t i = 0; i < count; ++i) {
    const std::string word =
        std::string(" xsisim ") + kActions[i].name + " --help" + (i + 1 < count ? "," : ".");
    if (line.size() + word.size() > 76) {
      out += line + "\n";
      line = word.substr(1);
    } else {
      line += word;
    }
  }
  return out + line + "\n";
}

// What --version prints: the host's version, the system and build it was
// made for, and the languages with an engine.
std::string VersionText() {
  std::string engines;
  for (const std::wstring& language : xsisim::EngineLanguages())
    engines += (engines.empty() ? "" : ", ") + Utf8(language);
  return std::string("xsisim ") + TOVARIN_VERSION + " (" +
#if defined(_WIN32)
         "Windows, 32-bit" +
#else
         "Linux" +
#endif
         std::string(", ") + TOVARIN_BUILD_TYPE +
         " build; script engines: " + (engines.empty() ? std::string("none") : engines) + ")";
}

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

std::string ScriptLanguage(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  if (ext == ".py") return "Python";
  if (ext == ".js") return "JScript";
  if (ext == ".vbs") return "VBScript";
  return "";
}

// What the command line asks for: the program's options, and the action
// with its own.
struct Request {
  Globals globals;
  const ActionRow* row = nullptr;  // none: the host starts and stops
  std::unique_ptr<Action> action;
};

// Parses the arguments into the request. False when the host should not
// run: the help or the mistake is printed and status is the exit status.
bool Parse(const std::vector<std::string>& args, Request& request, int& status) {
  Globals& r = request.globals;
  CLI::App app(kAbout, "xsisim");
  auto help = std::make_shared<HelpFormatter>();
  help->column_width(26);
  help->label("SUBCOMMAND", "ACTION [ARGUMENTS...]");
  help->label("Positionals", "Arguments");
  app.formatter(help);
  app.set_help_flag("-h,--help", "Show this help.");
  app.set_version_flag("--version", VersionText, "Print the host's version and build.");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "xsisim: " + Printable(e.what()) + " (see --help)\n";
  });
  const CLI::Validator notAFolder = NotAFolder();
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
  CLI::Option* actionsFirst = app.add_option("--actions", r.actions,
                                             "For the page action: read actions from FILE\n"
                                             "instead of standard input.")
                                  ->type_name("FILE")
                                  ->multi_option_policy(last)
                                  ->check(notAFolder);
  app.add_flag("--private-copies", r.privateCopies,
               "Load each plug-in from a private copy beside its\n"
               "file (.~NAME.PID-TOKEN-SIZE.EXT, a new file under\n"
               "a random name, deleted at its unload), so the file\n"
               "is never held: it may be rewritten or replaced\n"
               "while loaded (on Windows, written at all). The\n"
               "plug-in and the log still see the file's name.\n"
               "watch always does this.");
  app.add_flag("--trace", r.trace, "Print the trace of seam calls at the end.");
  app.add_flag("-q,--quiet", r.quiet, "Print only warnings and errors of the log.");
  app.add_flag("--verbose", r.verbose,
               "Crash and timeout reports show every frame of their\n"
               "backtrace; without it the host's, its script\n"
               "engines' and the system's frames between the\n"
               "plug-ins' are folded into a count.");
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
            // A millisecond to a day: a shorter bound is lost in the
            // timer's own steps, a longer one is none.
            return end && *end == '\0' && seconds >= 0.001 && seconds <= 86400
                       ? std::string()
                       : "--timeout takes a number of seconds from 0.001 (a millisecond) to "
                         "86400 (a day), not " +
                             v;
          },
          ""));

  // Hidden: how the supervising xsisim starts its child.
  app.add_flag("--child", r.child)->group("");

  std::vector<std::unique_ptr<Action>> actions;
  std::vector<CLI::App*> commands;
  for (const ActionRow& row : kActions) {
    actions.push_back(row.make());
    CLI::App* command = app.add_subcommand(row.name, row.about);
    actions.back()->AddOptions(*command, app);
    command->group("Actions");
    commands.push_back(command);
  }
  app.require_subcommand(0, 1);
  // Only the whole program's help ends with it.
  app.footer(ActionsHelpLine() + kFooter);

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
    for (size_t i = 0; i < actions.size(); ++i) {
      const std::string instead = actions[i]->Instead(*commands[i]);
      if (instead.empty()) continue;
      std::cerr << instead << "\n";
      status = 2;
      return false;
    }
    // The help asked for, or the mistake on standard error.
    status = app.exit(e) == 0 ? 0 : 2;
    for (const std::unique_ptr<Action>& action : actions) {
      const std::string after = action->After(args);
      if (after.empty()) continue;
      std::cerr << after << "\n";
      break;
    }
    return false;
  }
  r.haveLanguages = languages->count() > 0;
  r.haveCode = code->count() > 0;
  r.actionsGiven = actionsFirst->count() > 0;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (!commands[i]->parsed()) continue;
    request.row = &kActions[i];
    request.action = std::move(actions[i]);
  }
  const std::string mistake = request.action ? request.action->Mistake(r) : std::string();
  if (!mistake.empty()) {
    std::cerr << mistake << "\n";
    status = 2;
    return false;
  }
  return true;
}

// ---- Running -------------------------------------------------------------------

// Opens a file by its UTF-8 name, whatever the code page on Windows.
bool Open(const std::string& path, std::ifstream& in) {
#if defined(_WIN32)
  in.open(Wide(path).c_str(), std::ios::binary);
#else
  in.open(path, std::ios::binary);
#endif
  return in.is_open();
}

// Sets the host up as asked, runs the code and the action; the exit status.
int Run(Request& request, const std::string& scriptText) {
  const Globals& r = request.globals;
  const bool quiet = r.quiet;
  int errors = 0;
  // While the host shuts down, its own record of each unload is left out;
  // what the plug-ins say as they go, and every warning and error, is shown.
  bool shuttingDown = false;
  // The live page's host tells its server each message as it comes.
  LogTap tap;
  std::function<bool()> hushed;
  xsisim::SetLogSink([quiet, &errors, &shuttingDown, &tap, &hushed](const xsisim::LogEntry& e) {
    if (tap) tap(e);
    if (e.severity == XSI::siErrorMsg) ++errors;
    if (hushed && hushed()) return;
    if (quiet && e.severity > XSI::siWarningMsg) return;
    if (shuttingDown && e.severity > XSI::siWarningMsg && !xsisim::InPluginCode()) return;
    // One write a message: standard error flushes at every piece, and a
    // line written whole is not split by another process's output either.
    std::string line = "// ";
    line += SeverityName(e.severity);
    line += " : ";
    line += Printable(Utf8(e.text));
    line += '\n';
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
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
  // A plug-in named with --plugin that did not load ends the run there (the
  // log says why): what follows would run against a host without it, and
  // its own errors ("Unknown command") would hide the first.
  bool loaded = true;
  for (const std::string& file : r.plugins)
    if (go() && loaded && !app.LoadPlugin(Wide(file).c_str()).IsValid()) {
      status = 1;
      loaded = false;
      std::cerr << "xsisim: " << Printable(file)
                << " did not load (see the log); nothing more runs\n";
    }
  const auto goOn = [&] { return loaded && go(); };

  auto runCode = [&](const std::string& text, const std::string& language) {
    if (!app.ExecuteScriptCode(Wide(text).c_str(), Wide(language).c_str()).GetStatus().Succeeded())
      status = 1;
  };
  if (goOn() && !r.script.empty()) runCode(scriptText, ScriptLanguage(r.script));
  if (goOn() && r.haveCode) runCode(r.code, r.language);

  if (goOn() && request.action) {
    InHost host{r, tap, hushed};
    const int action = request.action->Run(host);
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
  hushed = nullptr;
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
  Globals& globals = request.globals;
  // A watch, a check and a live page hold their host in a child that they
  // supervise: plug-in code that crashes or hangs takes the child, and a
  // fresh one goes on. This process then runs no plug-in code at all.
  if (request.action && request.action->Supervised(globals)) return request.action->Supervise(args);
  if (globals.child) {
    supervisor::BecomeChild();
    if (globals.timeout == 0) globals.timeout = supervisor::kChildTimeout;
  }

  // Files named on the command line are read before the host starts, so a
  // wrong name is a usage error that costs nothing.
  std::string scriptText;
  if (!globals.script.empty()) {
    std::ifstream in;
    if (!Open(globals.script, in)) {
      std::cerr << "xsisim: cannot read " << Printable(globals.script) << "\n";
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    scriptText = text.str();
  }
  if (request.action && !request.action->Prepare(globals)) return 2;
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
  if (globals.verbose) xsisim::ReportEveryFrame(true);
  if (globals.timeout > 0) xsisim::SetCallTimeout(globals.timeout);
  return Run(request, scriptText);
}

// xsisim: runs the simulated host from a terminal.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "page.h"
#include "page_session.h"
#include "xsi.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

const char kUsage[] =
    R"USAGE(Usage: xsisim [OPTIONS] [ACTION [ARGUMENTS...]]

Runs the simulated XSI host: loads plug-ins, runs their commands and script
code, and works a property page from the terminal. Every message of the host
log goes to standard error with its severity; a command's return value goes to
standard output.

Options come before the action (only --actions may also follow "page"), and
are applied in this order: preferences and languages, plug-ins, code.
  --plugin FILE          Load a plug-in file. Repeatable; loaded in order.
  --pref KEY=VALUE       Set a host preference, e.g.
                         --pref "scripting.language=Python ActiveX Scripting Engine"
  --languages A,B,...    Exactly these script languages are installed (names as
                         the host spells them: Python, JScript, VBScript,
                         PerlScript; letter case counts). Those without an
                         engine in this build have their code recorded.
  --pretend-language N   Also count language N as installed (its code is
                         recorded, not run). Repeatable.
  --user-path DIR        The user installation folder (default ~/.xsisim).
  --script FILE          Run a script file after the plug-ins load; the
                         language comes from the extension (.py Python,
                         .js JScript).
  -c CODE                Run a snippet of code after the plug-ins load.
  --language NAME        The language of -c (Python, JScript, ...).
  --actions FILE         For the page action: read actions from FILE
                         instead of standard input.
  --trace                Print the trace of seam calls at the end.
  -q, --quiet            Print only warnings and errors of the log.
  -h, --help             Show this help.

Actions:
  run COMMAND [ARG...]   Run a registered command by name or scripting name
                         and print its return value. Arguments are typed as
                         written: true/false are booleans, whole numbers are
                         integers, anything else a string. Force a type with
                         s:TEXT, b:true, i:42, d:1.5; "empty:" passes an empty
                         value, which takes the argument's default. A whole
                         number beyond 32 bits stays text. Command names
                         ignore letter case.
  page [TYPE]            Open a property page (default TovarinProp: through the
                         Tovarin command with an empty path, as a user would)
                         and take page actions from standard input or
                         --actions: set NAME VALUE, press BUTTON, show, help,
                         quit.
  plugins                List the loaded plug-ins and their items.

Exit status: 0 on success; 1 when a plug-in named with --plugin failed to
load, the command or the page failed, or the script raised; 2 on a usage
error.

Example:
  xsisim --plugin Tovarin.so run Tovarin ./TovarinSample.so \
         "Application.LogMessage('hello')" Python true
)USAGE";

std::string Utf8(const std::wstring& text) { return XSI::CString(text.c_str()).GetAsciiString(); }
std::wstring Wide(const std::string& text) {
  return XSI::CString::FromUtf8(text.c_str()).GetWideString();
}

const char* SeverityName(int severity) {
  switch (severity) {
    case XSI::siFatalMsg:
      return "FATAL";
    case XSI::siErrorMsg:
      return "ERROR";
    case XSI::siWarningMsg:
      return "WARNING";
    case XSI::siInfoMsg:
      return "INFO";
    case XSI::siVerboseMsg:
      return "VERBOSE";
    case XSI::siCommentMsg:
      return "COMMENT";
    default:
      return "LOG";
  }
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> out;
#if defined(_WIN32)
  // The ANSI argv loses characters outside the code page; paths need them all.
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) out.push_back(Utf8(wide[i]));
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  (void)argc;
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

// A command-line argument as a value, typed as written (see --help). False,
// with a message, when a forced type does not fit the text.
bool TypedValue(const std::string& text, XSI::CValue& out) {
  const std::string rest = text.size() >= 2 ? text.substr(2) : std::string();
  long long whole = 0;
  double real = 0;
  auto refuse = [&](const char* what) {
    std::cerr << "xsisim: \"" << text << "\" is not " << what << "\n";
    return false;
  };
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
  return true;
}

std::string Hex(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", code);
  return buffer;
}

bool ReadFile(const std::string& path, std::string& out) {
#if defined(_WIN32)
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

void ListPlugins(std::ostream& out) {
  for (const auto& p : sim::Host::Get().Plugins()) {
    out << Utf8(p->name) << "  " << p->major << "." << p->minor << "  " << Utf8(p->filename)
        << "\n";
    for (const auto& item : p->items)
      out << "    " << Utf8(item->itemType) << " " << Utf8(item->name) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Arguments(argc, argv);
  std::vector<std::string> plugins, prefs, pretend, rest;
  std::string script, code, language, actions, languages;
  bool haveLanguages = false, trace = false, quiet = false, haveCode = false;
  std::string userPath;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        std::cerr << "xsisim: " << a << " needs a value (see --help)\n";
        std::exit(2);
      }
      into = args[++i];
    };
    std::string v;
    if (!rest.empty()) {
      rest.push_back(a);
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--plugin") {
      value(v);
      plugins.push_back(v);
    } else if (a == "--pref") {
      value(v);
      if (v.find('=') == std::string::npos || v[0] == '=') {
        std::cerr << "xsisim: --pref wants KEY=VALUE, got \"" << v << "\"\n";
        return 2;
      }
      prefs.push_back(v);
    } else if (a == "--languages") {
      value(languages);
      haveLanguages = true;
    } else if (a == "--pretend-language") {
      value(v);
      pretend.push_back(v);
    } else if (a == "--user-path") {
      value(userPath);
    } else if (a == "--script") {
      value(script);
    } else if (a == "-c") {
      value(code);
      haveCode = true;
    } else if (a == "--language") {
      value(language);
    } else if (a == "--actions") {
      value(actions);
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "xsisim: unknown option " << a << " (see --help)\n";
      return 2;
    } else {
      rest.push_back(a);
    }
  }
  if (haveCode && language.empty()) {
    std::cerr << "xsisim: -c needs --language NAME\n";
    return 2;
  }

  sim::Host& host = sim::Host::Get();
  host.SetLogSink([quiet](const sim::LogEntry& e) {
    if (quiet && e.severity > XSI::siWarningMsg) return;
    std::cerr << "// " << SeverityName(e.severity) << " : " << Utf8(e.text) << "\n";
  });
  host.EnableTrace(trace);
  if (!userPath.empty()) host.SetInstallationPath(XSI::siUserPath, Wide(userPath));
  for (const std::string& p : prefs) {
    const size_t eq = p.find('=');
    host.SetPreference(Wide(p.substr(0, eq)), XSI::CValue(Wide(p.substr(eq + 1)).c_str()));
  }
  if (haveLanguages) {
    std::vector<std::wstring> list;
    std::stringstream in(languages);
    for (std::string name; std::getline(in, name, ',');) {
      const size_t first = name.find_first_not_of(" \t");
      const size_t last = name.find_last_not_of(" \t");
      if (first != std::string::npos) list.push_back(Wide(name.substr(first, last - first + 1)));
    }
    host.SetInstalledLanguages(list);
  }
  for (const std::string& name : pretend) host.PretendInstalled(Wide(name), true);

  int status = 0;
  for (const std::string& file : plugins)
    if (!host.LoadPlugin(Wide(file))) status = 1;

  auto runCode = [&](const std::string& text, const std::string& lang) {
    XSI::CScriptErrorDescriptor result = host.RunScript(Wide(text), Wide(lang));
    if (!result.GetStatus().Succeeded()) status = 1;
  };
  if (!script.empty()) {
    std::string text;
    const size_t dot = script.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : script.substr(dot);
    const std::string lang = ext == ".py" ? "Python" : ext == ".js" ? "JScript" : "";
    if (lang.empty()) {
      std::cerr << "xsisim: " << script << ": the extension must be .py or .js\n";
      return 2;
    }
    if (!ReadFile(script, text)) {
      std::cerr << "xsisim: cannot read " << script << "\n";
      return 2;
    }
    runCode(text, lang);
  }
  if (haveCode) runCode(code, language);

  if (!rest.empty()) {
    const std::string action = rest[0];
    if (action == "run") {
      if (rest.size() < 2) {
        std::cerr << "xsisim: run needs a command name\n";
        return 2;
      }
      XSI::CValueArray values;
      for (size_t i = 2; i < rest.size(); ++i) {
        XSI::CValue value;
        if (!TypedValue(rest[i], value)) return 2;
        values.Add(value);
      }
      XSI::CValue out;
      XSI::CStatus result = host.ExecuteCommand(Wide(rest[1]), values, out);
      if (!out.IsEmpty()) std::cout << out.GetAsText().GetAsciiString() << "\n";
      if (result.Succeeded()) {
        status = status ? status : 0;
      } else {
        std::cerr << "xsisim: " << rest[1] << " failed (" << Hex(result.GetCode()) << ")\n";
        status = 1;
      }
    } else if (action == "page") {
      // "page [TYPE] [--actions FILE]": the file may also follow the action.
      std::vector<std::string> pageArgs;
      for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] != "--actions") {
          pageArgs.push_back(rest[i]);
        } else if (i + 1 < rest.size()) {
          actions = rest[++i];
        } else {
          std::cerr << "xsisim: --actions needs a value (see --help)\n";
          return 2;
        }
      }
      const std::wstring type = pageArgs.empty() ? L"TovarinProp" : Wide(pageArgs[0]);
      sim::Page* opened = nullptr;
      if (type == L"TovarinProp" && host.FindCommand(L"Tovarin")) {
        XSI::CValue out;
        std::vector<XSI::CRef> pages;
        host.ExecuteCommand(L"Tovarin", XSI::CValueArray(), out, &pages);
        if (!pages.empty())
          if (auto property = sim::As<sim::PropertyObj>(pages.front(), XSI::siCustomPropertyID))
            opened = host.FindPage(*property);
      } else if (auto property = host.AddProperty(*host.SceneRoot(), type, type)) {
        opened = host.OpenPage(property);
      }
      if (!opened || !opened->IsOpen()) {
        std::cerr << "xsisim: could not open a page of " << Utf8(type) << "\n";
        return 1;
      }
      std::cout << Utf8(opened->Render()) << std::flush;
      const xsisim::Page page = xsisim::Page::Find(sim::MakeRef(opened->Property()));
      int result;
      if (!actions.empty()) {
        std::ifstream in(actions);
        if (!in) {
          std::cerr << "xsisim: cannot read " << actions << "\n";
          return 2;
        }
        result = RunPageSession(page, in, std::cout, false);
      } else {
        result = RunPageSession(page, std::cin, std::cout, isatty(fileno(stdin)) != 0);
      }
      if (result != 0) status = 1;
    } else if (action == "plugins") {
      ListPlugins(std::cout);
    } else {
      std::cerr << "xsisim: unknown action " << action << " (see --help)\n";
      return 2;
    }
  }

  if (trace)
    for (const std::wstring& entry : host.TraceEntries())
      std::cerr << "trace: " << Utf8(entry) << "\n";
  // Shut the host down as the application does: every plug-in unloaded.
  host.SetLogSink(nullptr);
  host.Reset();
  return status;
}

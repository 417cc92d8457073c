#include "run/run_action.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "text/printable.h"
#include "text/text.h"
#include "xsi.h"
#include "xsisim/control.h"

namespace cli {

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

namespace {

using xsisim::Wide;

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

class RunAction : public Action {
 public:
  void AddOptions(CLI::App& command, CLI::App&) override {
    command.add_option("COMMAND", command_, "A command's name or scripting name.")->required();
    command.add_option("ARG", args_, "Its arguments, typed as written.")
        ->check(CLI::Validator(
            [](std::string& v) {
              XSI::CValue unused;
              return TypedValue(v, unused);
            },
            ""));
    // Everything after the command's name is an argument, "-1" too (a word
    // starting with "--" there is refused after the parse).
    command.positionals_at_end();
  }

  // "run --bogus": run has no options but --help, so the word it took for
  // one is the mistake, not the missing command.
  std::string Instead(const CLI::App& command) const override {
    if (!command.parsed() || !command_.empty() || command.remaining().empty()) return {};
    return "xsisim: run: " + Printable(command.remaining().front()) +
           " is not an option of run; options go before the action, the command's name right "
           "after it (see xsisim run --help)";
  }

  // After the command's name everything is an argument, "-1" too; but a
  // word like --quiet there is an option put in the wrong place, not code
  // to pass: refused, with the way to pass it if it was meant.
  std::string Mistake(const Globals&) override {
    for (const std::string& arg : args_)
      if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-')
        return "xsisim: run: " + Printable(arg) +
               " after the command's name: options go before the action; to pass it as an "
               "argument, write s:" +
               Printable(arg);
    return {};
  }

  int Run(InHost&) override {
    XSI::CValueArray values;
    for (const std::string& arg : args_) {
      XSI::CValue value;
      TypedValue(arg, value);  // checked as the arguments were parsed
      values.Add(value);
    }
    // More arguments than the command declares would be dropped unseen. The
    // host's own commands run before a plug-in's of the same name.
    const XSI::Command declared(xsisim::FindCommand(Wide(command_)));
    long count = xsisim::HostCommandArgumentCount(Wide(command_));
    if (count < 0 && declared.IsValid()) count = declared.GetArguments().GetCount();
    if (count >= 0 && values.GetCount() > count) {
      std::cerr << "xsisim: run: " << Printable(command_) << " takes " << count
                << (count == 1 ? " argument" : " arguments") << "; " << values.GetCount()
                << " were given (see xsisim run --help)\n";
      return 2;
    }
    const xsisim::CommandRun run = xsisim::RunCommand(Wide(command_), values);
    if (!run.value.IsEmpty()) std::cout << PrintableLines(Text(run.value.GetAsText())) << "\n";
    if (run.status.Succeeded()) return 0;
    std::cerr << "xsisim: " << Printable(command_) << " failed (" << Hex(run.status.GetCode())
              << ")\n";
    // Code where a command's name goes, e.g. run "Application.MyCmd()": say
    // how to run it as code, and as the command it calls.
    if (!xsisim::FindCommand(Wide(command_)).IsValid() &&
        command_.find_first_of("(). ") != std::string::npos) {
      std::string called = command_;
      if (called.rfind("Application.", 0) == 0) called.erase(0, 12);
      called = called.substr(0, called.find_first_of("( "));
      std::cerr << "xsisim: run takes a command's name, not code: to run code, give -c CODE "
                   "--language NAME before the action";
      if (xsisim::FindCommand(Wide(called)).IsValid())
        std::cerr << "; to run the command, xsisim run " << Printable(called) << " [ARG...]";
      std::cerr << "\n";
      return 1;
    }
    // The usual reason: the plug-in that registers it was not given.
    if (!xsisim::FindCommand(Wide(command_)).IsValid() &&
        XSI::CString(Wide(command_).c_str()).IsEqualNoCase(L"Tovarin"))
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

 private:
  std::string command_;
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Action> MakeRunAction() { return std::make_unique<RunAction>(); }

}  // namespace cli

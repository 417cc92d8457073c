// The command-line host running scripts: xsisim started as a user would,
// its exit status and what it prints. Each run has a deadline: an xsisim that
// does not end in time is killed and its row fails.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "deadline.h"
#include "test_support.h"
#include "xsi.h"

#if defined(_WIN32)
#include <process.h>
// process.h declares the call as _getpid, so the name ScratchFolder uses is mapped to it and one
// spelling serves both platforms.
#define getpid _getpid
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using testsupport::HaveJScript;
using testsupport::HavePython;
using testsupport::HaveVBScript;

// The macro must be a string literal: the L"" before it joins with it into one literal, and the
// prefix makes the whole of it wide. A macro holding anything else does not compile here.
const wchar_t kXsisim[] = L"" XSISIM_EXE;
const wchar_t kScripts[] = L"" TOVARIN_TEST_SCRIPTS;

// The forward slash joins on every platform, since Windows takes it in paths too. Nothing checks
// that the file is there, and one row counts on that: it names no_such_actions.txt to see the
// failure to read it.
std::wstring Script(const wchar_t* name) { return std::wstring(kScripts) + L"/" + name; }

// Files the rows need that the tree does not hold as they are (a folder named
// like a script, a text with a NUL): the suite makes them in a temporary
// folder of its own.
std::wstring ScratchFolder() {
  // The process id keeps test processes that run at the same time out of each other's files, and
  // TearDownTestSuite can then delete the whole folder. The id stays the same for the life of the
  // process, so the paths built into kCases before main and those SetUpTestSuite creates are the
  // same. TempDir ends in a separator, so the name follows it directly.
  return xsisim::Wide(testing::TempDir() + "xsisim_cli_" + std::to_string(getpid()));
}
// Only builds the path. What a row wants to find there must be made in SetUpTestSuite; "no_folder"
// is deliberately never made, so the plug-in folders that point at it hold nothing.
std::wstring Scratch(const char* name) { return ScratchFolder() + L"/" + xsisim::Wide(name); }
// An array, not a pointer, so that sizeof counts the characters after the NUL as well; strlen
// would stop at "abc". The second line is there to show that the session goes on after refusing
// the first: its row looks for "file path: after".
const char kNulActions[] = "set filepath abc\0.evil\nset filepath after\n";
// Both escapes end where they should because the next character is no hexadecimal digit: "[" after
// \x1b and the backslash after \x01. The row using this expects the button's name back as
// \x1B[2J\x01 in plain characters.
const char kControlActions[] = "press \x1b[2J\x01\n";
// A file path that would retitle the terminal, drawn on the page.
const char kControlDrawn[] = "set filepath \x1b]0;title\x07.so\n";

// xsisim run to its end with an empty standard input, within the deadline.
testsupport::Finished RunXsisim(const std::vector<std::wstring>& args) {
  // The program's own path comes first, as in any argument vector; the row's arguments follow it.
  std::vector<std::wstring> command = {kXsisim};
  // Each element stays an argument of its own. Nothing is joined or quoted here, so rows write
  // blanks, quotes and line breaks as the program should receive them.
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::RunToEnd(command);
}

// One row of the table. The rows are filled by position, so the order of the fields is part of
// every row: one that sets a late field spells out those before it, as in {}, false, false,
// {"text=a"} to reach absent. A new field belongs at the end with a default, or the existing rows
// shift.
struct Case {
  const char* name;
  // With both false, and vbscript false too, the row runs in every build. A flag for an engine the
  // build lacks skips the row instead of failing it.
  bool python, jscript;  // the engines the row needs
  std::vector<std::wstring> args;
  // Compared exactly. In these rows 2 stands for a mistake in the command line, including
  // arguments a command does not take, and 1 for a run that was accepted and then failed. A script
  // that exits by itself sets its own, such as the 4 of sys.exit(4).
  int status;
  // Given without the line break. Their order in the output is not checked, nor how often each one
  // appears.
  std::vector<std::string> lines;           // each must be a whole line of the output
  // For text whose line starts or ends with something that differs between machines, such as a
  // path. A fragment may hold line breaks and so check several lines in a row, as the failed run's
  // log block does.
  std::vector<std::string> fragments = {};  // each must appear somewhere in it
  // Looked at only in a Windows build, where it skips the row; elsewhere the row runs as usual.
  bool posixOnly = false;                   // its arguments hold what a Windows command line cannot
  // Kept apart from the other two engine flags, so a VBScript row writes its fragments and
  // posixOnly, even when empty and false, before it.
  bool vbscript = false;                    // the row needs VBScript's engine
  // Shows that something did not happen: with "text=a" absent, ScriptedEcho was refused before it
  // ran. Such a check also passes when the wording has merely changed, so these texts must be kept
  // in step with what xsisim and the plug-ins print.
  std::vector<std::string> absent = {};     // none of these may appear in it
};

// A row's name becomes its test's name, so it must stay unique once its punctuation is replaced.
// Paths from Scratch are only text at this point; the files appear when the suite is set up. A
// hexadecimal escape takes in every hexadecimal digit after it, so a literal is split where such a
// letter follows: "\x07" and "b" are written apart, because \x07b would be one character.
const Case kCases[] = {
    // Usage mistakes say what is wrong, and exit 2.
    {"no arguments print the usage", false, false, {}, 2, {}, {"Usage: xsisim [OPTIONS]"}},
    {"an unknown option of run is named",
     false,
     false,
     {L"run", L"--bogus"},
     2,
     {"xsisim: run: --bogus is not an option of run; options go before the action, the "
      "command's name right after it (see xsisim run --help)"}},
    {"a page option before the action says where it goes",
     false,
     false,
     {L"--html", L"x.html", L"page"},
     2,
     {},
     {"--html is an option of the page action: it goes after \"page\""}},
    {"an option after the command's name is no argument",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"a", L"--quiet"},
     2,
     {"xsisim: run: --quiet after the command's name: options go before the action; to pass it "
      "as an argument, write s:--quiet"},
     {},
     false,
     false,
     {"text=a"}},
    {"more arguments than the command takes",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"a", L"2", L"true", L"4"},
     2,
     {"xsisim: run: ScriptedEcho takes 3 arguments; 4 were given (see xsisim run --help)"},
     {},
     false,
     false,
     {"text=a"}},
    {"more arguments than the host's own command takes",
     false,
     false,
     {L"--no-installed-plugins", L"run", L"InspectObj", L"a", L"b", L"c", L"d", L"e", L"f"},
     2,
     {"xsisim: run: InspectObj takes 5 arguments; 6 were given (see xsisim run --help)"},
     {},
     false,
     false,
     {"WARNING", "InspectObj failed"}},
    {"a negative number is still an argument",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"-1", L"2", L"true"},
     0,
     {"text=-1;count=2;flag=true"}},
    {"a page of a type no plug-in registers hints at --plugin",
     false,
     false,
     {L"--no-installed-plugins", L"page", L"NoSuchProp"},
     1,
     {"xsisim: no loaded plug-in registers the property type NoSuchProp; give its file with "
      "--plugin FILE"}},
    // What xsisim prints never drives the terminal: escapes, line breaks kept.
    {"a return value's control characters are escaped",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho",
      L"a\x1b]0;title\x07"
      L"b",
      L"1", L"true"},
     0,
     {"text=a\\x1B]0;title\\x07b;count=1;flag=true"},
     {},
     true},
    {"the text page's control characters are escaped",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Scratch("control_drawn.txt")},
     0,
     {"file path: \\x1B]0;title\\x07.so"},
     {},
     false,
     false,
     {"\x1b"}},
    // A screenshot is done or refused with its reason, before the host starts.
    {"a screenshot's name must end in .png",
     false,
     false,
     {L"page", L"--png", L"x.jpg"},
     2,
     {"xsisim: --png x.jpg: a screenshot is written as PNG: give a file name ending in .png, not "
      "x.jpg"}},
    {"a screenshot's folder must be there",
     false,
     false,
     {L"page", L"--png", L"no_such_folder/x.png"},
     2,
     {"xsisim: --png no_such_folder/x.png: the folder no_such_folder does not exist"}},
    {"the live page takes no screenshot",
     false,
     false,
     {L"page", L"--serve", L"--png", L"x.png"},
     2,
     {"xsisim: --png x.png: the live page takes no screenshot (it ends when its user says so); use "
      "--html for its drawing"}},
    // A plug-in loaded from a private copy is known by its file's own name:
    // one copy is beside the file while it is loaded, and nothing names it.
    {"--private-copies loads a copy the plug-in and the log never name",
     true,
     false,
     {L"--no-installed-plugins", L"--private-copies", L"--plugin", fixtures::kScripted, L"-c",
      L"import os\nApplication.LogMessage('copies: %d' % len([n for n in "
      L"os.listdir(os.path.dirname(Application.Plugins('FxScripted').Filename)) if "
      L"n.startswith('.~fx_scripted.')]))",
      L"--language", L"Python", L"plugins"},
     0,
     {"// INFO : copies: 1"},
     {"// VERBOSE : Loaded plug-in FxScripted from "},
     false,
     false,
     {".~"}},
    {"--version names the host, its build and its engines",
     false,
     false,
     {L"--version"},
     0,
     {},
     {"xsisim ", " build; script engines: "}},
    {"the help: no blank at a line's end, no two blank lines, every action's help named",
     false,
     false,
     {L"--help"},
     0,
     {"  --no-installed-plugins  Start with no plug-ins: load none of those in the"},
     {"xsisim plugins --help", "xsisim diff --help", "xsisim test --help"},
     false,
     false,
     {" \n", "\n\n\n"}},
    {"a plug-in that does not load ends the run before the command",
     false,
     false,
     {L"--no-installed-plugins", L"--plugin", L"no_such_plugin.so", L"run", L"NoSuchCmd"},
     1,
     {"xsisim: no_such_plugin.so did not load (see the log); nothing more runs"},
     {},
     false,
     false,
     {"Unknown command", "NoSuchCmd failed"}},
    {"code given to run as a command's name says how to run code, and the command",
     false,
     false,
     {L"--no-installed-plugins", L"--plugin", fixtures::kSample, L"run",
      L"Application.SampleGreet()"},
     1,
     {"xsisim: run takes a command's name, not code: to run code, give -c CODE --language NAME "
      "before the action; to run the command, xsisim run SampleGreet [ARG...]"}},
    {"code naming no command gets the way to run code only",
     false,
     false,
     {L"--no-installed-plugins", L"run", L"print(1)"},
     1,
     {"xsisim: run takes a command's name, not code: to run code, give -c CODE --language NAME "
      "before the action"}},
    {"plugins with none loaded says so",
     false,
     false,
     {L"--no-installed-plugins", L"plugins"},
     0,
     {"No plug-ins are loaded (give one with --plugin FILE)."}},
    {"python end-to-end script",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"--script", Script(L"tovarin_end_to_end.py")},
     0,
     {"// INFO : greeting: Hello, xsisim! (call 1)", "// INFO : end to end: ok"}},
    {"jscript end-to-end script",
     false,
     true,
     {L"--plugin", fixtures::kTovarin, L"--script", Script(L"tovarin_end_to_end.js")},
     0,
     {"// INFO : greeting: Hello, xsisim! (call 1)", "// INFO : end to end: ok"}},
    {"vbscript end-to-end script",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"--script", Script(L"tovarin_end_to_end.vbs")},
     0,
     {"// INFO : greeting: Hello, xsisim! (call 1)", "// INFO : end to end: ok"},
     {},
     false,
     true},
    {"a script that raises",
     true,
     false,
     {L"--script", Script(L"raises.py")},
     1,
     {"// INFO : before the error", "// ERROR : Python error: RuntimeError: stop here (line 3)"}},
    {"a snippet with -c",
     true,
     false,
     {L"--plugin", fixtures::kSample, L"-c", L"print(Application.Plugins[0].Name)", L"--language",
      L"Python"},
     0,
     {"// INFO : TovarinSample"}},
    {"the sample through Tovarin's command",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"Application.LogMessage(Application.SampleGreet('Tovarin'))", L"Python", L"true"},
     0,
     {"// INFO : Hello, Tovarin! (call 1)", "TovarinSample"}},
    {"the sample through Tovarin's command in JScript",
     false,
     true,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"Application.LogMessage(Application.SampleGreet('js'));", L"JScript", L"true"},
     0,
     {"// INFO : Hello, js! (call 1)", "TovarinSample"}},
    {"the sample through Tovarin's command in VBScript",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"Application.LogMessage Application.SampleGreet(\"vbs\")", L"VBScript", L"true"},
     0,
     {"// INFO : Hello, vbs! (call 1)", "TovarinSample"},
     {},
     false,
     true},
    {"a VBScript snippet with -c that fails",
     false,
     false,
     // One line: a command line ends at its first line break.
     {L"--plugin", fixtures::kSample, L"-c",
      L"Application.LogMessage Application.Plugins(0).Name : Application.SampleGreet \"\"",
      L"--language", L"VBScript"},
     1,
     {"// INFO : TovarinSample",
      "// ERROR : VBScript error: SampleGreet failed (0x80070057) (line 1)"},
     {},
     false,
     true},
    {"a page session on the sample",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Script(L"sample_page.txt")},
     0,
     {},
     {"| Name          | TovarinSample", "| Author        | Ilse Varga",
      "| Categories    | Samples,Greetings",
      "| SampleGreet         | Command          | Samples,Commands",
      "// VERBOSE : Unloaded plug-in TovarinSample"}},
    {"Tovarin from the user folder's plug-ins, without --plugin",
     false,
     false,
     {L"--user-path", Scratch("user"), L"run", L"Tovarin", fixtures::kSample},
     0,
     {"TovarinSample"},
     {"Loaded plug-in Tovarin from "}},
    {"--no-installed-plugins starts with none",
     false,
     false,
     {L"--user-path", Scratch("user"), L"--no-installed-plugins", L"run", L"Tovarin",
      fixtures::kSample},
     1,
     {"// ERROR : Unknown command: Tovarin."}},
    {"a page session's code of several lines",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Script(L"heredoc_page.txt")},
     0,
     {"// INFO : 1", "// INFO : 2"},
     {"|   1 | x = 1  ", "|   2 | print(x)  ", "|   3 | print(x + 1)  "}},
    {"a page session shows a failed run's error under the page",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Script(L"failed_run_page.txt")},
     0,
     {"log:"},
     // The block on standard output, whole, after the same lines on standard error.
     {"\nlog:\n// VERBOSE : Nothing to unload: no plug-in is loaded from " +
      xsisim::Utf8(fixtures::kSample) + ".\n// VERBOSE : Loaded plug-in TovarinSample from " +
      xsisim::Utf8(fixtures::kSample) + ".\n// ERROR : Python error: SyntaxError: "}},
    {"Tovarin without its plug-in",
     false,
     false,
     {L"run", L"Tovarin", L"x.so"},
     1,
     {"// ERROR : Unknown command: Tovarin."},
     {"xsisim: Tovarin is not loaded; give its file with --plugin, e.g. --plugin "
      "build/default/bin/Tovarin."}},
    {"sys.exit ends xsisim with its status",
     true,
     false,
     {L"-c", L"import sys\nprint('before')\nsys.exit(4)\nprint('after')", L"--language", L"Python"},
     4,
     {"// INFO : before"},
     {},
     false,
     false,
     // A script's own exit is not an error.
     {"after", "ERROR"}},
    {"sys.exit(0) is success",
     true,
     false,
     {L"-c", L"raise SystemExit(0)", L"--language", L"Python", L"--strict"},
     0,
     {}},
    {"sys.exit with a message is status 1 and the message",
     true,
     false,
     {L"-c", L"import sys; sys.exit('bad input')", L"--language", L"Python"},
     1,
     {"// ERROR : Python error: SystemExit: bad input (line 1)"}},
    {"--strict fails a run whose log holds an error",
     true,
     false,
     {L"--strict", L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample,
      L"broken(", L"Python", L"true"},
     1,
     {"TovarinSample"}},
    {"without --strict the same run succeeds",
     true,
     false,
     {L"--plugin", fixtures::kTovarin, L"run", L"Tovarin", fixtures::kSample, L"broken(", L"Python",
      L"true"},
     0,
     {"TovarinSample"}},
    {"a language that is not installed",
     false,
     false,
     {L"--languages", L"JScript", L"-c", L"x = 1", L"--language", L"Python"},
     1,
     {"// ERROR : Script language \"Python\" is not installed. Installed: JScript."}},

    // The command line itself: what it accepts, and the exit status and the
    // one line a mistake gets.
    {"--actions before page",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"--actions", Script(L"sample_page.txt"), L"page"},
     0,
     {},
     {"| Name          | TovarinSample",
      "| SampleGreet         | Command          | Samples,Commands"}},
    {"run types its arguments as written",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"s:true", L"-3", L"false"},
     0,
     {"text=true;count=-3;flag=false"}},
    // A word that looks like an option passes when typed as text.
    {"run passes what follows the command name, an option's word as text",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"scriptedecho", L"s:--quiet", L"i:-7", L"b:false"},
     0,
     {"text=--quiet;count=-7;flag=false"}},
    {"run passes empty values as the defaults",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"empty:", L"empty:", L"empty:"},
     0,
     {"text=;count=2;flag=true"}},
    {"a forced type that does not fit",
     false,
     false,
     {L"--plugin", fixtures::kScripted, L"run", L"ScriptedEcho", L"i:x"},
     2,
     {"xsisim: ARG: \"i:x\" is not a 32-bit integer (see --help)"}},
    {"run without a command",
     false,
     false,
     {L"run"},
     2,
     {"xsisim: COMMAND is required (see --help)"}},
    {"an unknown option",
     false,
     false,
     {L"--bogus", L"plugins"},
     2,
     {"xsisim: The following argument was not expected: --bogus (see --help)"}},
    {"an option without its value",
     false,
     false,
     {L"--plugin"},
     2,
     {"xsisim: --plugin: 1 required FILE missing (see --help)"}},
    {"an unknown action",
     false,
     false,
     {L"frobnicate"},
     2,
     {"xsisim: The following argument was not expected: frobnicate (see --help)"}},
    {"an option after page other than --actions",
     false,
     false,
     {L"page", L"--plugin", fixtures::kTovarin},
     2,
     {"xsisim: The following argument was not expected: --plugin (see --help)"}},
    {"a second action",
     false,
     false,
     {L"plugins", L"page"},
     2,
     {"xsisim: The following argument was not expected: page (see --help)"}},
    {"--languages takes Python's name in any letter case",
     true,
     false,
     {L"--languages", L"python", L"-c", L"Application.LogMessage(str(2 + 2))", L"--language",
      L"Python"},
     0,
     {"// INFO : 4"}},
    {"--languages takes JScript's name in any letter case",
     false,
     true,
     {L"--languages", L"JSCRIPT", L"-c", L"Application.LogMessage(2 + 2)", L"--language",
      L"jscript"},
     0,
     {"// INFO : 4"}},
    {"--languages given twice keeps the last list",
     false,
     false,
     {L"--languages", L"JScript", L"--languages", L"Python", L"-c", L"x = 1", L"--language",
      L"JScript"},
     1,
     {"// ERROR : Script language \"JScript\" is not installed. Installed: Python."}},
    {"a preference that is not KEY=VALUE",
     false,
     false,
     {L"--pref", L"=x", L"plugins"},
     2,
     {"xsisim: --pref: wants KEY=VALUE, got \"=x\" (see --help)"}},
    {"-c without --language",
     false,
     false,
     {L"-c", L"x = 1"},
     2,
     {"xsisim: -c requires --language (see --help)"}},
    {"a script that is neither .py, .js nor .vbs",
     false,
     false,
     {L"--script", Script(L"sample_page.txt")},
     2,
     {"xsisim: --script: the extension must be .py, .js or .vbs (see --help)"}},
    {"an actions file that cannot be read",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Script(L"no_such_actions.txt")},
     2,
     {},
     {"xsisim: cannot read "}},
    {"--actions naming a folder",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", fixtures::kFolder},
     2,
     {"xsisim: --actions: " + xsisim::Utf8(fixtures::kFolder) +
      " is a folder, not a file (see --help)"}},
    {"--script naming a folder that looks like a script",
     false,
     false,
     {L"--script", Scratch("folder.py")},
     2,
     {"xsisim: --script: " + xsisim::Utf8(Scratch("folder.py")) +
      " is a folder, not a file (see --help)"}},

    // What xsisim prints stays one line per message, whatever the text holds.
    {"a file name holding control characters",
     false,
     false,
     {L"--plugin", std::wstring(fixtures::kFixtureDir) + L"/no\nsuch\x1b[31m.so", L"plugins"},
     1,
     {},
     {"/no\\nsuch\\x1B[31m.so: the file does not exist.\n"},
     true},
    {"a logged message holding control characters",
     true,
     false,
     {L"-c", L"Application.LogMessage('two\\nlines\\ttab\\x7f\\x85.')", L"--language", L"Python"},
     0,
     {"// INFO : two\\nlines\\ttab\\x7F\\x85."}},
    {"a page action naming a button with control characters",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Scratch("control_line.txt")},
     1,
     {"press: the page has no button \"\\x1B[2J\\x01\""}},
    {"a page session line holding a NUL",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--actions", Scratch("nul_line.txt")},
     1,
     {"refused: the line holds a NUL character, and the host's text ends at one",
      "file path: after"}},

    {"--help lists the options and the actions",
     false,
     false,
     {L"--help"},
     0,
     {"Usage: xsisim [OPTIONS] [ACTION [ARGUMENTS...]]",
      "Actions:", "  run COMMAND [ARG...]    Run a registered command by name or scripting name",
      "  page [TYPE]             Open a property page (default TovarinProp: through the",
      "  plugins                 List the loaded plug-ins and their items.",
      "  --plugin FILE           Load a plug-in file. Repeatable; loaded in order."}},
    {"an action's own help",
     false,
     false,
     {L"page", L"--help"},
     0,
     {"Usage: xsisim page [OPTIONS] [TYPE]",
      "  --actions FILE          Read actions from FILE instead of standard input.",
      "  --html FILE             Write the page's HTML drawing to FILE, again",
      "  --png FILE              At the end, a screenshot of the drawing to FILE",
      "  --serve [PORT]          Serve the live page on 127.0.0.1 at PORT (default:"}},
    {"the live page with an actions file",
     false,
     false,
     {L"--plugin", fixtures::kTovarin, L"page", L"--serve", L"--actions",
      Script(L"sample_page.txt")},
     2,
     {"xsisim: --serve takes its actions from the browser, not --actions (see --help)"}},
    {"the live page on a port that is no port",
     false,
     false,
     {L"page", L"--serve=65536"},
     2,
     {"xsisim: --serve: wants a port number, got \"65536\" (see --help)"}},
};

// A failing row by its name, not its bytes.
void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

// All rows share one scratch folder and one set of environment variables, prepared once before the
// first row. No row keeps state in the fixture: each starts an xsisim of its own, so rows can run
// alone or in any order.
class CliScriptTest : public ::testing::TestWithParam<Case> {
 protected:
  // Runs before the first row, even when a filter picks a single one. The variables go into this
  // process's environment, from which the xsisim processes get theirs.
  static void SetUpTestSuite() {
    // The page session names the sample through this variable.
    testsupport::SetEnv("TOVARIN_SAMPLE_FILE", xsisim::Utf8(fixtures::kSample));
    // xsisim starts with the plug-ins of its folders: none of this machine's
    // reach the rows, and one row gets a user folder holding Tovarin.
    for (const char* folder : {"XSISIM_USER", "XSISIM_WORKGROUP", "XSISIM_FACTORY"})
      testsupport::SetEnv(folder, xsisim::Utf8(Scratch("no_folder")));
    // The folders below "user" are where xsisim looks when it gets --user-path: the row passes the
    // upper folder and finds Tovarin without naming its file.
    const std::filesystem::path plugins =
        std::filesystem::path(Scratch("user")) / "Application" / "Plugins";
    // This also makes the scratch folder itself, so it has to come before the files written
    // further down: an ofstream creates a file but never its folder.
    std::filesystem::create_directories(plugins);
    // The copy keeps the plug-in's file name, whose ending differs between platforms. Without
    // overwrite_existing, a file left by an earlier process with the same id would make copy_file
    // throw, and the suite would not start.
    std::filesystem::copy_file(std::filesystem::path(fixtures::kTovarin),
                               plugins / std::filesystem::path(fixtures::kTovarin).filename(),
                               std::filesystem::copy_options::overwrite_existing);
    // Its name has an extension --script takes, so being a folder is the only ground left for
    // refusing it.
    std::filesystem::create_directories(std::filesystem::path(Scratch("folder.py")));
    // write is given a length because << would stop at the NUL; the - 1 leaves out the terminator
    // the compiler adds. Binary mode keeps each line break a single character on Windows. The
    // unnamed stream closes at the end of the statement, so the file is complete before any row
    // reads it.
    std::ofstream(std::filesystem::path(Scratch("nul_line.txt")), std::ios::binary)
        .write(kNulActions, sizeof kNulActions - 1);
    // The bytes go out raw, so whatever escaping the row sees in the message was done by xsisim
    // and not by the file.
    std::ofstream(std::filesystem::path(Scratch("control_line.txt")), std::ios::binary)
        .write(kControlActions, sizeof kControlActions - 1);
    // The row that plays this file checks both sides: the page shows the path with \x1B and \x07
    // spelled out, and no raw escape character appears anywhere in the output.
    std::ofstream(std::filesystem::path(Scratch("control_drawn.txt")), std::ios::binary)
        .write(kControlDrawn, sizeof kControlDrawn - 1);
  }
  // Runs after the last row, when each xsisim the rows started has ended or been killed at its
  // deadline, so none needs the files any more.
  static void TearDownTestSuite() {
    // Passing an error code picks the overload of remove_all that does not throw: a file that
    // cannot be deleted then leaves rubbish behind but does not fail rows that passed.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(ScratchFolder()), ignored);
  }
};

// Skips what this build cannot run, runs the row once, then checks status, lines, fragments and
// absent texts in that order. Each check reports the row's name and the whole output, so a failure
// can be read without running it again.
TEST_P(CliScriptTest, RunsAsAUserWould) {
  const Case& row = GetParam();
  // Names the first engine the row needs and the build lacks, or stays null when the row can run.
  // A JScript row in a build with Python only passes over the first test, since its python is
  // false, and gives "JScript".
  const char* missing = row.python && !HavePython()       ? "Python"
                        : row.jscript && !HaveJScript()   ? "JScript"
                        : row.vbscript && !HaveVBScript() ? "VBScript"
                                                          : nullptr;
  // GTEST_SKIP returns from the test, so nothing is started for a skipped row.
  if (missing) GTEST_SKIP() << "This build has no " << missing << " engine (" << row.name << ").";
#if defined(_WIN32)
  if (row.posixOnly)
    GTEST_SKIP() << "A Windows command line cannot pass its arguments (" << row.name << ").";
#endif
  const testsupport::Finished outcome = RunXsisim(row.args);
  // An assertion that ends the test: a run that was killed has no status of its own and its output
  // may be cut off, so the checks below would only add misleading failures.
  ASSERT_TRUE(outcome.ended) << row.name << ": " << outcome.failure << "\n" << outcome.output;
  // A wrong status does not end the test. The text checks still run and usually tell why the
  // status was wrong.
  EXPECT_EQ(outcome.status, row.status) << row.name << "\n" << outcome.output;
  // The checks work on a copy, so the failure messages can print the output as it came.
  std::string text = outcome.output;
  // Carriage returns are dropped wherever they stand, which turns Windows line ends into plain
  // ones. Rows are therefore written with \n alone on every platform.
  for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
  // The added break gives the first line a start to match, like all the others. For output "//
  // INFO : 4\n" the text becomes "\n// INFO : 4\n", and the search below finds the line between
  // its two breaks.
  text = "\n" + text;
  // The breaks on both sides make the match a whole line: "// INFO : 4" is not found in "// INFO :
  // 42". A last line printed without a line break does not match either.
  for (const std::string& line : row.lines)
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos)
        << row.name << ": no line \"" << line << "\" in\n"
        << outcome.output;
  // Plain substring search, tied to no line start; a fragment that needs one brings its own \n.
  for (const std::string& fragment : row.fragments)
    EXPECT_NE(text.find(fragment), std::string::npos)
        << row.name << ": no \"" << fragment << "\" in\n"
        << outcome.output;
  // Looked for in the whole output, log lines included, so a short word like "after" must not turn
  // up there for some other reason.
  for (const std::string& fragment : row.absent)
    EXPECT_EQ(text.find(fragment), std::string::npos) << row.name << ": \"" << fragment << "\" in\n"
                                                      << outcome.output;
}

// GoogleTest wants each generated name unique within the suite and made of letters, digits and
// underscores only; the function below turns the row's sentence into one.
INSTANTIATE_TEST_SUITE_P(Cases, CliScriptTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string id;
                           // Every character that is no letter or digit becomes an underscore:
                           // "sys.exit(0) is success" gives "sys_exit_0__is_success". Names that
                           // differ only in punctuation would therefore collide. The cast is
                           // needed because isalnum is undefined for negative values, which a
                           // plain char can hold.
                           for (const char* c = info.param.name; *c; ++c)
                             id += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return id;
                         });

// ---- Ctrl-C ----

struct Spin {
  // Used unchanged as the test's name, so letters, digits and underscores only.
  const char* name;
  // A function and not its result, so the question is asked when the test runs and not while the
  // table is being initialized.
  bool (*built)();  // whether the build has the engine
  const char* language;
  // It must fit on one line, since it is typed into the session after "set code ". The message has
  // to come before the loop: it is the sign that the signal will now meet running code.
  const char* code;   // logs "spinning", then runs until interrupted
  const char* after;  // logs "after"
  // What the log shows once the loop is broken. The test waits for this text, so it may stop short
  // of the line's end, as Python's does.
  const char* stopped;
};

// Python's loop is wrapped in exec because a while statement cannot follow a semicolon on the same
// line; JScript has no such limit.
const Spin kSpins[] = {
    {"Python", HavePython, "Python", "Application.LogMessage('spinning'); exec('while True: pass')",
     "Application.LogMessage('after')", "// ERROR : Python error: KeyboardInterrupt"},
    {"JScript", HaveJScript, "JScript", "Application.LogMessage('spinning'); while (true) {}",
     "Application.LogMessage('after');", "// ERROR : JScript error: interrupted\n"},
};

// GoogleTest finds this overload through the type of its argument, so it has to stay in the
// namespace that declares Spin.
void PrintTo(const Spin& row, std::ostream* os) { *os << row.name; }

// Needs nothing of what CliScriptTest sets up: the plug-in is given with --plugin and the sample's
// path is typed into the page.
class CliInterruptTest : public ::testing::TestWithParam<Spin> {};

// A user's page session: a run that spins is stopped by Ctrl-C, the session
// and the engine go on, and a Ctrl-C while nothing runs quits with the
// plug-ins unloaded, although standard input is still open.
TEST_P(CliInterruptTest, CtrlCStopsTheSnippetAndThenQuits) {
#if !defined(__linux__)
  // Wine gives a process without a terminal no console control events
  // (GenerateConsoleCtrlEvent fails there); what the handler asks for,
  // xsisim::InterruptScripts, is tested with each engine.
  GTEST_SKIP() << "Ctrl-C is sent to xsisim as a signal, which only Linux has.";
#else
  const Spin& row = GetParam();
  if (!row.built()) GTEST_SKIP() << "This build has no " << row.name << " engine.";
  // Each wait below has the deadline; past it the test fails and the
  // session, its standard input still open, is killed with the Child.
  testsupport::Child xsisim({kXsisim, L"--plugin", fixtures::kTovarin, L"page"});
  ASSERT_TRUE(xsisim.Started()) << xsisim.Failure();
  // The fields are set first, because the run uses what the page holds when run is pressed. With
  // unload false the sample stays loaded after the run, so its unloading can be looked for when
  // the session quits.
  xsisim.Type("set filepath " + xsisim::Utf8(fixtures::kSample) + "\nset language " + row.language +
              "\nset unload false\nset code " + row.code + "\npress run\n");
  // The signal must not be sent before this line is seen: while nothing runs, Ctrl-C means quit,
  // and the session would end instead of the snippet.
  ASSERT_TRUE(xsisim.WaitFor("// INFO : spinning\n")) << xsisim.Failure() << "\n"
                                                      << xsisim.Output();
  // The first Ctrl-C meets a running snippet, so it should end the run and leave the session open.
  xsisim.Send(SIGINT);
  ASSERT_TRUE(xsisim.WaitFor(row.stopped)) << xsisim.Failure() << "\n" << xsisim.Output();

  // The help comes once the run that logs "after" is over, and the session
  // waits for its next line.
  const size_t stopped = xsisim.Output().size();
  // Reusing the same page shows that the engine still runs code after being interrupted. All three
  // lines are sent at once; help waits its turn until the run is over.
  xsisim.Type(std::string("set code ") + row.after + "\npress run\nhelp\n");
  // The search starts at the length noted before typing, so only output from after the
  // interruption can match.
  ASSERT_TRUE(xsisim.WaitFor("// INFO : after\n", stopped)) << xsisim.Failure() << "\n"
                                                            << xsisim.Output();
  // Seeing the help after the logged line proves that the second run has ended. A signal sent
  // sooner could still meet that run and be taken as a wish to stop it. The find cannot fail here,
  // as the wait above has just seen the same text.
  ASSERT_TRUE(xsisim.WaitFor("Blank lines and lines starting with # are skipped.\n",
                             xsisim.Output().find("// INFO : after\n", stopped)))
      << xsisim.Failure() << "\n"
      << xsisim.Output();
  // Marks where the output stands before the last signal, so the closing checks cannot be met by
  // lines of the earlier runs.
  const size_t waiting = xsisim.Output().size();
  // The second Ctrl-C meets an idle session. Nothing typed asks it to quit and its input is not
  // closed, so the signal alone must end it.
  xsisim.Send(SIGINT);
  // Empty when xsisim did not end within the deadline, which the next line turns into a failure
  // before the value is read.
  const std::optional<int> status = xsisim.Wait();
  ASSERT_TRUE(status) << xsisim.Failure() << "\n" << xsisim.Output();
  // The shell's convention for a program ended by a signal: 128 plus the signal's number, and
  // SIGINT is 2.
  EXPECT_EQ(*status, 130) << xsisim.Output();
  const std::string quitting = xsisim.Output().substr(waiting);
  // Each text is looked for by itself, so their order is not checked. The last one stops before
  // the path, which differs between machines.
  for (const char* line : {"xsisim: Ctrl-C: unloading the plug-ins and quitting\n",
                           "// VERBOSE : TovarinSample has been unloaded.\n",
                           "// VERBOSE : Unloaded plug-in Tovarin from "})
    EXPECT_NE(quitting.find(line), std::string::npos) << "no \"" << line << "\" in\n" << quitting;
#endif
}

INSTANTIATE_TEST_SUITE_P(Engines, CliInterruptTest, ::testing::ValuesIn(kSpins),
                         [](const ::testing::TestParamInfo<Spin>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A snippet that reads standard input reads nothing: the page session's
// next action, waiting there, stays the session's.
TEST(CliStandardInput, ASnippetNeverReadsThePageSessionsActions) {
  // The snippet calls Python's input(), so no other engine can stand in for it.
  if (!HavePython()) GTEST_SKIP() << "This build has no Python engine.";
  testsupport::Child xsisim({kXsisim, L"--plugin", fixtures::kTovarin, L"page"});
  ASSERT_TRUE(xsisim.Started()) << xsisim.Failure();
  // Everything is sent at once, so "help" is already on its way when input() is called. A snippet
  // able to read it would log "read: 'help'" and the session would miss that action. The variable
  // xsisim does not hide the namespace: a name before :: is looked up among namespaces and types
  // only.
  xsisim.Type("set filepath " + xsisim::Utf8(fixtures::kSample) +
              "\nset language Python\nset unload false\n"
              "set code Application.LogMessage('read: ' + repr(input()))\n"
              "press run\nhelp\nquit\n");
  // The typed "quit" ends the session; if the snippet had swallowed the actions, this would run
  // into the deadline instead.
  const std::optional<int> status = xsisim.Wait();
  ASSERT_TRUE(status) << xsisim.Failure() << "\n" << xsisim.Output();
  // The failed snippet does not change the status: without --strict an error in the log does not
  // fail the run.
  EXPECT_EQ(*status, 0) << xsisim.Output();
  // EOFError is what Python's input() raises when its input is at its end.
  EXPECT_NE(xsisim.Output().find("// ERROR : Python error: EOFError"), std::string::npos)
      << xsisim.Output();
  // Any successful read would log this prefix, even one of an empty line, so its absence shows
  // that input() returned nothing at all.
  EXPECT_EQ(xsisim.Output().find("// INFO : read: "), std::string::npos) << xsisim.Output();
  // The line after the run was the session's: its help is printed.
  EXPECT_NE(xsisim.Output().find("The page's buttons"), std::string::npos) << xsisim.Output();
}

}  // namespace

namespace {

// The manual shows xsisim --help as it is: its first block is the help,
// line for line.
TEST(CliManual, ShowsTheHelpAsXsisimPrintsIt) {
  // Read in binary, so the manual's line ends are compared as they are stored; the searches below
  // need them to be plain \n.
  std::ifstream in(std::filesystem::path(L"" TOVARIN_MANUAL), std::ios::binary);
  ASSERT_TRUE(in.is_open()) << TOVARIN_MANUAL;
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function named manual.
  std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The block has to open with bare backticks, with no language named after them, and go straight
  // on with the usage line.
  const size_t start = manual.find("```\nUsage: xsisim ");
  ASSERT_NE(start, std::string::npos) << "the manual shows no help";
  // The search starts at the help's first character, past the three backticks and their line
  // break. The closing backticks must stand alone on their line.
  const size_t end = manual.find("\n```\n", start + 4);
  ASSERT_NE(end, std::string::npos);
  // Keeps the line break before the closing backticks, since the printed help ends with one too.
  // With start 100 and end 500 this takes 397 characters from 104, the last being the break at
  // 500.
  const std::string shown = manual.substr(start + 4, end + 1 - (start + 4));
  testsupport::Finished run = testsupport::RunToEnd({kXsisim, L"--help"});
  ASSERT_TRUE(run.ended) << run.failure;
  // Only the program's output loses its carriage returns, so the comparison holds on Windows as
  // well.
  for (size_t at; (at = run.output.find('\r')) != std::string::npos;) run.output.erase(at, 1);
  EXPECT_EQ(run.status, 0) << run.output;
  // The comparison is exact, blanks and line breaks included: a change to the help's text needs
  // the same change in the manual.
  EXPECT_EQ(run.output, shown);
}

}  // namespace
